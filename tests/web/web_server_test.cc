// vexa-web's page server: its options, its request log, and the server
// itself over loopback, with a stand-in for the media server's HTTP API.
#include "web/server/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launched_child.h"
#include "tests/support/wait_bound.h"
#include "web/server/request_log.h"
#include "web/server/web_options.h"

namespace talvor {
namespace vexa {
namespace test {
namespace {


TEST(WebOptions, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8090", true, "127.0.0.1", 8090}, {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::1]:80", true, "::1", 80},               {"localhost:65535", true, "localhost", 65535},
      {"127.0.0.1", false, "", 0},                 {":8090", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:80x", false, "", 0},
      {"::1:80", false, "", 0},                    {"[::1]80", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = -1;
    std::string error;
    EXPECT_EQ(web::ParseListenAddress(c.text, &host, &port, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(WebOptions, MediaServerAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8088/janus", true, "127.0.0.1", 8088, "/janus"},
      {"http://janus.lan/janus/", true, "janus.lan", 80, "/janus"},
      {"http://[::1]:8088", true, "::1", 8088, ""},
      {"https://127.0.0.1:8089/janus", false, "", 0, ""},
      {"127.0.0.1:8088/janus", false, "", 0, ""},
      {"http://user:secret@host/janus", false, "", 0, ""},
      {"http://host:0/janus", false, "", 0, ""},
      {"http://host/janus?x=1", false, "", 0, ""},
      {"http:///janus", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    web::HttpAddress address;
    std::string error;
    EXPECT_EQ(web::ParseHttpAddress(c.text, &address, &error), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.path, c.path) << c.text;
  }
}

TEST(RequestLog, KeepsNoQueryNoSessionAndNoControlCharacters) {
  struct Case {
    const char* path;
    const char* logged;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/?room=demo#pin=1234", "/"},
      {"/janus", "/janus"},
      {"/janus/123456?rid=1&maxev=10", "/janus/<session>"},
      {"/janus/123/456", "/janus/<session>/<handle>"},
      {"/janus/info", "/janus/info"},
      {"/x\r\nGET /forged", "/x%0D%0AGET%20/forged"},
      {"/100%", "/100%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(web::LoggablePath(c.path), c.logged) << c.path;
  EXPECT_EQ(web::RequestLogLine("GET", "/janus/1?token=t", 200, 12), "GET /janus/<session> 200 12 ms");
  EXPECT_EQ(web::RequestLogLine("G\nET", "/", 404, 0), "? / 404 0 ms");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A stand-in for the media server's HTTP API that answers with what it was
// asked, on a free loopback port.
class FakeMediaServer {
 public:
  FakeMediaServer() {
    const auto echo = [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.method + " " + request.target + " " + request.body, "application/json");
    };
    server_.Get(R"(/api(/.*)?)", echo);
    server_.Post(R"(/api(/.*)?)", echo);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the server listens would be lost: wait (bounded) until it does.
    const auto until = std::chrono::steady_clock::now() + kWaitBound;
    while (!server_.is_running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  ~FakeMediaServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// vexa-web's server in this process on a free loopback port, its log kept.
class WebServerTest : public ::testing::Test {
 protected:
  void StartServer(const std::string& janus) {
    web::WebOptions options;
    options.listen_port = 0;
    options.page_dir = VEXA_WEB_PAGE_DIR;
    ASSERT_TRUE(web::ParseHttpAddress(janus, &options.janus_address, &error_));
    server_ = std::make_unique<web::WebServer>(options, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
      log_cv_.notify_all();
    });
    ASSERT_TRUE(server_->Bind(&error_)) << error_;
    thread_ = std::thread([this] { server_->Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(kWaitBound.count(), 0);
  }
  void TearDown() override {
    if (!server_) return;
    // Stop is lost before Serve listens; the first answered request shows it does.
    ASSERT_TRUE(client_->Get("/viewer.css"));
    server_->Stop();
    thread_.join();
  }
  // The log once it has `lines` lines (a line is written after its answer
  // has gone out), or as it is after the wait bound.
  std::vector<std::string> Log(size_t lines) {
    std::unique_lock<std::mutex> lock(log_mutex_);
    log_cv_.wait_for(lock, kWaitBound, [&] { return log_.size() >= lines; });
    return log_;
  }

  FakeMediaServer media_;
  std::unique_ptr<web::WebServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  std::mutex log_mutex_;
  std::condition_variable log_cv_;
  std::vector<std::string> log_;
  std::string error_;
};

TEST_F(WebServerTest, ServesThePageAndDebiansJavaScriptAndNothingElse) {
  StartServer("http://127.0.0.1:" + std::to_string(media_.port()) + "/api");
  struct Case {
    const char* path;
    int status;
    std::string body;  // empty: not compared
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, ReadFile(std::string(VEXA_WEB_PAGE_DIR) + "/index.html"), "text/html; charset=utf-8"},
      {"/?room=a", 200, ReadFile(std::string(VEXA_WEB_PAGE_DIR) + "/index.html"), "text/html; charset=utf-8"},
      {"/viewer.js", 200, ReadFile(std::string(VEXA_WEB_PAGE_DIR) + "/viewer.js"),
       "text/javascript; charset=utf-8"},
      {"/lib/janus.js", 200, ReadFile(web::kDebianJanusJs), "text/javascript; charset=utf-8"},
      {"/lib/adapter.js", 200, ReadFile(web::kDebianAdapterJs), "text/javascript; charset=utf-8"},
      {"/CMakeLists.txt", 404, "", ""},
      {"/server/web_server.cc", 404, "", ""},
      {"/..%2fCMakeLists.txt", 404, "", ""},
      {"/../web/index.html", 404, "", ""},
      {"/.hidden.js", 404, "", ""},
      {"/missing.js", 404, "", ""},
  };
  for (const Case& c : cases) {
    const httplib::Result result = client_->Get(c.path);
    ASSERT_TRUE(result) << c.path << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(result->body, c.body) << c.path;
    }
    if (c.status == 200) {
      EXPECT_EQ(result->get_header_value("Content-Type"), c.type) << c.path;
    }
  }
}

TEST_F(WebServerTest, ProxiesTheApiWithItsQueryAndLogsWithoutIt) {
  StartServer("http://127.0.0.1:" + std::to_string(media_.port()) + "/api");
  const httplib::Result poll = client_->Get("/janus/42?rid=7&maxev=10");
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, 200);
  EXPECT_EQ(poll->body, "GET /api/42?rid=7&maxev=10 ");
  const httplib::Result message = client_->Post("/janus/42/43", "{\"janus\":\"message\"}", "application/json");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->body, "POST /api/42/43 {\"janus\":\"message\"}");
  const httplib::Result create = client_->Post("/janus", "{}", "application/json");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->body, "POST /api {}");

  const std::vector<std::string> log = Log(3);
  ASSERT_GE(log.size(), 3u);
  // Each line is written once its answer has gone out: in any order.
  const std::string all = log[0] + "\n" + log[1] + "\n" + log[2];
  EXPECT_NE(all.find("GET /janus/<session> 200 "), std::string::npos) << all;
  EXPECT_NE(all.find("POST /janus/<session>/<handle> 200 "), std::string::npos) << all;
  EXPECT_NE(all.find("POST /janus 200 "), std::string::npos) << all;
  EXPECT_EQ(all.find('?'), std::string::npos) << all;
}

TEST_F(WebServerTest, AMediaServerThatIsDownIsABadGatewayWithItsCause) {
  // Port 9 on loopback: nothing listens (the discard service is not run).
  StartServer("http://127.0.0.1:9/janus");
  const httplib::Result result = client_->Post("/janus", "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 502);
  EXPECT_NE(result->body.find("127.0.0.1:9 is not reachable"), std::string::npos) << result->body;
}

// The command: a file that is missing stops it at once with its reason; a
// running server ends cleanly on SIGTERM.
TEST(VexaWeb, MissingFilesStopTheStartWithTheirCause) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{"--janus-js", "/nonexistent/janus.js"}, 1, "cannot read /nonexistent/janus.js: No such file"},
      {{"--adapter-js", "/nonexistent/a.js"}, 1, "libjs-webrtc-adapter"},
      {{"--page", "/nonexistent"}, 1, "/nonexistent/index.html: No such file"},
      {{"--listen", "127.0.0.1"}, 2, "--listen"},
      {{"--janus", "https://x/janus"}, 2, "--janus"},
  };
  // A port in use (by a server of the same library) is refused, not shared.
  httplib::Server holder;
  const int taken = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({{"--listen", "127.0.0.1:" + std::to_string(taken)}, 1, "Address already in use"});
  for (const Case& c : all) {
    std::vector<std::string> args = c.args;
    if (c.args.front() != "--listen") args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    LaunchedChild child;
    ASSERT_TRUE(child.Start(VEXA_WEB_PATH, args, LaunchedChild::kCollectOutput));
    ASSERT_TRUE(child.WaitForExit(kWaitBound));
    EXPECT_EQ(child.exit_code(), c.exit_code) << c.message;
    EXPECT_NE(child.standard_error().find(c.message), std::string::npos) << child.standard_error();
  }
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

TEST(VexaWeb, EndsCleanlyOnASignal) {
  // A free port, picked by binding a socket of our own and closing it (an
  // httplib::Server would keep its socket, which shares the port).
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  LaunchedChild child;
  ASSERT_TRUE(child.Start(VEXA_WEB_PATH, {"--listen", "127.0.0.1:" + std::to_string(port)},
                          LaunchedChild::kCollectOutput));
  // Wait until it answers, then ask once more with a query that must not be logged.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  const auto until = std::chrono::steady_clock::now() + kWaitBound;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < until) {
    answered = static_cast<bool>(client.Get("/viewer.css"));
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(answered) << "vexa-web did not answer on port " << port;
  httplib::Client asking("127.0.0.1", port);
  const httplib::Result page = asking.Get("/?room=r&pin=1234");
  if (!page) {
    child.Kill();
    ASSERT_TRUE(child.WaitForExit(kWaitBound));
    FAIL() << httplib::to_string(page.error()) << "; vexa-web said:\n"
           << child.standard_output() << child.standard_error();
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGTERM), 0);
  ASSERT_TRUE(child.WaitForExit(kWaitBound));
  EXPECT_EQ(child.exit_code(), 0) << child.standard_error();
  const std::string& out = child.standard_output();
  EXPECT_NE(out.find("stopping (SIGTERM)"), std::string::npos) << out;
  EXPECT_NE(out.find("vexa-web: stopped"), std::string::npos) << out;
  EXPECT_NE(out.find("GET / 200"), std::string::npos) << out;
  EXPECT_EQ(out.find("1234"), std::string::npos) << out;
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
