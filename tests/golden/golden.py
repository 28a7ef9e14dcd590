#!/usr/bin/env python3
"""The golden log transcripts: each scenario of golden_runner runs in a
fresh process, and the whole log the plug-in writes is compared byte for
byte with tests/golden/SCENARIO.log, after masking what differs between runs
and machines: the address after "handle:", the build's and the log's date
and time, and the values of the system report.

    golden.py check --runner PATH --module PATH --work DIR [--wine | --emulator PATH]
    golden.py write --runner PATH --module PATH --work DIR

check runs every scenario and exits 1 when a log differs (printing a diff);
with --wine the runner is a Windows program run under wine64, and the log
must end its lines in CR LF, which the transcripts (LF) then get too; with
--emulator the runner (the i386 build's) runs under that emulator.
write replaces the transcripts with what a native run wrote: only
scripts/regen-golden.sh does that, on purpose; the test never does.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SYNTH = os.path.join(REPO, 'tests', 'interop', 'synth.py')

# Scenario and the fixtures it opens.
SCENARIOS = [
    ('registration', []),
    ('decode-hybrid', ['tagged.wv', 'tagged.wvc']),
    ('damaged', ['damaged.wv']),
    ('save', []),
    ('aborted-save', []),
    ('edit-attributes', []),
]

MONTH = rb'(?:Jan\.|Feb\.|Mar\.|Apr\.|May|Jun\.|Jul\.|Aug\.|Sep\.|Oct\.|Nov\.|Dec\.|\(outofrange\))'
EOL = rb'(?=\r?\n)'
MASKS = [
    # The banner's build time: __DATE__ and __TIME__.
    (re.compile(rb'(\(RELEASE build, )[A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d\)' + EOL),
     rb'\1{date} {time})'),
    # The date line: month, day without padding, year, time.
    (re.compile(rb'^ ' + MONTH + rb'[1-9]\d?, \d{4} - \d\d:\d\d:\d\d -' + EOL, re.M),
     rb' {date} - {time} -'),
    (re.compile(rb'handle: [0-9A-Fa-f]+'), rb'handle: {address}'),
    # The system report's values.
    (re.compile(rb'^( (?:Device|CPU   |Memory|OS    ) : )[^\r\n]*' + EOL, re.M),
     rb'\1{system}'),
    (re.compile(rb"^          '[^'\r\n]*' \(ANSI CP \d+\)" + EOL, re.M),
     rb"          '{system}' (ANSI CP {system})"),
]


def mask(log):
    for pattern, replacement in MASKS:
        log = pattern.sub(replacement, log)
    return log


def run(command, cwd, what):
    try:
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
    except subprocess.TimeoutExpired as timeout:
        sys.stdout.write((timeout.output or b'').decode('utf-8', 'replace'))
        raise SystemExit('golden: %s did not end within %d s' % (what, timeout.timeout))
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode('utf-8', 'replace'))
        raise SystemExit('golden: %s failed with status %d' % (what, result.returncode))


def make_fixtures(directory):
    """A tagged hybrid file with its correction file, and a damaged file,
    made from one synthetic signal by the reference tools."""
    os.makedirs(directory)

    def tool(*args):
        run(list(args), directory, ' '.join(args))

    tool(sys.executable, SYNTH, 'wav', 'source.wav', '--bits', '16', '--channels', '2')
    tool('wavpack', '-q', '-y', '-b3', '-c', 'source.wav', '-o', 'tagged.wv')
    tool(sys.executable, SYNTH, 'ape', 'tagged.wv', 'Title=Golden Title', 'Artist=Golden Artist',
         'Genre=Rock\\0Pop', 'Year=2026', 'Comment=tagged hybrid', 'Custom=an item of its own')
    tool('wavpack', '-q', '-y', 'source.wav', '-o', 'damaged.wv')
    tool(sys.executable, SYNTH, 'flip', 'damaged.wv', '0.5', '64')


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def scenario_log(args, name, files, fixtures):
    """Runs scenario `name` in a directory of its own; the log's bytes."""
    directory = os.path.join(args.work, name)
    os.makedirs(directory)
    runner = os.path.join(directory, os.path.basename(args.runner))
    shutil.copy2(args.runner, runner)
    for f in files:
        shutil.copy2(os.path.join(fixtures, f), directory)
    if args.wine:
        command = [os.path.join(REPO, 'cmake', 'wine-run.sh'), runner, name,
                   windows_path(args.module)]
    else:
        command = [runner, name, args.module]
        if args.emulator:
            command.insert(0, args.emulator)
    run(command, directory, 'golden_runner ' + name)
    with open(os.path.join(directory, 'Torvane.log'), 'rb') as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('action', choices=['check', 'write'])
    parser.add_argument('--runner', required=True)
    parser.add_argument('--module', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--wine', action='store_true')
    parser.add_argument('--emulator')
    args = parser.parse_args()
    if args.action == 'write' and args.wine:
        parser.error('the transcripts are written from a native run')
    args.runner = os.path.abspath(args.runner)
    args.module = os.path.abspath(args.module)
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    fixtures = os.path.join(args.work, 'fixtures')
    make_fixtures(fixtures)

    failed = []
    for name, files in SCENARIOS:
        log = scenario_log(args, name, files, fixtures)
        golden_path = os.path.join(HERE, name + '.log')
        if args.wine:
            # Text mode on Windows: every line ends in CR LF, and no CR
            # stands anywhere else.
            if log.count(b'\r\n') != log.count(b'\n') or log.count(b'\r') != log.count(b'\n'):
                print('golden: %s: the log does not end every line, and only lines, '
                      'in CR LF' % name)
                failed.append(name)
                continue
        elif b'\r' in log:
            print('golden: %s: a CR in the native log' % name)
            failed.append(name)
            continue
        masked = mask(log)
        if args.action == 'write':
            with open(golden_path, 'wb') as f:
                f.write(masked)
            print('golden: wrote %s' % os.path.relpath(golden_path, REPO))
            continue
        with open(golden_path, 'rb') as f:
            golden = f.read()
        expected = golden.replace(b'\n', b'\r\n') if args.wine else golden
        if masked == expected:
            print('golden: %s: the log matches %s.log' % (name, name))
            continue
        failed.append(name)
        print('golden: %s: the log differs from %s.log (masked log below as +):' % (name, name))
        diff = difflib.unified_diff(
            golden.decode('latin-1').splitlines(True),
            masked.replace(b'\r\n', b'\n').decode('latin-1').splitlines(True),
            name + '.log', 'Torvane.log')
        sys.stdout.writelines(line if line.endswith('\n') else line + '\n' for line in diff)
        if masked.replace(b'\r\n', b'\n') == golden:
            print('golden: %s: only the line ends differ' % name)
    if failed:
        print('golden: FAILED: %s (scripts/regen-golden.sh regenerates the transcripts when '
              'the change is meant)' % ', '.join(failed))
        return 1
    if args.action == 'check':
        print('golden: all %d transcripts match' % len(SCENARIOS))
    return 0


if __name__ == '__main__':
    sys.exit(main())
