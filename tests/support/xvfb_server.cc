// A test's own Xvfb.
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace talvor {
namespace vexa {
namespace test {
namespace {

constexpr std::chrono::seconds kStartLimit{10};
// Xvfb ends within milliseconds of SIGTERM; a loaded machine gets more.
constexpr std::chrono::seconds kStopLimit{5};
constexpr int kTries = 30;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string LockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
std::string SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

}  // namespace

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start(int width, int height, const std::vector<std::string>& extra_args,
                       std::string* error) {
  // Numbers from 300 up, spread by process id so that test programs running
  // at the same time rarely try the same ones.
  const int first = 300 + static_cast<int>(getpid() % 400) * 4;
  std::string last_output;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int number = first + attempt;
    const std::string socket = SocketPath(number);
    if (Exists(LockPath(number)) || Exists(socket)) continue;
    const std::string name = ":" + std::to_string(number);
    std::vector<std::string> args = {name, "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto process = std::make_unique<LaunchedChild>();
    if (!process->Start("/usr/bin/Xvfb", args, LaunchedChild::kCollectOutput)) {
      *error = "could not start /usr/bin/Xvfb (is the xvfb package installed?)";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (process->WaitForExit(std::chrono::milliseconds(0))) break;  // lost a race for the number
      if (Exists(socket)) {
        if (Display* display = XOpenDisplay(name.c_str())) {
          XCloseDisplay(display);
          process_ = std::move(process);
          number_ = number;
          display_name_ = name;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (process->running()) {
      process->Kill();
      (void)process->WaitForExit(std::chrono::seconds(5));
      *error = "Xvfb " + name + " did not take connections within 10 s";
      return false;
    }
    last_output = process->standard_error();
  }
  *error = "no free X display number for Xvfb; last output: " + last_output;
  return false;
}

void XvfbServer::Stop() {
  if (process_ == nullptr) return;
  // The child is not reaped before WaitForExit sees its end, so its pid
  // still names it here.
  if (process_->running() && ::kill(static_cast<pid_t>(process_->pid()), SIGTERM) == 0 &&
      process_->WaitForExit(kStopLimit)) {
    process_.reset();
    return;
  }
  Kill();
}

void XvfbServer::Kill() {
  if (process_ == nullptr) return;
  const int64_t pid = process_->pid();
  if (process_->running()) {
    process_->Kill();
    (void)process_->WaitForExit(kStopLimit);
  }
  if (!process_->running()) RemoveLeftovers(pid);
  process_.reset();
}

void XvfbServer::RemoveLeftovers(int64_t pid) {
  // The lock file holds the server's pid as text; a file naming another
  // process belongs to a server that took the number since.
  std::ifstream lock(LockPath(number_));
  long long owner = 0;
  if (!(lock >> owner) || owner != pid) return;
  lock.close();
  (void)unlink(SocketPath(number_).c_str());
  (void)unlink(LockPath(number_).c_str());
}

bool FillRootRectangle(const std::string& display_name, int x, int y, int width, int height,
                       unsigned long rgb) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetForeground(display, gc, rgb);
  XFillRectangle(display, root, gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout, std::string* output) {
  LaunchedChild child;
  if (!child.Start(program, args, LaunchedChild::kCollectOutput)) return -1;
  if (!child.WaitForExit(timeout)) {
    child.Kill();
    (void)child.WaitForExit(std::chrono::seconds(5));
    if (output != nullptr) *output = "timed out";
    return -1;
  }
  if (output != nullptr) *output = child.standard_output() + child.standard_error();
  return child.exit_code() > 128 ? -1 : child.exit_code();
}

}  // namespace test
}  // namespace vexa
}  // namespace talvor
