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
# machine's own apt sources, as an ext4 file system, with the guest's kernel
# and initrd beside it (QEMU starts them with -kernel and -initrd). One
# writable boot creates the Wine prefix inside it with cmake/wine-run.sh. It
# is cached outside the checkout, in $TORVANE_VM_CACHE (default
# /var/cache/torvane-vm), under a key of everything that goes into it (this
# script, scripts/vm-run.sh and cmake/wine-run.sh), so that every clone on
# the machine reuses it. Logs go to the cache directory.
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

say "debootstrap $suite from the machine's mirror"
logged debootstrap debootstrap --variant=minbase --include=ca-certificates "$suite" "$root" "$url"
say "packages: the kernel, wine32:i386, the tests' tools (after $((SECONDS - started)) s)"
printf 'deb %s %s main\n' "$url" "$suite" >"$root/etc/apt/sources.list"
mount --bind /proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
logged packages chroot "$root" /bin/sh -c '
  set -e
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -q
  apt-get install -q -y --no-install-recommends linux-image-amd64 kmod udev \
    wine wine32:i386 libwine:i386 xvfb xauth fonts-dejavu-core \
    cmake python3 wavpack file binutils-mingw-w64-i686
  apt-get clean
  rm -rf /var/lib/apt/lists/*'
umount "$root/proc"
trap - EXIT

# The guest's init: mounts what it needs, the share, and the tree named by
# torvane.tree= on the kernel's command line at that same path; runs the
# share's run.sh (or, with no share, makes the Wine prefix), and powers off.
# The tree is mounted with the guest's page cache (cache=loose): Wine maps
# programs into memory, and uncached 9p cannot map files while mmap-mode 9p
# maps pages of a large program as zeros.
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
if modprobe 9pnet_virtio 2>/dev/null && mount -t 9p -o trans=virtio,version=9p2000.L share /share 2>/dev/null &&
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

cp "$root"/boot/vmlinuz-* "$dir/vmlinuz"
cp "$root"/boot/initrd.img-* "$dir/initrd.img"
say "file system (after $((SECONDS - started)) s)"
logged mkfs mkfs.ext4 -q -F -L torvane -d "$root" "$dir/root.img" 6G
rm -rf "$root"

say "first boot: the Wine prefix (after $((SECONDS - started)) s)"
logged prefix-boot timeout 1800 qemu-system-x86_64 -machine q35 -cpu max,-smap -smp 2 -m 4096 \
  -nographic -no-reboot -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/torvane-init quiet panic=-1" \
  -drive "file=$dir/root.img,if=virtio,format=raw"
status=$(debugfs -R 'cat /root/prefix.status' "$dir/root.img" 2>/dev/null | tr -d '[:space:]')
[[ $status == 0 ]] || die "the first boot made no Wine prefix (status '$status'); see $logs/prefix-boot.log"
touch "$dir/ready"
# Images of other keys are out of date: a run that still uses one keeps
# its open files.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
say "made in $((SECONDS - started)) s: $dir"
printf '%s\n' "$dir"
