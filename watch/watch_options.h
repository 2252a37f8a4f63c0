// The options of the vexa-watch command and their parsing.
#ifndef WATCH_WATCH_OPTIONS_H_
#define WATCH_WATCH_OPTIONS_H_

#include <string>
#include <vector>

#include "webrtc/ice_servers.h"

namespace talvor {
namespace vexa {
namespace watch {

struct WatchOptions {
  std::string server;     // the media server's HTTP API, an http:// or https:// URL
  std::string channel;    // the room
  // Secrets, read from a file (--token-file, --pin-file) or the environment
  // (VEXA_TOKEN, VEXA_ROOM_PIN), never from the command line.
  std::string token;
  std::string room_pin;
  std::string publisher;  // empty: the first one whose video is up
  std::string record;     // empty: no recording; else a .webm file, or a .y4m file (any other suffix)
  std::string json;       // empty: the summary goes to standard output only
  std::string check;      // empty, or "blocks"
  long frames = 0;        // 0: no limit
  double duration = 0;    // seconds after the video came up; 0: no limit
  double wait = 10;       // seconds to wait for a publisher
  int tolerance = 40;
  double min_match = 90;
  double min_psnr = 0;    // --check text: the least PSNR (dB) of the worst tenth
  int fps = 30;           // written into a .y4m header
  bool quiet = false;
  bool preview = false;
  // Count the frames that arrive without decoding them: a load viewer, many
  // of which fit on one machine. Leaves no pictures to check, record or show.
  bool no_decode = false;
  // Empty, or a file that gets one line per decoded picture of the block
  // pattern: its frame number and the steady clock's time (ns) at arrival,
  // to compare viewers on the same machine.
  std::string arrivals;
  // STUN and TURN servers, TURN credentials filled in from --ice-credentials
  // FILE or the environment (VEXA_ICE_USERNAME, VEXA_ICE_CREDENTIAL).
  std::vector<webrtc::IceServer> ice_servers;
  webrtc::IceTransport ice_transport = webrtc::IceTransport::kAll;
};

// Parses the command line. True when the watch should run; false when it
// should end at once with `*exit_code` (0 after --help, the bad-options
// status after an error, whose message has been printed).
[[nodiscard]] bool ParseWatchOptions(int argc, const char* const* argv, WatchOptions* options,
                                     int* exit_code);

}  // namespace watch
}  // namespace vexa
}  // namespace talvor

#endif  // WATCH_WATCH_OPTIONS_H_
