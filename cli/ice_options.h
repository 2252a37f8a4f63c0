// The STUN/TURN options of the commands that open a WebRTC channel.
#ifndef CLI_ICE_OPTIONS_H_
#define CLI_ICE_OPTIONS_H_

#include <string>
#include <vector>

#include "webrtc/ice_servers.h"

namespace CLI {
class App;
}

namespace talvor {
namespace vexa {
namespace cli {

// --ice-server (repeatable), --ice-credentials, --ice-transport as given.
struct IceOptions {
  std::vector<std::string> urls;
  // TURN credentials from this file (the user name on its first line, the
  // credential on its second) or, when empty, the environment
  // (VEXA_ICE_USERNAME, VEXA_ICE_CREDENTIAL).
  std::string credentials_file;
  std::string transport = "all";  // or "relay": relayed candidates only
};

void AddIceOptions(CLI::App* app, IceOptions* options);

// Checks the URLs, reads the TURN credentials (into `servers` only, never
// back into `options`) and the transport policy; throws CLI::ValidationError
// naming the option at fault, with the cause.
void CheckIceOptions(const IceOptions& options, std::vector<webrtc::IceServer>* servers,
                     webrtc::IceTransport* transport);

}  // namespace cli
}  // namespace vexa
}  // namespace talvor

#endif  // CLI_ICE_OPTIONS_H_
