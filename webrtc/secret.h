// Reads a secret (an access token, a room PIN, a room-creation key) the way
// the commands take them: from a file named by an option, else from an
// environment variable; never from the command line itself, so that it does
// not show in the process list. Header-only, so that a command reads its
// options without linking the WebRTC libraries.
#ifndef WEBRTC_SECRET_H_
#define WEBRTC_SECRET_H_

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace talvor {
namespace vexa {
namespace webrtc {

// The environment variables the commands read their secrets from.
inline constexpr const char kTokenVariable[] = "VEXA_TOKEN";
inline constexpr const char kRoomPinVariable[] = "VEXA_ROOM_PIN";
inline constexpr const char kAdminKeyVariable[] = "VEXA_ADMIN_KEY";

// The file's text without its trailing line end and spaces when `file` is
// not empty; else the variable's value (empty when it is not set). False
// with the cause (never the secret) when the file cannot be read.
[[nodiscard]] inline bool ReadSecret(const std::string& file, const char* variable, std::string* value,
                                     std::string* error) {
  if (file.empty()) {
    const char* set = std::getenv(variable);
    *value = set != nullptr ? set : "";
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  *value = text.str();
  while (!value->empty() && std::strchr(" \t\r\n", value->back()) != nullptr) value->pop_back();
  return true;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor

#endif  // WEBRTC_SECRET_H_
