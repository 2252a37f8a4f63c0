// The page server of vexa-web: the viewer page's own files, the media
// server's JavaScript client and WebRTC adapter from where Debian installs
// them, and a reverse proxy of the media server's HTTP API under /janus, all
// on one address so that the page reaches the API from its own origin.
#ifndef WEB_SERVER_WEB_SERVER_H_
#define WEB_SERVER_WEB_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "web/server/web_options.h"

namespace httplib {
class Server;
}

namespace talvor {
namespace vexa {
namespace web {

class WebServer {
 public:
  // Receives one request log line (see request_log.h); called on the
  // server's worker threads, one call at a time.
  using LogSink = std::function<void(const std::string& line)>;

  WebServer(WebOptions options, LogSink log);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Checks that the page and the Debian JavaScript files can be read and
  // binds the listening address. False with `*error` (the system's reason
  // included) when either fails.
  [[nodiscard]] bool Bind(std::string* error);
  // The bound port (the free one picked for port 0); valid after Bind.
  int port() const { return port_; }
  // Serves until Stop; returns at once when Bind did not succeed.
  void Serve();
  // Ends Serve from any thread; requests in progress are finished first.
  void Stop();

 private:
  void AddRoutes();

  const WebOptions options_;
  const LogSink log_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
};

}  // namespace web
}  // namespace vexa
}  // namespace talvor

#endif  // WEB_SERVER_WEB_SERVER_H_
