#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's own source
# packages into one prefix (Release, two jobs, under nice):
#   scripts/windows-deps.sh [--media] DEST
# DEST gets include/ and lib/ (with the CMake and pkg-config files a library
# installs): libyuv (the engine's screen capture), zlib and libpng (the
# snapshots of vexa-share), SDL2 (its preview window), as static libraries.
# --media adds the WebRTC channel's media stack, as DLLs in DEST/bin and
# GStreamer's plugins in DEST/lib/gstreamer-1.0: GLib (with libffi and PCRE2),
# OpenSSL, libsrtp2, libvpx (VP8 only), libnice, GStreamer core and the
# plugins of base/good/bad that the transport uses, and libcurl (HTTP, with
# Windows' own TLS).
#
# The sources come through apt with a deb-src list and package lists of this
# script's own, so the machine's apt set-up is not touched. The result is
# kept in a cache outside the build tree,
#   ${VEXA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexa-windows-deps}/KEY
# where KEY hashes the source packages' versions, the recipes of the
# packages built (with the helpers and cross files they use) and the
# finishing steps, so that editing the media recipes leaves the entry of the
# plain libraries as it is; DEST is a copy of that entry, and a run whose key
# has not changed copies it only when DEST holds another key. A build that stopped half-way
# resumes at the first package whose version or recipe changed or that had
# not finished. Each package's build time goes to the log and to
# build-times.txt in the entry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
media=0
if [ "${1:-}" = "--media" ]; then media=1; shift; fi
dest="${1:?usage: windows-deps.sh [--media] DEST}"
mkdir -p "$dest"
dest="$(cd "$dest" && pwd)"
toolchain="$root/cmake/toolchain-mingw-w64.cmake"
meson_cross="$root/cmake/meson-cross-mingw-w64.ini"
cache_root="${VEXA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexa-windows-deps}"
triple=x86_64-w64-mingw32
jobs=2
# The machine is shared: the whole build runs at a lower priority, at least
# 10; a run started lower still (nice -n 19) keeps its own (as root, renice
# would raise it back to 10).
if [ "$(nice)" -lt 10 ]; then renice -n 10 -p $$ >/dev/null 2>&1 || true; fi
# Source packages, in build order (each needs only those before it).
# SDL2 needs nothing and comes last, after the media stack's longer chain.
packages=(libyuv zlib libpng1.6)
if [ "$media" = 1 ]; then
  packages+=(libffi pcre2 glib2.0 gstreamer1.0 gst-plugins-base1.0 openssl libsrtp2 libvpx
             libnice gst-plugins-good1.0 gst-plugins-bad1.0 curl)
fi
packages+=(libsdl2)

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
# The recipes. Each runs in the unpacked source ($src) and installs into
# $prefix; build output goes to $src/build.log, shown when a step fails.
cmake_cross() {
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DVEXA_WINDOWS_DEPS="$prefix" -Wno-dev "$@"
}
# Meson with the project's cross file; every feature not named stays off
# (auto_features=disabled), so nothing of the Linux host is picked up.
# The prefix's headers and libraries (libintl, which has no pkg-config
# file) for the checks and builds of both compilers (GLib looks for libintl
# with the C++ one), through a second cross file.
meson_cross_build() {
  printf "[built-in options]\nc_args = ['-I%s/include']\ncpp_args = ['-I%s/include']\n" \
    "$prefix" "$prefix" > "$src/prefix.ini"
  printf "c_link_args = ['-L%s/lib']\ncpp_link_args = ['-L%s/lib']\n" "$prefix" "$prefix" >> "$src/prefix.ini"
  meson setup "$src/build" "$src" --cross-file "$meson_cross" --cross-file "$src/prefix.ini" \
    --prefix "$prefix" --libdir lib --buildtype release --default-library shared \
    --wrap-mode nodownload -Dauto_features=disabled "$@"
  ninja -C "$src/build" -j "$jobs" install
}
# Autotools-style configure for the mingw host.
configure_cross() {
  (cd "$src" && ./configure --host="$triple" --prefix="$prefix" "$@")
  make -C "$src" -j "$jobs"
  make -C "$src" install
}

