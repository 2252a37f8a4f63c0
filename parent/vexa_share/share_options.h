// The options of the vexa-share command and their parsing.
#ifndef PARENT_VEXA_SHARE_SHARE_OPTIONS_H_
#define PARENT_VEXA_SHARE_SHARE_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/ice_options.h"

namespace talvor {
namespace vexa {
namespace parent {

// Exit statuses of vexa-share. When several apply, the first of host died
// (or did not stop), interrupted, bad frames, channel failed, incomplete, output failed is
// reported.
inline constexpr int kExitCompleted = 0;      // also: the preview window was closed
inline constexpr int kExitStartFailed = 1;    // the host could not be started
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitHostDied = 3;       // the host ended on its own, or not by the stop request
inline constexpr int kExitIncomplete = 4;     // fewer frames arrived than asked for
inline constexpr int kExitOutputFailed = 5;   // an output could not be written
inline constexpr int kExitBadFrames = 6;      // the host sent blocks that are not consistent frames
inline constexpr int kExitNoPreview = 7;      // --preview: no window could be opened
inline constexpr int kExitChannelFailed = 8;  // --server: the room could not be joined, or was lost
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM

// What --help prints after the options.
extern const char kExitStatusHelp[];

struct ShareOptions {
  std::string host_path;  // the host program; ParseShareOptions never leaves it empty
  int width = 0;             // 0: the source's own (pattern 1280, screen the area's width)
  int height = 0;
  int fps = 30;              // 0: as fast as the engine can
  double duration_s = 5.0;   // used when frames is 0
  int frames = 0;            // 0: capture for duration_s instead
  int value_type = 3;
  std::string output_dir = "vexa-share-out";
  int snapshot_every = 0;    // 0: first and last frame only
  bool snapshots = true;
  std::string json_path;     // empty: no JSON summary
  std::string events_path;   // empty: no event log
  // The host's standard output and error: a file, or "-" for the terminal
  // (printed above the live line). Empty: host.log in output_dir.
  std::string host_log;
  std::string record_path;   // empty: no recording; else a .webm file, or a YUV4MPEG2 file (any other suffix)
  bool preview = false;      // show the frames in a window
  int connect_timeout_ms = 5000;
  int stop_timeout_ms = 3000;
  bool progress = true;
  bool verify = false;       // check every pixel of every frame against the pattern
  // The engine's capture source: "pattern", "screen" or "auto".
  std::string source = "pattern";
  std::string display;       // empty: the engine's default (DISPLAY)
  int monitor = -1;          // -1: the whole screen
  bool has_region = false;
  int region[4] = {0, 0, 0, 0};  // x, y, w, h
  bool cursor = true;
  // One window instead of the screen: its id or title. Empty: the screen.
  std::string window;
  bool list_windows = false;  // print the windows that --window can name, and end
  std::string pattern = "ramp";  // what the pattern source draws: ramp, blocks or text (codec-proof)
  // Sharing into a media server's room (a real channel): empty server, none.
  std::string server;
  std::string channel = "vexa-share";
  // Secrets, read from a file (--token-file, --room-pin-file,
  // --admin-key-file) or the environment (VEXA_TOKEN, VEXA_ROOM_PIN,
  // VEXA_ADMIN_KEY), never from the command line.
  std::string token;
  std::string room_pin;
  std::string admin_key;
  uint32_t uid = 0;  // 0: a free one, chosen when joining
  // What the share sends into the room (see the join keys of the same names).
  int bitrate_kbps = 2000;
  int max_fps = 30;
  std::string content = "detail";
  // Edge servers (API addresses) the share is relayed to from --server.
  std::vector<std::string> relays;
  // STUN and TURN servers; the credentials file is an absolute path once
  // parsed, since the host reads it.
  cli::IceOptions ice;
  // The viewer page's address (vexa-web); empty: no browser link is printed.
  std::string web;
};

// The pattern's size when none is given.
inline constexpr int kDefaultPatternWidth = 1280;
inline constexpr int kDefaultPatternHeight = 720;

// Parses the command line. Returns true when the command should run; false
// when it should end at once with `*exit_code` (0 after --help, 2 after a
// usage error, whose message has been printed). `default_host` is the host
// used without --host.
[[nodiscard]] bool ParseShareOptions(int argc, char** argv, const std::string& default_host,
                                     ShareOptions* options, int* exit_code);

}  // namespace parent
}  // namespace vexa
}  // namespace talvor

#endif  // PARENT_VEXA_SHARE_SHARE_OPTIONS_H_
