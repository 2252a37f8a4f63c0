/*
 * Binds three command-line options to an IceOptions and later turns them into WebRTC server and
 * transport values. CLI11 writes into the bound fields while it parses, so the IceOptions must
 * outlive the parse, and CheckIceOptions is of use only after it.
 */
#include "cli/ice_options.h"

#include <CLI/CLI.hpp>

namespace talvor {
namespace vexa {
namespace cli {

void AddIceOptions(CLI::App* app, IceOptions* options) {
  app->add_option("--ice-server", options->urls,
                  "a STUN or TURN server, e.g. stun:host:3478 or turn:host:3478?transport=udp (repeatable)");
  app->add_option("--ice-credentials", options->credentials_file,
                  "file with the TURN user name (first line) and credential (second line); default: the "
                  "environment, VEXA_ICE_USERNAME and VEXA_ICE_CREDENTIAL");
  app->add_option("--ice-transport", options->transport, "all, or relay: relayed candidates only")
      ->check(CLI::IsMember({"all", "relay"}));
}

void CheckIceOptions(const IceOptions& options, std::vector<webrtc::IceServer>* servers,
                     webrtc::IceTransport* transport) {
  std::string error;
  // The order matters: the URL list goes through JSON to fill `servers`, and only then are
  // credentials added to those entries. A failed first step skips the second.
  if (!webrtc::IceServersFromJson(webrtc::IceServerUrlsToJson(options.urls), servers, &error) ||
      !webrtc::FillIceCredentials(options.credentials_file, servers, &error)) {
    throw CLI::ValidationError("--ice-server", error);
  }
  if (!webrtc::ParseIceTransport(options.transport, transport, &error)) {
    throw CLI::ValidationError("--ice-transport", error);
  }
}

}  // namespace cli
}  // namespace vexa
}  // namespace talvor
