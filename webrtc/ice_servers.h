// The ICE servers (STUN and TURN) a room member gathers its candidates
// through, and the policy that may restrict it to relayed candidates: how
// they are given (URLs, a JSON list, credentials from a file or the
// environment) and checked. Nothing here needs the media libraries.
#ifndef WEBRTC_ICE_SERVERS_H_
#define WEBRTC_ICE_SERVERS_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvor {
namespace vexa {
namespace webrtc {

// One server: `url` as "stun:host[:port]", "stuns:...", "turn:host[:port]
// [?transport=udp|tcp]" or "turns:..."; TURN servers need `username` and
// `credential`.
struct IceServer {
  std::string url;
  std::string username;
  std::string credential;
};

enum class IceTransport { kAll, kRelay };

// The environment variables that hold the TURN user name and credential.
inline constexpr const char kIceUsernameVariable[] = "VEXA_ICE_USERNAME";
inline constexpr const char kIceCredentialVariable[] = "VEXA_ICE_CREDENTIAL";

// The parts of a checked URL.
struct IceServerAddress {
  std::string scheme;     // stun, stuns, turn or turns
  std::string host;       // without brackets for IPv6
  int port = 0;           // the scheme's default when the URL has none
  std::string transport;  // TURN: "udp", "tcp" or empty
};

// False with the cause (never the credential) when the URL does not parse,
// or (`need_credentials`) a TURN server lacks its user name or credential.
[[nodiscard]] bool CheckIceServer(const IceServer& server, bool need_credentials, IceServerAddress* address,
                                  std::string* error);

// "all" or "relay".
[[nodiscard]] bool ParseIceTransport(const std::string& text, IceTransport* policy, std::string* error);
const char* IceTransportName(IceTransport policy);

// The join parameter's form, [{"urls": URL or [URL...], "username": text,
// "credential": text}, ...], into servers (one per URL) whose URLs are
// checked; credentials may still be missing (see FillIceCredentials).
[[nodiscard]] bool IceServersFromJson(const nlohmann::json& list, std::vector<IceServer>* servers,
                                      std::string* error);
// The same form without credentials, for servers given by URL.
nlohmann::json IceServerUrlsToJson(const std::vector<std::string>& urls);

// Gives the TURN servers that have no credentials the user name and the
// credential from `credentials_file` (the user name on its first line, the
// credential on its second) when it is given, else from the environment
// variables above; then checks every server. False with the cause.
[[nodiscard]] bool FillIceCredentials(const std::string& credentials_file, std::vector<IceServer>* servers,
                                      std::string* error);

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_ICE_SERVERS_H_
