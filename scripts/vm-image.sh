#!/usr/bin/env bash
# Makes the guest image in which 32-bit Windows programs run under Wine, for
# the win32 test stage (scripts/vm-test.sh), once per machine:
#
#   scripts/vm-image.sh        prints the image's directory, making it first
#                              when no finished one is cached
#
# The image is a Debian 12 amd64 root with the i386 architecture, Debian's
# wine32:i386 and what the tests run besides (ctest, Python, the WavPack
# reference tools, Xvfb), made with debootstrap from the mirror of this
# machine's own apt sources, as an ext4 file system. Beside it: the kernel
# of Debian's linux-image package (unpacked, not installed) and a small
# initramfs of busybox and the modules the guest needs (virtio, ext4, 9p);
# QEMU starts them with -kernel and -initrd. The Wine prefix is made in the
# root here with cmake/wine-run.sh, or in a first boot of the guest where
# this machine cannot run i386 programs. It is cached outside the checkout,
# in $TORVANE_VM_CACHE (default /var/cache/torvane-vm), under a key of
# everything that goes into it (this script, scripts/vm-run.sh and
# cmake/wine-run.sh), so that every clone on the machine reuses it; the
# downloaded packages stay in its debs/ for the next image. Logs and the
# phases' times (times.txt) go to the image's directory.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cache=${TORVANE_VM_CACHE:-/var/cache/torvane-vm}
key=$(cat "${BASH_SOURCE[0]}" "$repo/scripts/vm-run.sh" "$repo/cmake/wine-run.sh" |
  sha256sum | cut -c1-16)
dir=$cache/$key
suite=bookworm

say() { printf 'vm-image: %s\n' "$*" >&2; }
die() {
  say "error: $*"
  exit 1
}

if [[ -f $dir/ready ]]; then
  printf '%s\n' "$dir"
  exit 0
fi
for tool in debootstrap qemu-system-x86_64 mkfs.ext4; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing (apt-get install qemu-system-x86 seabios debootstrap e2fsprogs)"
done
((EUID == 0)) || die "debootstrap and chroot need root"

# The mirror this machine's apt uses for its own release.
mirror() {
  if [[ -r /etc/apt/sources.list.d/debian.sources ]]; then
    awk -v suite="$suite" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uri = ""; ok = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] }
          if ($i ~ /^Suites:/ && $i ~ ("[ \t]" suite "([ \t]|$)")) ok = 1
        }
        if (ok && uri != "") { print uri; exit }
      }' /etc/apt/sources.list.d/debian.sources
  elif [[ -r /etc/apt/sources.list ]]; then
    awk -v suite="$suite" '$1 == "deb" {
        i = 2
        if ($i ~ /^\[/) while ($i !~ /\]$/) i++
        if ($(i + 2) == suite) { print $(i + 1); exit }
      }' /etc/apt/sources.list
  fi
}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ -f $dir/ready ]]; then
  printf '%s\n' "$dir"
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
logs=$dir
root=$dir/root
url=$(mirror)
[[ -n $url ]] || die "no apt source for $suite to take the mirror from"
started=$SECONDS

logged() {
  local name=$1
  shift
  if ! "$@" >"$logs/$name.log" 2>&1; then
    say "error: $name failed; last lines of $logs/$name.log:"
    tail -n 30 "$logs/$name.log" >&2
    exit 1
  fi
}

# Like logged, but returns the command's status instead of ending the run.
logged_ok() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1
}

debs=$cache/debs
mkdir -p "$debs/debootstrap" "$debs/apt/partial"
times=$dir/times.txt
: >"$times"
phase_started=$SECONDS
# Ends a phase: its time goes to times.txt.
phase_done() {
  printf '%-12s %4d s\n' "$1" "$((SECONDS - phase_started))" >>"$times"
  phase_started=$SECONDS
}

# Mounts inside the root, undone in reverse order.
mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || true; done
  mounts=()
}
trap unmount_all EXIT
bind_into_root() {
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}

say "debootstrap $suite from the machine's mirror"
logged debootstrap debootstrap --variant=minbase --include=ca-certificates \
  --cache-dir="$debs/debootstrap" "$suite" "$root" "$url"