build_libyuv() {
  # Only the static library: the tools and tests need more than mingw has.
  cmake_cross
  cmake --build "$src/build" --target yuv -j "$jobs"
  cp -r "$src/include/." "$prefix/include/"
  cp "$src/build/libyuv.a" "$prefix/lib/"
}
build_zlib() {
  # Debian's zlib source has no makefile for mingw; its CMake project builds
  # the static library as zlibstatic.
  cmake_cross
  cmake --build "$src/build" --target zlibstatic -j "$jobs"
  cp "$src/zlib.h" "$src/build/zconf.h" "$prefix/include/"
  cp "$src/build/libzlibstatic.a" "$prefix/lib/libz.a"
  mkdir -p "$prefix/lib/pkgconfig"
  printf 'prefix=%s\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${prefix}/lib -lz\nCflags: -I${prefix}/include\n' \
    "$prefix" "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")" > "$prefix/lib/pkgconfig/zlib.pc"
}
build_libpng1.6() {
  cmake_cross -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
  cmake --build "$src/build" --target install -j "$jobs"
}
build_libsdl2() {
  # The preview needs a window, its events and a renderer: the subsystems
  # for sound, game controllers and sensors, and the GL and Vulkan back-ends,
  # are left out, which more than halves the build.
  cmake_cross -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF \
    -DSDL_POWER=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF -DSDL_XINPUT=OFF \
    -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF
  cmake --build "$src/build" --target install -j "$jobs"
}
build_libffi() {
  # A DLL: libffi's headers import their symbols unless told otherwise.
  configure_cross --enable-shared --disable-static --disable-docs --disable-multi-os-directory
}
build_pcre2() {
  # GLib uses the 8-bit library only.
  cmake_cross -DBUILD_SHARED_LIBS=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
  cmake --build "$src/build" --target install -j "$jobs"
}
build_glib2.0() {
  # Messages are not translated (nls off), but GLib links libintl all the
  # same: a stand-in whose calls return the text they are given, as GLib's
  # own fallback for platforms without gettext does.
  cat > "$prefix/include/libintl.h" <<'EOF'
/* Stand-in for gettext: translations are off, every call returns its text. */
#ifndef VEXA_LIBINTL_H
#define VEXA_LIBINTL_H
#include <locale.h>
/* The Windows C runtime has no LC_MESSAGES; gettext's own header gives it
   this value (setlocale then answers that the category is unknown). */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
/* As in gettext's header: the result is the format given, so that printf
   format checks see through the calls (GLib builds with them as errors). */
#define VEXA_FORMAT_ARG(n) __attribute__((__format_arg__(n)))
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) VEXA_FORMAT_ARG(1);
char *dgettext(const char *domain, const char *msgid) VEXA_FORMAT_ARG(2);
char *dcgettext(const char *domain, const char *msgid, int category) VEXA_FORMAT_ARG(2);
char *ngettext(const char *one, const char *many, unsigned long n) VEXA_FORMAT_ARG(1) VEXA_FORMAT_ARG(2);
char *dngettext(const char *domain, const char *one, const char *many, unsigned long n)
    VEXA_FORMAT_ARG(2) VEXA_FORMAT_ARG(3);
char *dcngettext(const char *domain, const char *one, const char *many, unsigned long n, int category)
    VEXA_FORMAT_ARG(2) VEXA_FORMAT_ARG(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dir);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
EOF
  cat > "$src/intl-stand-in.c" <<'EOF'
