#!/usr/bin/env python3
"""Checks that THIRD-PARTY-NOTICES names exactly the third-party components
the linker put into the Windows builds.

    check-notices.py NOTICES LINK_MAP...

Each LINK_MAP is a GNU ld map (-Wl,-Map) of Torvane.dll or torvane-sfx. A
component counts as linked when an archive member or a start-up object of it
went into a file; the notices name a component in a heading: its name on a
line of its own between two lines of 80 hyphens. Exits 1, saying what is
missing or left over, when the two lists differ, and when a map holds an
archive or object that belongs to no known component."""
import os
import re
import sys

RULE = '-' * 80

# GCC's own support code, under the GCC Runtime Library Exception.
GCC_RUNTIME = {'libgcc.a', 'libgcc_eh.a', 'libstdc++.a', 'libsupc++.a', 'libssp.a',
               'libssp_nonshared.a', 'libatomic.a', 'crtbegin.o', 'crtend.o',
               'crtfastmath.o'}
WINPTHREADS = {'libwinpthread.a', 'libpthread.a'}


def component(path):
    """The component that the archive or object at `path` belongs to; None
    for the project's own objects."""
    name = os.path.basename(path)
    if name.endswith(('.obj', '.res', '.def')):
        return None  # compiled from this repository
    if name in WINPTHREADS:
        return 'winpthreads'
    if name in GCC_RUNTIME and '/lib/gcc/' in path:
        return 'GCC runtime'
    # libwavpack_torvane.a: the build's copy with the memory calls renamed.
    if name in ('libwavpack.a', 'libwavpack_torvane.a'):
        return 'libwavpack'
    # Everything else of the mingw-w64 sysroot: start-up objects, libmingw32,
    # libmingwex, the C runtime's and the system DLLs' import libraries.
    if re.search(r'/(i686|x86_64)-w64-mingw32/lib/', path):
        return 'mingw-w64 runtime'
    return 'unknown: ' + path


def linked(map_path):
    """The components whose code went into the file of the map."""
    found = set()
    with open(map_path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    # Archive members pulled in to resolve a symbol, one a line:
    #   /path/libfoo.a(member.o)
    members_end = text.find('\nDiscarded input sections')
    for m in re.finditer(r'^(\S+\.a)\([^)]*\)', text[:members_end], re.M):
        found.add(component(m.group(1)))
    # Objects the linker loads whole: start-up code and the project's own.
    for m in re.finditer(r'^LOAD (\S+\.(?:o|obj))$', text, re.M):
        found.add(component(m.group(1)))
    found.discard(None)
    return found


def named(notices_path):
    """The components THIRD-PARTY-NOTICES has a heading for."""
    with open(notices_path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    return {lines[i] for i in range(1, len(lines) - 1)
            if lines[i - 1] == RULE and lines[i + 1] == RULE and lines[i]}


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: check-notices.py NOTICES LINK_MAP...')
    notices, maps = sys.argv[1], sys.argv[2:]
    linked_all = set()
    for map_path in maps:
        linked_all |= linked(map_path)
    listed = named(notices)
    unknown = sorted(c for c in linked_all if c.startswith('unknown: '))
    missing = sorted(linked_all - listed - set(unknown))
    extra = sorted(listed - linked_all)
    for c in unknown:
        print('check-notices: linked code of no known component: ' + c[len('unknown: '):])
    for c in missing:
        print('check-notices: %s is linked but has no notice in %s' % (c, notices))
    for c in extra:
        print('check-notices: %s has a notice in %s but is not linked' % (c, notices))
    if unknown or missing or extra:
        sys.exit(1)
    print('check-notices: %s names what is linked: %s' % (
        os.path.basename(notices), ', '.join(sorted(linked_all))))


if __name__ == '__main__':
    main()
