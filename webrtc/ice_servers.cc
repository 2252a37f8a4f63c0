// Checking and converting the ICE server settings of a room member.
#include "webrtc/ice_servers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <utility>

namespace talvor {
namespace vexa {
namespace webrtc {
namespace {

// Turns ICE server settings into checked IceServer values. CheckIceServer is the one URL parser,
// and both the JSON reader and the credential filler go through it. Credentials may be missing
// when a list is read from JSON; FillIceCredentials adds them afterwards and checks again, this
// time requiring them for TURN. Failures return false with a text in `*error`.
bool IsTurn(const std::string& scheme) { return scheme == "turn" || scheme == "turns"; }

bool ParsePort(const std::string& text, int* port) {
  // The limit of five digits keeps the number within atoi's range, so 99999 is read and then
  // refused by the range test below; signs and spaces fail as non-digits.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(text.c_str());
  return *port >= 1 && *port <= 65535;
}

// Drops a line's end (and a Windows line end).
std::string TrimLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

// Takes the URL apart from left to right: scheme, optional "//", query, then host and port. For
// "turn:example.org:3479?transport=tcp" it yields turn, example.org, 3479 and tcp. `address` may
// be null when only the verdict matters, and it is written only on success.
bool CheckIceServer(const IceServer& server, bool need_credentials, IceServerAddress* address,
                    std::string* error) {
  const std::string& url = server.url;
  const auto fail = [&](const std::string& why) {
    // A URL with credentials in it is named without them.
    const auto at = url.rfind('@');
    // With the first colon and the last '@', "turn:bob:pw@host" is shown as "turn:...@host", even
    // if the password holds an '@' itself.
    const auto colon = url.find(':');
    const std::string shown = at == std::string::npos || colon == std::string::npos || colon > at
                                  ? url
                                  : url.substr(0, colon + 1) + "..." + url.substr(at);
    *error = "ICE server \"" + shown + "\": " + why;
    return false;
  };
  if (url.find('@') != std::string::npos) {
    return fail("credentials do not belong in the URL (give them in a file or the environment)");
  }
  const auto colon = url.find(':');
  if (colon == std::string::npos) return fail("expected stun:, stuns:, turn: or turns:");
  IceServerAddress parsed;
  parsed.scheme = url.substr(0, colon);
  if (parsed.scheme != "stun" && parsed.scheme != "stuns" && !IsTurn(parsed.scheme)) {
    return fail("expected stun:, stuns:, turn: or turns:");
  }
  std::string rest = url.substr(colon + 1);
  if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
  const auto query = rest.find('?');
  if (query != std::string::npos) {
    const std::string parameter = rest.substr(query + 1);
    // The query is cut off before the host and port are split, else it would end up in the port
    // text.
    rest.erase(query);
    if (!IsTurn(parsed.scheme)) return fail("only TURN servers take a ?transport= parameter");
    if (parameter == "transport=udp") {
      parsed.transport = "udp";
    } else if (parameter == "transport=tcp") {
      parsed.transport = "tcp";
    } else {
      return fail("expected ?transport=udp or ?transport=tcp");
    }
  }
  std::string port_text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return fail("unclosed [ in the host");
    // An IPv6 host has colons of its own, so the brackets mark its end: in "[::1]:3479" the ']' is
    // at 4, the host is the 3 characters "::1" and the rest is ":3479".
    parsed.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the host");
      port_text = after.substr(1);
      if (port_text.empty()) return fail("empty port");
    }
  } else {
    const auto port_colon = rest.rfind(':');
    // Without a colon `port_colon` is npos, and substr then takes the whole text as the host.
    parsed.host = rest.substr(0, port_colon);
    if (port_colon != std::string::npos) {
      port_text = rest.substr(port_colon + 1);
      if (port_text.empty()) return fail("empty port");
    }
  }
  if (parsed.host.empty() || parsed.host.find_first_of("/ \t") != std::string::npos) return fail("no host");
  // Of the four schemes accepted above, just stuns and turns end in 's', which selects the TLS
  // default port 5349 instead of 3478.
  const bool secure = parsed.scheme.back() == 's';
  parsed.port = secure ? 5349 : 3478;
  if (!port_text.empty() && !ParsePort(port_text, &parsed.port)) return fail("the port must be 1 to 65535");
  if (need_credentials && IsTurn(parsed.scheme) && (server.username.empty() || server.credential.empty())) {
    return fail(std::string("a TURN server needs a user name and a credential (from a file, or ") +
                kIceUsernameVariable + " and " + kIceCredentialVariable + ")");
  }
  if (address != nullptr) *address = std::move(parsed);
  return true;
}

// An unknown text leaves `*policy` as it was; the match is exact, so "Relay" is refused.
bool ParseIceTransport(const std::string& text, IceTransport* policy, std::string* error) {
  if (text == "all") {
    *policy = IceTransport::kAll;
  } else if (text == "relay") {
    *policy = IceTransport::kRelay;
  } else {
    *error = "ICE transport policy \"" + text + "\": expected all or relay";
    return false;
  }
  return true;
}

const char* IceTransportName(IceTransport policy) { return policy == IceTransport::kRelay ? "relay" : "all"; }

bool IceServersFromJson(const nlohmann::json& list, std::vector<IceServer>* servers, std::string* error) {
  if (!list.is_array()) {
    *error = "ice_servers must be an array of {\"urls\", \"username\", \"credential\"} objects";
    return false;
  }
  // Servers are collected here and handed over at the end, so a bad entry late in the list leaves
  // `*servers` untouched. An empty array succeeds and gives an empty list.
  std::vector<IceServer> read;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object() || !entry.contains("urls")) {
      *error = "every ice_servers entry must be an object with \"urls\"";
      return false;
    }
    const nlohmann::json& urls = entry["urls"];
    std::vector<std::string> texts;
    if (urls.is_string()) {
      texts.push_back(urls.get<std::string>());
    } else if (urls.is_array()) {
      for (const nlohmann::json& url : urls) {
        if (!url.is_string()) {
          *error = "ice_servers urls must be texts";
          return false;
        }
        texts.push_back(url.get<std::string>());
      }
    } else {
      *error = "ice_servers urls must be a text or an array of texts";
      return false;
    }
    // The types are checked first because value() below throws when a key is present with another
    // type than text.
    for (const char* key : {"username", "credential"}) {
      if (entry.contains(key) && !entry[key].is_string()) {
        *error = std::string("ice_servers ") + key + " must be a text";
        return false;
      }
    }
    for (std::string& text : texts) {
      // An entry with two URLs becomes two servers, each with its own copy of the entry's user
      // name and credential.
      IceServer server{std::move(text), entry.value("username", std::string()),
                       entry.value("credential", std::string())};
      if (!CheckIceServer(server, /*need_credentials=*/false, nullptr, error)) return false;
      read.push_back(std::move(server));
    }
  }
  *servers = std::move(read);
  return true;
}

