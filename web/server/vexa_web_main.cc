// vexa-web: serves the browser viewer page of shared screens and gives it
// same-origin access to the media server's HTTP API (see web_server.h).
// Logs one line per request (no query strings: a PIN or token may be in
// them); Ctrl-C or SIGTERM stops it after the requests in progress.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "web/server/web_options.h"
#include "web/server/web_server.h"

namespace {

// How long a stop waits for the requests in progress.
constexpr std::chrono::seconds kStopGrace{2};

using talvor::vexa::web::WebOptions;
using talvor::vexa::web::WebServer;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  WebOptions options;
  int exit_code = 0;
  if (!talvor::vexa::web::ParseWebOptions(argc, argv, VEXA_WEB_PAGE_DIR, &options, &exit_code)) {
    return exit_code;
  }

  // SIGINT and SIGTERM are taken by one thread (sigwait) rather than a
  // handler, so that stopping the server runs as ordinary code; every thread
  // started from here on inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A viewer that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  std::mutex output;
  WebServer::LogSink log;
  if (!options.quiet) {
    log = [&output](const std::string& line) {
      std::lock_guard<std::mutex> lock(output);
      std::printf("%s %s\n", UtcNow().c_str(), line.c_str());
      std::fflush(stdout);
    };
  }
  WebServer server(options, log);
  std::string error;
  if (!server.Bind(&error)) {
    std::fprintf(stderr, "vexa-web: %s\n", error.c_str());
    return talvor::vexa::web::kExitStartFailed;
  }
  const bool v6 = options.listen_host.find(':') != std::string::npos;
  const std::string shown_host = v6 ? "[" + options.listen_host + "]" : options.listen_host;
  std::printf("vexa-web: serving http://%s:%d/ (the media server's API %s as /janus); open "
              "http://%s:%d/?room=NAME\n",
              shown_host.c_str(), server.port(), options.janus.c_str(), shown_host.c_str(),
              server.port());
  std::fflush(stdout);

  // Serve runs on a thread of its own; this thread waits for the signal.
  std::mutex served_mutex;
  std::condition_variable served_cv;
  bool served = false;
  std::atomic<bool> stopping{false};
  const pthread_t main_thread = pthread_self();
  std::thread serving([&] {
    server.Serve();
    std::lock_guard<std::mutex> lock(served_mutex);
    served = true;
    served_cv.notify_all();
    // Serving ended without a stop (the listening socket failed): wake the
    // waiting thread.
    if (!stopping) pthread_kill(main_thread, SIGTERM);
  });
  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  stopping = true;
  bool ended_early = false;
  {
    std::lock_guard<std::mutex> lock(served_mutex);
    ended_early = served;
  }
  if (ended_early) {
    serving.join();
    std::fprintf(stderr, "vexa-web: the server stopped listening\n");
    return talvor::vexa::web::kExitStartFailed;
  }
  {
    std::lock_guard<std::mutex> lock(output);
    std::printf("vexa-web: stopping (%s)\n", signal_number == SIGINT ? "Ctrl-C" : "SIGTERM");
    std::fflush(stdout);
  }
  // A stop that comes before the server listens is lost: ask again until
  // Serve has returned. Serve waits for the requests in progress, and a
  // viewer's long poll of the media server lasts up to 30 s: after the
  // grace time the process ends with them still open (their viewers see a
  // closed connection, as with a server that went away).
  const auto grace_end = std::chrono::steady_clock::now() + kStopGrace;
  std::unique_lock<std::mutex> lock(served_mutex);
  while (!served && std::chrono::steady_clock::now() < grace_end) {
    lock.unlock();
    server.Stop();
    lock.lock();
    served_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return served; });
  }
  if (!served) {
    std::printf("vexa-web: stopped (viewers' requests to the media server cut off)\n");
    std::fflush(stdout);
    std::_Exit(talvor::vexa::web::kExitStopped);
  }
  lock.unlock();
  serving.join();
  std::printf("vexa-web: stopped\n");
  return talvor::vexa::web::kExitStopped;
}