#include <libintl.h>
char *gettext(const char *m) { return (char *)m; }
char *dgettext(const char *d, const char *m) { (void)d; return (char *)m; }
char *dcgettext(const char *d, const char *m, int c) { (void)d; (void)c; return (char *)m; }
char *ngettext(const char *o, const char *p, unsigned long n) { return (char *)(n == 1 ? o : p); }
char *dngettext(const char *d, const char *o, const char *p, unsigned long n) { (void)d; return ngettext(o, p, n); }
char *dcngettext(const char *d, const char *o, const char *p, unsigned long n, int c) { (void)d; (void)c; return ngettext(o, p, n); }
char *textdomain(const char *d) { return (char *)(d ? d : "messages"); }
char *bindtextdomain(const char *d, const char *dir) { (void)d; return (char *)dir; }
char *bind_textdomain_codeset(const char *d, const char *c) { (void)d; return (char *)c; }
EOF
  "$triple-gcc-posix" -O2 -I"$prefix/include" -c "$src/intl-stand-in.c" -o "$src/intl-stand-in.o"
  "$triple-ar" rcs "$prefix/lib/libintl.a" "$src/intl-stand-in.o"
  meson_cross_build -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false \
    -Dgtk_doc=false -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled \
    -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false -Doss_fuzz=disabled
}
build_openssl() {
  # The DTLS of webrtcbin and libnice's STUN hashes; shared, as both use it.
  # OpenSSL 3.0 cannot leave out its command or manuals (no-apps and
  # no-docs came later): build_libs and the install targets below build and
  # install neither.
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix="$triple-" --prefix="$prefix" \
     --libdir=lib shared no-tests no-engine no-dso no-legacy)
  make -C "$src" -j "$jobs" build_libs
  make -C "$src" install_dev install_runtime_libs
}
build_libsrtp2() {
  # Static, inside the srtp plugin; its own ciphers (the AES-CM profiles
  # the media server offers), no crypto library.
  meson_cross_build --default-library static -Dcrypto-library=none -Dtests=disabled -Ddoc=disabled
}
build_libvpx() {
  # VP8 alone, static; nasm assembles the SIMD code.
  (cd "$src" && CROSS="$triple-" ./configure --target=x86_64-win64-gcc --prefix="$prefix" \
     --as=nasm --enable-vp8 --disable-vp9 --disable-examples --disable-tools --disable-docs \
     --disable-unit-tests --disable-install-bins --enable-static --disable-shared)
  make -C "$src" -j "$jobs"
  make -C "$src" install
}
build_gstreamer1.0() {
  meson_cross_build -Dtools=disabled -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled \
    -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled -Dcheck=disabled \
    -Dptp-helper-permissions=none -Dlibunwind=disabled -Dlibdw=disabled -Dbash-completion=disabled
}
build_libnice() {
  # With its GStreamer elements (nicesrc, nicesink); no UPnP.
  meson_cross_build -Dgstreamer=enabled -Dcrypto-library=openssl -Dgupnp=disabled \
    -Dexamples=disabled -Dtests=disabled -Dintrospection=disabled -Dgtk_doc=disabled
}
build_gst-plugins-base1.0() {
  # The libraries (video, rtp, sdp, app, ...) always build; of the plugins,
  # appsrc/appsink and videoconvert.
  meson_cross_build -Dapp=enabled -Dvideoconvertscale=enabled -Dtools=disabled -Dtests=disabled \
    -Dexamples=disabled -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled -Dorc=disabled \
    -Dgl=disabled
}
build_gst-plugins-good1.0() {
  # RTP payloaders, rtpbin and its helpers, vp8dec, and webmmux for the
  # WebM recordings (matroska; zlib, already in the prefix, is all it needs).
  meson_cross_build -Drtp=enabled -Drtpmanager=enabled -Dvpx=enabled -Dmatroska=enabled -Dtests=disabled \
    -Dexamples=disabled -Dnls=disabled -Ddoc=disabled -Dorc=disabled -Dasm=disabled
}
build_gst-plugins-bad1.0() {
  # webrtcbin with DTLS, SRTP and SCTP (usrsctp inside).
  meson_cross_build -Dwebrtc=enabled -Ddtls=enabled -Dsrtp=enabled -Dsctp=enabled \
    -Dsctp-internal-usrsctp=enabled -Dtests=disabled -Dexamples=disabled \
    -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled -Dorc=disabled -Dgpl=disabled
}
build_curl() {
  # The media server's HTTP API; https through Windows' own TLS (Schannel).
  cmake_cross -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF
  cmake --build "$src/build" --target install -j "$jobs"
}

