#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's own source
# packages into one prefix (static libraries, Release, two jobs):
#   scripts/windows-deps.sh DEST
# DEST gets include/ and lib/ (with the CMake and pkg-config files a library
# installs): libyuv (the engine's screen capture), zlib and libpng (the
# snapshots of vexa-share), SDL2 (its preview window).
#
# The sources come through apt with a deb-src list and package lists of this
# script's own, so the machine's apt set-up is not touched. The result is
# kept in a cache outside the build tree,
#   ${VEXA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexa-windows-deps}/KEY
# where KEY hashes the source packages' versions, this script and the
# toolchain file; DEST is a copy of that entry, and a run whose key has not
# changed copies it only when DEST holds another key.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="${1:?usage: windows-deps.sh DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
toolchain="$root/cmake/toolchain-mingw-w64.cmake"
cache_root="${VEXA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexa-windows-deps}"
triple=x86_64-w64-mingw32
# Source packages, in build order (libpng needs zlib).
packages=(libyuv zlib libpng1.6 libsdl2)

log() { echo "windows-deps: $*"; }

# Package lists of our own, kept in the cache so that updates are incremental.
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
apt_dir="$cache_root/apt-$suite"
mkdir -p "$apt_dir/lists/partial"
echo "deb-src http://deb.debian.org/debian $suite main" > "$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache="
             -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
log "reading Debian's source package lists ($suite)"
apt-get "${apt_options[@]}" -qq update

# The newest version of each source package; apt-get source fetches that one.
versions=""
for package in "${packages[@]}"; do
  version="$(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null |
             sed -n 's/^Version: //p' | sort -V | tail -n 1)"
  [ -n "$version" ] || { echo "windows-deps: no source package $package in $suite" >&2; exit 1; }
  versions+="$package=$version"$'\n'
done
key="$( { printf '%s' "$versions"; cat "${BASH_SOURCE[0]}" "$toolchain"; } | sha256sum | cut -c1-16)"
entry="$cache_root/$key"

if [ "$(cat "$dest/.key" 2>/dev/null)" = "$key" ]; then exit 0; fi

if [ ! -f "$entry/.complete" ]; then
  log "building into the cache entry $entry"
  work="$cache_root/work-$key"
  prefix="$entry.partial"
  rm -rf "$work" "$prefix"
  mkdir -p "$work" "$prefix/include" "$prefix/lib"
  cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
               -DCMAKE_INSTALL_PREFIX="$prefix" -DVEXA_WINDOWS_DEPS="$prefix" -Wno-dev)

  # Fetches and unpacks one source package into $work/PACKAGE.
  unpack() {
    (cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "$1")
    dpkg-source --no-check -x "$work/$1"_*.dsc "$work/$1" >/dev/null
  }

  for package in "${packages[@]}"; do
    log "building $package ($(sed -n "s/^$package=//p" <<<"$versions"))"
    unpack "$package"
    src="$work/$package"
    case "$package" in
      libyuv)
        # Only the static library: the tools and tests need more than mingw has.
        cmake -S "$src" -B "$src/build" "${cmake_cross[@]}" >/dev/null
        cmake --build "$src/build" --target yuv -j2 >/dev/null
        cp -r "$src/include/." "$prefix/include/"
        cp "$src/build/libyuv.a" "$prefix/lib/"
        ;;
      zlib)
        # Debian's zlib source has no makefile for mingw; its CMake project
        # builds the static library as zlibstatic.
        cmake -S "$src" -B "$src/build" "${cmake_cross[@]}" >/dev/null
        cmake --build "$src/build" --target zlibstatic -j2 >/dev/null
        cp "$src/zlib.h" "$src/build/zconf.h" "$prefix/include/"
        cp "$src/build/libzlibstatic.a" "$prefix/lib/libz.a"
        ;;
      libpng1.6)
        cmake -S "$src" -B "$src/build" "${cmake_cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
          -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
          -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" >/dev/null
        cmake --build "$src/build" --target install -j2 >/dev/null
        ;;
      libsdl2)
        cmake -S "$src" -B "$src/build" "${cmake_cross[@]}" -DSDL_SHARED=OFF -DSDL_STATIC=ON \
          -DSDL_TEST=OFF >/dev/null
        cmake --build "$src/build" --target install -j2 >/dev/null
        ;;
    esac
  done
  rm -rf "$prefix/share/man" "$prefix/bin"
  printf '%s' "$versions" > "$prefix/versions.txt"
  touch "$prefix/.complete"
  rm -rf "$entry"
  mv "$prefix" "$entry"
  rm -rf "$work"
fi

log "copying $entry to $dest"
rm -rf "$dest"
cp -a "$entry" "$dest"
# Files that name the prefix the libraries were installed into (pkg-config
# and CMake files) name the copy instead.
{ grep -rlI --null -F "$entry.partial" "$dest" || true; } | xargs -0r sed -i "s|$entry.partial|$dest|g"
echo "$key" > "$dest/.key"
