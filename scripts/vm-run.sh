#!/usr/bin/env bash
# Runs SHARE/run.sh inside the guest image (scripts/vm-image.sh), where
# 32-bit Windows programs run under Wine:
#
#   scripts/vm-run.sh SHARE [TREE]
#
# SHARE is shared with the guest at /share (9p); run.sh runs there as root,
# with WINEPREFIX set to the image's prefix and TORVANE_WINE to the 32-bit
# loader, its output in SHARE/guest.log and its exit status in
# SHARE/guest.status. TREE, a directory such as the checkout, is shared too,
# at the same path as here, so that the paths in a build tree hold in the
# guest. The image itself is not changed (snapshot). The guest has
# $TORVANE_VM_CPUS processors (default: half of this machine's, 1 to 4),
# each a host thread of QEMU's, and 1.5 GiB of memory a processor (at least
# 4 GiB). Exits
# with run.sh's status; 125 when the guest gave none.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
share=$(cd "$1" && pwd -P)
[[ -x $share/run.sh ]] || { echo "vm-run: no executable $share/run.sh" >&2; exit 2; }
tree=() append=
if (($# > 1)); then
  tree_dir=$(cd "$2" && pwd -P)
  [[ $tree_dir =~ ^/[A-Za-z0-9._/-]+$ ]] ||
    { echo "vm-run: $tree_dir: only letters, digits and ._-/ can pass to the guest" >&2; exit 2; }
  tree=(-virtfs "local,path=$tree_dir,mount_tag=tree,security_model=none,id=tree")
  append=" torvane.tree=$tree_dir"
fi
cpus=${TORVANE_VM_CPUS:-$(($(nproc) / 2))}
((cpus >= 1)) || cpus=1
[[ -n ${TORVANE_VM_CPUS:-} ]] || ((cpus <= 4)) || cpus=4
image=$("$repo/scripts/vm-image.sh")
rm -f "$share/guest.log" "$share/guest.status"
timeout "${TORVANE_VM_TIMEOUT:-3600}" qemu-system-x86_64 -machine q35 -accel tcg,thread=multi \
  -cpu max,-smap -smp "$cpus" -m $((cpus > 2 ? cpus * 1536 : 4096)) \
  -nographic -no-reboot -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/torvane-init quiet panic=-1$append" \
  -drive "file=$image/root.img,if=virtio,format=raw,snapshot=on" \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" "${tree[@]}" \
  >"$share/console.log" 2>&1 || true
[[ -f $share/guest.status ]] || { echo "vm-run: the guest gave no status; console:" >&2; tail -n 30 "$share/console.log" >&2; exit 125; }
exit "$(cat "$share/guest.status")"