# What the build does once every package is in: the compiler's runtime DLLs
# that the DLLs built here import go beside them, and what no program of
# ours uses (manuals, the libraries' own programs) goes.
finish_prefix() {
  local runtime_dirs=(/usr/lib/gcc/"$triple"/*-posix /usr/"$triple"/lib) dll dir
  for dll in $( { find "$prefix" -name '*.dll' -exec "$triple-objdump" -p {} + 2>/dev/null || true; } |
                sed -n 's/^\s*DLL Name: //p' | sort -u); do
    for dir in "${runtime_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then cp "$dir/$dll" "$prefix/bin/"; break; fi
    done
  done
  rm -rf "$prefix/share/man" "$prefix/share/doc"
  find "$prefix/bin" -type f ! -name '*.dll' -delete 2>/dev/null || true
}

# Each package's stamp covers its version, its recipe, the helpers and the
# cross file it uses, and every stamp before it. The cache key is the last
# stamp with the finishing steps: an edit to one recipe changes the key of
# the package sets that hold it, and no other.
declare -A stamp
chain=""
for package in "${packages[@]}"; do
  version="$(sed -n "s/^$package=//p" <<<"$versions")"
  recipe="$(declare -f "build_$package")"
  used="$(cat "$toolchain")"
  for helper in cmake_cross meson_cross_build configure_cross; do
    if grep -qw "$helper" <<<"$recipe"; then used+="$(declare -f "$helper")"; fi
  done
  if grep -qw meson_cross_build <<<"$recipe"; then used+="$(cat "$meson_cross")"; fi
  chain="$(printf '%s\n%s\n%s\n%s' "$chain" "$version" "$recipe" "$used" | sha256sum | cut -c1-16)"
  stamp[$package]="$chain"
done
key="$(printf '%s\n%s' "$chain" "$(declare -f finish_prefix)" | sha256sum | cut -c1-16)"
entry="$cache_root/$key"

if [ "$(cat "$dest/.key" 2>/dev/null)" = "$key" ]; then exit 0; fi

if [ ! -f "$entry/.complete" ]; then
  # The half-built prefix is named by the set of packages, not by the key,
  # so that a changed recipe rebuilds from that package on and keeps the
  # ones before it.
  list_key="$(printf '%s\n' "${packages[@]}" | sort | sha256sum | cut -c1-16)"
  prefix="$cache_root/partial-$list_key"
  work="$cache_root/work-$list_key"
  log "building into the cache entry $entry (half-built in $prefix)"
  mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/.done"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
  for package in "${packages[@]}"; do
    version="$(sed -n "s/^$package=//p" <<<"$versions")"
    chain="${stamp[$package]}"
    if [ "$(cat "$prefix/.done/$package" 2>/dev/null)" = "$chain" ]; then
      log "$package ($version) already built"
      continue
    fi
    log "building $package ($version)"
    rm -rf "${work:?}/$package"
    (cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "$package")
    dpkg-source --no-check -x "$work/$package"_*.dsc "$work/$package" >/dev/null
    src="$work/$package"
    # Not a condition: set -e would not apply inside it.
    # Wall and CPU time (user+sys of every process of the build): on a busy
    # machine the CPU time is the better guide to a machine of one's own.
    set +e
    { TIMEFORMAT='%0R %0U %0S'
      time { ( set -e; cd "$src"; "build_$package" ) > "$work/$package.log" 2>&1; }; } 2> "$work/$package.time"
    status=$?
    set -e
    if [ "$status" != 0 ]; then
      tail -n 40 "$work/$package.log" >&2
      echo "windows-deps: $package failed; its whole log is $work/$package.log" >&2
      exit 1
    fi
    read -r wall user sys < "$work/$package.time"
    log "built $package in $wall s (CPU $((user + sys)) s)"
    echo "$package wall=$wall cpu=$((user + sys))" >> "$prefix/build-times.txt"
    echo "$chain" > "$prefix/.done/$package"
    rm -rf "${work:?}/$package" "$work/$package"_* "$work/$package.log" "$work/$package.time"
  done
  finish_prefix
  rm -rf "$prefix/.done"
  printf '%s' "$versions" > "$prefix/versions.txt"
  touch "$prefix/.complete"
  rm -rf "$entry"
  mv "$prefix" "$entry"
  rm -rf "$work"
fi

log "copying $entry to $dest"
rm -rf "$dest"
cp -a "$entry" "$dest"
# Files that name the prefix the libraries were installed into (pkg-config,
# CMake and libtool files) name the copy instead.
{ grep -rlI --null -F "$cache_root/partial-" "$dest" || true; } |
  xargs -0r sed -i "s|$cache_root/partial-[0-9a-f]*|$dest|g"
echo "$key" > "$dest/.key"
