// The page server of vexa-web on cpp-httplib.
#include "web/server/web_server.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "web/server/request_log.h"

namespace talvor {
namespace vexa {
namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// Every viewer holds one long poll to the media server open for up to 30 s,
// each on a worker of its own.
constexpr size_t kWorkers = 64;
// The media server ends a long poll after 30 s; an answer later than this
// is a hung server.
constexpr time_t kUpstreamReadTimeoutS = 60;
constexpr time_t kUpstreamConnectTimeoutS = 5;
// The API's requests are JSON messages with an SDP of a few kilobytes.
constexpr size_t kMaxRequestBody = 1 << 20;

// When the worker that runs a request started it: set before routing, read
// by the request log on the same thread.
thread_local Clock::time_point t_request_start;

struct FileKind {
  const char* extension;
  const char* content_type;
};
constexpr FileKind kPageFileKinds[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The content type of a page file name, or null for a name that is not one:
// a plain name (letters, digits, '-', '_', one '.') of a known kind, so that
// no request can reach outside the page's folder.
const char* PageFileType(const std::string& name) {
  if (name.empty() || name.front() == '.' ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") !=
          std::string::npos ||
      name.find('.') != name.rfind('.')) {
    return nullptr;
  }
  for (const FileKind& kind : kPageFileKinds) {
    if (EndsWith(name, kind.extension)) return kind.content_type;
  }
  return nullptr;
}

// The whole file, or false with the system's reason.
bool ReadFile(const std::string& path, std::string* content, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  *content = text.str();
  return true;
}

void ServeFile(const std::string& path, const char* content_type, httplib::Response& response) {
  std::string content;
  std::string error;
  if (!ReadFile(path, &content, &error)) {
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  // The page changes with the project; a browser asks again each time.
  response.set_header("Cache-Control", "no-cache");
  response.set_content(std::move(content), content_type);
}

template <typename Message>
std::string HeaderOr(const Message& message, const char* name, const char* fallback) {
  return message.has_header(name) ? message.get_header_value(name) : std::string(fallback);
}

// The media server's answer to `request`, forwarded to the same path below
// the server's API address, with the query string as it came.
void Proxy(const HttpAddress& upstream, const httplib::Request& request, httplib::Response& response) {
  std::string target = upstream.path + request.path.substr(std::strlen("/janus"));
  const size_t query = request.target.find('?');
  if (query != std::string::npos) target += request.target.substr(query);

  httplib::Client client(upstream.host, upstream.port);
  client.set_connection_timeout(kUpstreamConnectTimeoutS, 0);
  client.set_read_timeout(kUpstreamReadTimeoutS, 0);
  const std::string content_type = HeaderOr(request, "Content-Type", "application/json");
  httplib::Result result = request.method == "POST"
                               ? client.Post(target.c_str(), request.body, content_type.c_str())
                               : client.Get(target.c_str());
  if (!result) {
    response.status = 502;
    response.set_content("the media server at " + upstream.host + ":" + std::to_string(upstream.port) +
                             " is not reachable: " + httplib::to_string(result.error()) + "\n",
                         "text/plain; charset=utf-8");
    return;
  }
  response.status = result->status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(result->body, HeaderOr(*result, "Content-Type", "application/json"));
}

}  // namespace

WebServer::WebServer(WebOptions options, LogSink log)
    : options_(std::move(options)), log_(std::move(log)), server_(std::make_unique<httplib::Server>()) {}

WebServer::~WebServer() = default;

bool WebServer::Bind(std::string* error) {
  // A missing file is a broken installation: say so now, not on a viewer's
  // first request.
  std::string ignored;
  const std::pair<std::string, const char*> needed[] = {
      {options_.page_dir + "/index.html", "the viewer page (--page)"},
      {options_.janus_js, "install Debian's libjs-janus-gateway, or give --janus-js"},
      {options_.adapter_js, "install Debian's libjs-webrtc-adapter, or give --adapter-js"},
  };
  for (const auto& [path, hint] : needed) {
    if (!ReadFile(path, &ignored, error)) {
      *error += " (" + std::string(hint) + ")";
      return false;
    }
  }
  AddRoutes();
  errno = 0;
  if (options_.listen_port == 0) {
    port_ = server_->bind_to_any_port(options_.listen_host.c_str());
  } else {
    port_ = server_->bind_to_port(options_.listen_host.c_str(), options_.listen_port)
                ? options_.listen_port
                : -1;
  }
  if (port_ < 0) {
    const int cause = errno;
    *error = "cannot listen on " + options_.listen_host + ":" + std::to_string(options_.listen_port) +
             ": " + (cause != 0 ? std::strerror(cause) : "the address is not valid here");
    return false;
  }
  return true;
}

void WebServer::AddRoutes() {
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a
  // second server on a port already in use binds too and takes part of its
  // connections instead of failing.
  server_->set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_payload_max_length(kMaxRequestBody);
  server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_request_start = Clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (log_) {
    server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_request_start);
      log_(RequestLogLine(request.method, request.path, response.status, took.count()));
    });
  }

  const HttpAddress upstream = options_.janus_address;
  const auto proxy = [upstream](const httplib::Request& request, httplib::Response& response) {
    Proxy(upstream, request, response);
  };
  server_->Get(R"(/janus(/.*)?)", proxy);
  server_->Post(R"(/janus(/.*)?)", proxy);

  const std::string janus_js = options_.janus_js;
  const std::string adapter_js = options_.adapter_js;
  server_->Get("/lib/janus.js", [janus_js](const httplib::Request&, httplib::Response& response) {
    ServeFile(janus_js, "text/javascript; charset=utf-8", response);
  });
  server_->Get("/lib/adapter.js", [adapter_js](const httplib::Request&, httplib::Response& response) {
    ServeFile(adapter_js, "text/javascript; charset=utf-8", response);
  });

  const std::string page_dir = options_.page_dir;
  server_->Get(R"(/([^/]*))", [page_dir](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1].str().empty() ? "index.html" : request.matches[1].str();
    const char* type = PageFileType(name);
    if (type == nullptr) {
      response.status = 404;
      response.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    ServeFile(page_dir + "/" + name, type, response);
  });
}

void WebServer::Serve() {
  if (port_ < 0) return;
  server_->listen_after_bind();
}

void WebServer::Stop() { server_->stop(); }

}  // namespace web
}  // namespace vexa
}  // namespace talvor
