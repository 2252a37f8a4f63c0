// vexa-share: launches a screen-sharing host, has its engine capture the
// screen, receives the frames over shared memory and reports on them. The
// exit statuses are listed in share_options.h and in --help.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <system_error>

#include <spdlog/spdlog.h>

#include "base/internal/process/vexa_process.h"
#include "capture/window_list.h"
#include "parent/vexa_share/console.h"
#include "parent/vexa_share/share_options.h"
#include "parent/vexa_share/share_run.h"
#include "base/internal/logging/standard_streams.h"

namespace {

// The host next to this program (an installed layout), else the one built
// with it.
std::string DefaultHostPath() {
  std::string self;
  if (talvor::vexa::VexaProcess::GetCurrentModuleFileName(self)) {
    const std::filesystem::path beside =
        std::filesystem::path(self).parent_path() / VEXA_HOST_PROGRAM_NAME;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(beside, ignored)) return beside.string();
  }
  return VEXA_BUILT_HOST_PATH;
}

}  // namespace

int main(int argc, char** argv) {
  namespace parent = talvor::vexa::parent;
  talvor::vexa::UseBinaryStandardStreams();
  parent::ShareOptions options;
  int exit_code = 0;
  if (!parent::ParseShareOptions(argc, argv, DefaultHostPath(), &options, &exit_code)) {
    return exit_code;
  }
  if (options.list_windows) {
    std::vector<talvor::vexa::rtc::WindowInfo> windows;
    std::string error;
    if (!talvor::vexa::rtc::ListWindows(options.display, &windows, &error)) {
      std::fprintf(stderr, "vexa-share: cannot list windows: %s\n", error.c_str());
      return parent::kExitStartFailed;
    }
    // Topmost first, as a person sees them.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
      std::printf("%s %dx%d+%d+%d\n", talvor::vexa::rtc::WindowText(*window).c_str(),
                  window->area.width, window->area.height, window->area.x, window->area.y);
    }
    return parent::kExitCompleted;
  }
  // The parent library's own log lines are for the host's log, not for this
  // command's terminal: every failure reaches the person as a message of the
  // command, with its reason.
  spdlog::set_level(spdlog::level::off);
  parent::Console console(stdout, isatty(STDOUT_FILENO) != 0);
  parent::ShareRun run(options, &console);
  return run.Execute();
}
