// The options of the vexa-web command (the viewer page's server) and their
// parsing.
#ifndef WEB_SERVER_WEB_OPTIONS_H_
#define WEB_SERVER_WEB_OPTIONS_H_

#include <string>

namespace talvor {
namespace vexa {
namespace web {

// Exit statuses of vexa-web.
inline constexpr int kExitStopped = 0;      // stopped by Ctrl-C or SIGTERM
inline constexpr int kExitStartFailed = 1;  // a file is missing or the address cannot be bound
inline constexpr int kExitUsage = 2;        // the command line is wrong

// Where Debian's packages install the media server's client library and the
// WebRTC adapter it uses (libjs-janus-gateway, libjs-webrtc-adapter).
inline constexpr char kDebianJanusJs[] = "/usr/share/javascript/janus-gateway/janus.js";
inline constexpr char kDebianAdapterJs[] = "/usr/share/javascript/webrtc-adapter/adapter.js";

// An HTTP address split into its parts: http://HOST:PORT/PATH.
struct HttpAddress {
  std::string host;
  int port = 80;
  std::string path;  // without a trailing slash; may be empty
};

struct WebOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8090;  // 0: any free port (printed at the start)
  std::string janus = "http://127.0.0.1:8088/janus";  // the media server's HTTP API
  HttpAddress janus_address;                         // janus, parsed
  std::string page_dir;                              // the page's own files
  std::string janus_js = kDebianJanusJs;
  std::string adapter_js = kDebianAdapterJs;
  bool quiet = false;  // no request log
};

// "ADDR:PORT" (IPv6 in brackets: "[::1]:8090") into host and port; false
// with `*error` set when it is not one.
[[nodiscard]] bool ParseListenAddress(const std::string& text, std::string* host, int* port,
                                      std::string* error);

// "http://HOST[:PORT][/PATH]" into its parts; false with `*error` set when it
// is not a plain HTTP address.
[[nodiscard]] bool ParseHttpAddress(const std::string& text, HttpAddress* address,
                                    std::string* error);

// Parses the command line. Returns true when the server should run; false
// when the command should end at once with `*exit_code` (0 after --help, 2
// after a usage error, whose message has been printed). `default_page_dir`
// is the page folder used without --page.
[[nodiscard]] bool ParseWebOptions(int argc, char** argv, const std::string& default_page_dir,
                                   WebOptions* options, int* exit_code);

}  // namespace web
}  // namespace vexa
}  // namespace talvor

#endif  // WEB_SERVER_WEB_OPTIONS_H_