phase_done debootstrap

# Only what the tests run, without recommends, documentation or
# translations; the kernel is unpacked, not installed (no initramfs-tools,
# no udev). Downloaded packages stay in $debs.
say "packages: wine32:i386, the tests' tools (after $((SECONDS - started)) s)"
printf 'deb %s %s main\n' "$url" "$suite" >"$root/etc/apt/sources.list"
printf '%s\n' 'path-exclude /usr/share/doc/*' 'path-exclude /usr/share/man/*' \
  'path-exclude /usr/share/info/*' 'path-exclude /usr/share/locale/*' \
  'path-include /usr/share/locale/locale.alias' >"$root/etc/dpkg/dpkg.cfg.d/torvane-slim"
bind_into_root /proc /proc
bind_into_root /dev /dev
bind_into_root "$debs/apt" /var/cache/apt/archives
logged packages chroot "$root" /bin/sh -c '
  set -e
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -q
  apt-get install -q -y --no-install-recommends -o APT::Keep-Downloaded-Packages=true \
    wine wine32:i386 libwine:i386 xvfb xauth fonts-dejavu-core \
    cmake python3 wavpack file binutils-mingw-w64-i686 busybox-static kmod'
phase_done packages

# The kernel of Debian's linux-image package, unpacked in the root's /tmp
# with its modules indexed there, and an initramfs of busybox and the
# modules the guest needs, which its /init loads in order before it mounts
# /dev/vda and switches to it.
say "kernel and initramfs (after $((SECONDS - started)) s)"
cat >"$root/tmp/make-kernel.sh" <<'SCRIPT'
set -e
cd /var/cache/apt/archives
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
[ -n "$package" ] || { echo "no kernel package behind linux-image-amd64" >&2; exit 1; }
ls "$package"_*.deb >/dev/null 2>&1 || apt-get download -q "$package"
version=${package#linux-image-}
rm -rf /tmp/kernel /tmp/initramfs
dpkg-deb -x "$(ls "$package"_*.deb | tail -n 1)" /tmp/kernel
depmod -b /tmp/kernel "$version"
mkdir -p /tmp/initramfs/bin /tmp/initramfs/modules
cp /bin/busybox /tmp/initramfs/bin/
: >/tmp/initramfs/modules/order
modprobe -a -d /tmp/kernel -S "$version" --show-depends \
    virtio_pci virtio_blk ext4 crc32c_generic 9pnet_virtio 9p |
  awk '$1 == "insmod" { print $2 }' | while read -r module; do
    name=${module##*/}
    [ -e "/tmp/initramfs/modules/$name" ] && continue
    cp "$module" /tmp/initramfs/modules/
    echo "$name" >>/tmp/initramfs/modules/order
  done
grep -qx virtio_blk.ko /tmp/initramfs/modules/order
grep -qx 9p.ko /tmp/initramfs/modules/order
cat >/tmp/initramfs/init <<'INIT'
#!/bin/busybox sh
b=/bin/busybox
$b mkdir -p /dev /proc /root
$b mount -t devtmpfs dev /dev
$b mount -t proc proc /proc
for module in $($b cat /modules/order); do $b insmod "/modules/$module"; done
i=0
while [ ! -b /dev/vda ] && [ $i -lt 400 ]; do $b sleep 0.05; i=$((i + 1)); done
$b mount -t ext4 -o rw /dev/vda /root || { echo "initramfs: no root on /dev/vda"; $b poweroff -f; }
init=$($b sed -n 's/.*init=\([^ ]*\).*/\1/p' /proc/cmdline)
$b umount /proc
$b mount --move /dev /root/dev
exec $b switch_root /root "${init:-/sbin/init}"
INIT
chmod +x /tmp/initramfs/init
cp "/tmp/kernel/boot/vmlinuz-$version" /tmp/vmlinuz
(cd /tmp/initramfs && find . | busybox cpio -o -H newc | gzip -1 >/tmp/initrd.img)
rm -rf /tmp/kernel /tmp/initramfs /tmp/make-kernel.sh /var/lib/apt/lists/*
SCRIPT
logged kernel chroot "$root" /bin/sh /tmp/make-kernel.sh
mv "$root/tmp/vmlinuz" "$dir/vmlinuz"
mv "$root/tmp/initrd.img" "$dir/initrd.img"
phase_done kernel

# The guest's init: mounts what it needs, the share, and the tree named by
# torvane.tree= on the kernel's command line at that same path (the
# initramfs loaded 9p); runs the share's run.sh (or, with no share, makes
# the Wine prefix), and powers off. The tree is mounted with the guest's
# page cache (cache=loose): Wine maps programs into memory, and uncached 9p
# cannot map files while mmap-mode 9p maps pages of a large program as
# zeros.
cat >"$root/sbin/torvane-init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null || true
mount -o remount,rw /
mount -t tmpfs tmp /tmp
export HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin WINEDEBUG=-all WINEPREFIX=/root/.wine \
  TORVANE_WINE=/usr/lib/wine/wine
mkdir -p /share
tree=$(sed -n 's/.*torvane\.tree=\([^ ]*\).*/\1/p' /proc/cmdline)
if mount -t 9p -o trans=virtio,version=9p2000.L share /share 2>/dev/null &&
  [ -x /share/run.sh ]; then
  if [ -n "$tree" ]; then
    mkdir -p "$tree"
    mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,msize=512000 tree "$tree"
  fi
  /share/run.sh >/share/guest.log 2>&1
  echo $? >/share/guest.status
  sync
else
  /usr/local/lib/torvane/wine-run.sh --make-prefix >/root/wineboot.log 2>&1
  echo $? >/root/prefix.status
  sync
fi
echo o >/proc/sysrq-trigger
sleep 60  # init must not end before the power goes
EOF
chmod +x "$root/sbin/torvane-init"
install -D -m 0755 "$repo/cmake/wine-run.sh" "$root/usr/local/lib/torvane/wine-run.sh"

# The Wine prefix, made here in the root where this machine runs i386
# programs; otherwise in a first boot of the guest.
say "the Wine prefix (after $((SECONDS - started)) s)"
prefix_tmp=$(mktemp -d)
bind_into_root "$prefix_tmp" /tmp
booted_prefix=0
if ! logged_ok prefix chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin \
  WINEDEBUG=-all WINEPREFIX=/root/.wine TORVANE_WINE=/usr/lib/wine/wine \
  /usr/local/lib/torvane/wine-run.sh --make-prefix; then
  say "no Wine prefix made here (see $logs/prefix.log): it is made in a first boot"
  booted_prefix=1
fi
chroot "$root" /usr/bin/env WINEPREFIX=/root/.wine /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
unmount_all
rm -rf "$prefix_tmp"
((booted_prefix == 0)) || rm -rf "$root/root/.wine" "$root/root/.wine.lock" "$root/root/.wine.init.log"
phase_done prefix

say "file system (after $((SECONDS - started)) s)"
logged mkfs mkfs.ext4 -q -F -L torvane -d "$root" "$dir/root.img" 6G
rm -rf "$root"
phase_done mkfs

if ((booted_prefix)); then
  say "first boot: the Wine prefix (after $((SECONDS - started)) s)"
  logged prefix-boot timeout 1800 qemu-system-x86_64 -machine q35 -cpu max,-smap -smp 2 -m 4096 \
    -nographic -no-reboot -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 init=/sbin/torvane-init quiet panic=-1" \
    -drive "file=$dir/root.img,if=virtio,format=raw"
  status=$(debugfs -R 'cat /root/prefix.status' "$dir/root.img" 2>/dev/null | tr -d '[:space:]')
  [[ $status == 0 ]] || die "the first boot made no Wine prefix (status '$status'); see $logs/prefix-boot.log"
  phase_done prefix-boot
fi
touch "$dir/ready"
# Images of other keys are out of date: a run that still uses one keeps
# its open files. The downloaded packages stay.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" ! -name debs -exec rm -rf {} +
printf '%-12s %4d s\n' total "$((SECONDS - started))" >>"$times"
say "made in $((SECONDS - started)) s: $dir"
printf '%s\n' "$dir"
