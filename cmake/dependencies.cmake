# Third-party libraries, all from Debian packages (scripts/debian-packages.txt).
# Everything else in the build links these targets only:
#   spdlog::spdlog, GTest::gtest, GTest::gtest_main, GTest::gmock,
#   nlohmann_json::nlohmann_json, fmt::fmt and CLI11::CLI11 (vexa-share), and
#   on Linux X11::X11, X11::Xext, X11::Xfixes, X11::Xrandr, X11::Xdamage,
#   X11::Xcomposite
find_package(Threads REQUIRED)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Windows build with mingw-w64 (cmake/toolchain-mingw-w64.cmake). The
  # header-only libraries are used from Debian's own headers, reached through
  # a folder of links in the build tree: adding /usr/include itself would put
  # glibc's headers in front of mingw's.
  set(VEXA_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${VEXA_HOST_HEADERS}")
  foreach(dir spdlog fmt nlohmann CLI)
    if(EXISTS "/usr/include/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${VEXA_HOST_HEADERS}/${dir}" SYMBOLIC)
    endif()
  endforeach()

  # fmt is compiled into every user (FMT_HEADER_ONLY); spdlog is header-only
  # unless SPDLOG_COMPILED_LIB is set, and Debian's tweakme.h selects the
  # external fmt. A log line ends in "\n" as on Linux, not spdlog's Windows
  # "\r\n": the parent reads the host's log from a pipe or a file line by
  # line, and a stray "\r" would end every line it passes on.
  add_library(vexa_spdlog_headers INTERFACE)
  target_include_directories(vexa_spdlog_headers SYSTEM INTERFACE "${VEXA_HOST_HEADERS}")
  target_compile_definitions(vexa_spdlog_headers INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL
                             [=[SPDLOG_EOL="\n"]=])
  add_library(spdlog::spdlog ALIAS vexa_spdlog_headers)

  add_library(vexa_fmt_headers INTERFACE)
  target_include_directories(vexa_fmt_headers SYSTEM INTERFACE "${VEXA_HOST_HEADERS}")
  target_compile_definitions(vexa_fmt_headers INTERFACE FMT_HEADER_ONLY)
  add_library(fmt::fmt ALIAS vexa_fmt_headers)

  add_library(vexa_cli11_headers INTERFACE)
  target_include_directories(vexa_cli11_headers SYSTEM INTERFACE "${VEXA_HOST_HEADERS}")
  add_library(CLI11::CLI11 ALIAS vexa_cli11_headers)

  add_library(vexa_nlohmann_json_headers INTERFACE)
  target_include_directories(vexa_nlohmann_json_headers SYSTEM INTERFACE "${VEXA_HOST_HEADERS}")
  add_library(nlohmann_json::nlohmann_json ALIAS vexa_nlohmann_json_headers)

  if(VEXA_BUILD_TESTS)
    # GoogleTest and GoogleMock built for the target from Debian's sources;
    # they define the GTest:: targets themselves.
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  endif()

  # The test programs run under Wine in a prefix of the build tree's own,
  # quietly and without the installers for Mono and Gecko.
  set(VEXA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for the tests")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEDEBUG=-all "WINEPREFIX=${VEXA_WINEPREFIX}" "WINEDLLOVERRIDES=mscoree,mshtml="
        # The media stack's DLLs (scripts/windows-deps.sh --media); GStreamer
        # finds its plugins from there (../lib/gstreamer-1.0).
        "WINEPATH=${VEXA_WINDOWS_DEPS}/bin"
        ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
else()
  # X11 for the engine's Linux screen capture and the tests that draw on a
  # test's own Xvfb.
  find_package(X11 REQUIRED COMPONENTS Xext Xfixes Xrandr Xdamage Xcomposite)
  find_package(spdlog CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  if(VEXA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()

# The WebRTC channel transport and vexa-watch: GStreamer (webrtcbin, app,
# video, SDP), libvpx (the publisher's VP8 encoder) and libcurl. Without
# them the engine keeps its stand-in channel alone. VEXA_WITH_WEBRTC=OFF
# leaves them out on purpose.
option(VEXA_WITH_WEBRTC "Build the WebRTC channel transport and vexa-watch when their packages are present" ON)
set(VEXA_HAVE_WEBRTC OFF)
set(VEXA_WEBRTC_SEARCH ${VEXA_WITH_WEBRTC})
if(VEXA_WITH_WEBRTC AND WIN32 AND CMAKE_CROSSCOMPILING)
  # On Windows the media stack is the one scripts/windows-deps.sh --media
  # cross-builds into VEXA_WINDOWS_DEPS; pkg-config reads that prefix alone,
  # never the Linux host's files, and is not asked without it.
  if(VEXA_WINDOWS_DEPS AND EXISTS "${VEXA_WINDOWS_DEPS}/lib/pkgconfig/gstreamer-webrtc-1.0.pc")
    set(ENV{PKG_CONFIG_LIBDIR} "${VEXA_WINDOWS_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
  else()
    set(VEXA_WEBRTC_SEARCH OFF)
  endif()
endif()
if(VEXA_WEBRTC_SEARCH)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(VEXA_WEBRTC_DEPS IMPORTED_TARGET
      gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-sdp-1.0
      gstreamer-webrtc-1.0 libcurl vpx)
    if(VEXA_WEBRTC_DEPS_FOUND)
      set(VEXA_HAVE_WEBRTC ON)
      # The parts that need less than the whole set, for commands that should
      # not load the rest: the WebM muxer (GStreamer core and app) and the
      # VP8 encoder (libvpx).
      pkg_check_modules(VEXA_GST_APP_DEPS REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
      pkg_check_modules(VEXA_VPX_DEPS REQUIRED IMPORTED_TARGET vpx)
    endif()
  endif()
  if(NOT VEXA_HAVE_WEBRTC)
    message(STATUS "WebRTC channel transport left out: GStreamer webrtc/app/video/sdp, libvpx or libcurl development files are missing")
  endif()
endif()