// The URLs are not checked here; IceServersFromJson does that when it reads the list back.
nlohmann::json IceServerUrlsToJson(const std::vector<std::string>& urls) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& url : urls) list.push_back({{"urls", url}});
  return list;
}

// Changes the servers in place, one after another, so after a failure the earlier ones may already
// be filled. The credential source is opened only when the first TURN server that lacks something
// turns up; a list of STUN servers never needs the file to exist.
bool FillIceCredentials(const std::string& credentials_file, std::vector<IceServer>* servers, std::string* error) {
  bool read = false;
  std::string username;
  std::string credential;
  for (IceServer& server : *servers) {
    IceServerAddress address;
    if (!CheckIceServer(server, /*need_credentials=*/false, &address, error)) return false;
    // A TURN server with only one of the two values is not skipped: both are replaced below, so
    // that a user name is not paired with a credential from another source.
    if (!IsTurn(address.scheme) || (!server.username.empty() && !server.credential.empty())) continue;
    // One read serves the whole list; later servers reuse the same pair.
    if (!read) {
      if (!credentials_file.empty()) {
        std::ifstream file(credentials_file);
        if (!file) {
          *error = "cannot read the ICE credentials file " + credentials_file + ": " + std::strerror(errno);
          return false;
        }
        std::getline(file, username);
        std::getline(file, credential);
        username = TrimLine(username);
        credential = TrimLine(credential);
        // A file with a single line fails here too, since the second getline leaves `credential`
        // empty.
        if (username.empty() || credential.empty()) {
          *error = "the ICE credentials file " + credentials_file +
                   " must hold the user name on its first line and the credential on its second";
          return false;
        }
      } else {
        const char* user = std::getenv(kIceUsernameVariable);
        const char* secret = std::getenv(kIceCredentialVariable);
        // An unset variable leaves its text empty, and the check with credentials required then
        // reports it.
        if (user != nullptr) username = user;
        if (secret != nullptr) credential = secret;
      }
      read = true;
    }
    server.username = username;
    server.credential = credential;
    if (!CheckIceServer(server, /*need_credentials=*/true, nullptr, error)) return false;
  }
  std::fill(credential.begin(), credential.end(), '\0');
  return true;
}

}  // namespace webrtc
}  // namespace vexa
}  // namespace talvor
