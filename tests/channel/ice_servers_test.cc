// The ICE server settings: URLs that parse and those that do not, and where
// a TURN server's user name and credential come from.
#include "webrtc/ice_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"
#include "tests/support/unique_name.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {

using talvor::vexa::webrtc::CheckIceServer;
using talvor::vexa::webrtc::FillIceCredentials;
using talvor::vexa::webrtc::IceServer;
using talvor::vexa::webrtc::IceServerAddress;
using talvor::vexa::webrtc::IceServersFromJson;

// Checks the ICE settings code through tables of cases, without contacting a server. One table
// feeds URLs to CheckIceServer and compares the address parts it hands back. The other builds a
// server list from JSON, lets FillIceCredentials complete it, and looks at the resulting entries.
// SCOPED_TRACE names the failing row in both.
TEST(IceServers, UrlsParseIntoTheirParts) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* transport;
  };
  // Without a port, stun gives 3478 and turns gives 5349; brackets around an IPv6 host are
  // dropped, so "turn:[fe80::1]:4000?transport=tcp" yields host fe80::1 and port 4000. Ports 0 and
  // 65536 lie just outside the accepted range, and a transport is refused on a stun URL.
  const Case cases[] = {
      {"stun:stun.example.org", true, "stun", "stun.example.org", 3478, ""},
      {"stun:127.0.0.3:19302", true, "stun", "127.0.0.3", 19302, ""},
      {"turn:127.0.0.2:3478?transport=udp", true, "turn", "127.0.0.2", 3478, "udp"},
      {"turns:[::1]", true, "turns", "::1", 5349, ""},
      {"turn:[fe80::1]:4000?transport=tcp", true, "turn", "fe80::1", 4000, "tcp"},
      {"http://h", false, "", "", 0, ""},
      {"stun:", false, "", "", 0, ""},
      {"stun:h:0", false, "", "", 0, ""},
      {"stun:h:65536", false, "", "", 0, ""},
      {"stun:h:", false, "", "", 0, ""},
      {"stun:h?transport=udp", false, "", "", 0, ""},
      {"turn:h?transport=sctp", false, "", "", 0, ""},
      {"turn:user:secret@h", false, "", "", 0, ""},
      {"turn:[::1", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    IceServerAddress address;
    std::string error;
    // User name and credential are the same in each row, so the expected results differ by URL
    // alone.
    const IceServer server{c.url, "u", "p"};
    ASSERT_EQ(CheckIceServer(server, true, &address, &error), c.ok) << error;
    if (!c.ok) {
      // This bites for the row "turn:user:secret@h": an error that quoted the whole URL would give
      // the credential away.
      EXPECT_EQ(error.find("secret"), std::string::npos) << "the credential must not be shown: " << error;
      continue;
    }
    EXPECT_EQ(address.scheme, c.scheme);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.transport, c.transport);
  }
}

TEST(IceServers, TurnCredentialsComeFromAFileOrTheEnvironment) {
  const std::string path =
      (std::filesystem::temp_directory_path() / UniqueName("ice_credentials")).string();
  {
    std::ofstream file(path);
    // The first line ends in CR LF and the second in LF; expecting plain "file-user" below shows
    // that the CR must not stay in the name.
    file << "file-user\r\nfile-secret\n";
  }
  const std::string missing = path + ".missing";
  struct Case {
    const char* label;
    const char* file;  // "" none, "good" the file above, "missing"
    const char* env_user;
    const char* env_credential;
    bool ok;
    const char* user;
    const char* credential;
  };
  // The first row sets both sources and expects the file to win. The last names a file that does
  // not exist and expects failure, although the environment is complete: a named file has no
  // fallback.
  const Case cases[] = {
      {"file", "good", "env-user", "env-secret", true, "file-user", "file-secret"},
      {"environment", "", "env-user", "env-secret", true, "env-user", "env-secret"},
      {"no credential", "", "env-user", nullptr, false, "", ""},
      {"unreadable file", "missing", "env-user", "env-secret", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnvironment user("VEXA_ICE_USERNAME", c.env_user);
    // A null credential picks the constructor without a value. The pointer lets either form live
    // until the end of the iteration, past the FillIceCredentials call.
    const auto credential = c.env_credential != nullptr
                                ? std::make_unique<ScopedEnvironment>("VEXA_ICE_CREDENTIAL", c.env_credential)
                                : std::make_unique<ScopedEnvironment>("VEXA_ICE_CREDENTIAL");
    std::vector<IceServer> servers;
    std::string error;
    // One JSON entry with two URLs becomes two servers in the same order, so index 0 is the STUN
    // server and index 1 the TURN server.
    ASSERT_TRUE(IceServersFromJson(
        nlohmann::json::parse(R"([{"urls":["stun:h","turn:h?transport=udp"]}])"), &servers, &error))
        << error;
    ASSERT_EQ(servers.size(), 2u);
    const std::string file = std::string(c.file) == "good" ? path : std::string(c.file) == "missing" ? missing : "";
    ASSERT_EQ(FillIceCredentials(file, &servers, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(servers[0].username, "");  // STUN needs none
    EXPECT_EQ(servers[1].username, c.user);
    EXPECT_EQ(servers[1].credential, c.credential);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
