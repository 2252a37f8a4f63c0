#!/usr/bin/env bash
# Cross-builds libyuv for 64-bit Windows from Debian's own source package, for
# the engine's Windows screen capture (BGRA to I420).
#   scripts/windows-libyuv.sh DEST
# Leaves DEST/include/ and DEST/lib/libyuv.a; does nothing when they exist.
# The source comes through apt with a deb-src list and package lists of this
# script's own (under DEST/apt), so the machine's apt set-up is not touched.
# Only the static library is built, Release, with two jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${1:?usage: windows-libyuv.sh DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
if [ -f "$dest/lib/libyuv.a" ] && [ -f "$dest/include/libyuv.h" ]; then exit 0; fi

# The release the machine's libyuv-dev comes from, from the suite it names.
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
work="$dest/work"
rm -rf "$work"
mkdir -p "$dest/apt/lists/partial" "$work"
echo "deb-src http://deb.debian.org/debian $suite main" > "$dest/apt/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$dest/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
             -o "Dir::State::Lists=$dest/apt/lists" -o "Dir::Cache::pkgcache="
             -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
echo "windows-libyuv: fetching Debian's libyuv source ($suite)"
apt-get "${apt_options[@]}" -qq update
(cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only libyuv)
dpkg-source --no-check -x "$work"/libyuv_*.dsc "$work/libyuv" >/dev/null

echo "windows-libyuv: building libyuv.a for Windows"
cmake -S "$work/libyuv" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" >/dev/null
cmake --build "$work/build" --target yuv -j2 >/dev/null
mkdir -p "$dest/lib"
rm -rf "$dest/include"
cp -r "$work/libyuv/include" "$dest/include"
cp "$work/build/libyuv.a" "$dest/lib/libyuv.a"
rm -rf "$work"
echo "windows-libyuv: done ($dest)"
