// The parts of process control shared by every platform: the published
// CreateVexaProcess flow over the platform's launch step, the shorter
// LaunchProcess forms over the platform's full one, and DestroyVexaProcess
// over the Terminate of the object.
#include "base/internal/process/vexa_process.h"

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/logging/vexa_system_error.h"
#include "base/internal/process/vexa_process_command_line.h"
#include "base/internal/process/vexa_process_launch.h"
#include "base/internal/process/vexa_process_launcher.h"

namespace talvor {
namespace vexa {

// Routes each launch request to the platform's launch code and keeps no state between calls.
// CreateVexaProcess flattens path and arguments into one unquoted text for LaunchVexaCommandLine,
// while the shorter LaunchProcess forms keep the arguments separate and fill in defaults for the
// six-argument form. DestroyVexaProcess goes through the virtual Terminate, so the platform class
// decides how a process ends.
std::string LaunchError::text() const { return SystemErrorText(code); }

VexaProcess* VexaProcess::CreateVexaProcess(const char* path,
                                            const char* const* args) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::CreateVexaProcess", "path {}",
                 path != nullptr ? path : "");
  const std::string command_line = BuildVexaCommandLine(path, args);
  // Only a wholly empty text stops here, such as a null path with null arguments; an empty path
  // with one empty argument gives a single blank and goes on.
  if (command_line.empty()) {
    VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess", "cmd {}",
                   command_line.c_str());
    return nullptr;
  }
  return LaunchVexaCommandLine(command_line);
}

std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           LaunchError* error) {
  return LaunchProcess(program, arguments, VexaProcessOutput(), nullptr, nullptr, error);
}

std::unique_ptr<VexaProcess> LaunchProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const VexaProcessOutput& output,
                                           std::unique_ptr<VexaOutputPipe>* pipe,
                                           LaunchError* error) {
  // The null error pipe makes both streams share the one pipe in kPipe mode.
  return LaunchProcess(program, arguments, output, pipe, nullptr, error);
}

void VexaProcess::DestroyVexaProcess(VexaProcess* process, bool terminate) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::DestroyVexaProcess", "terminate {}",
                 terminate);
  // The null test lets a caller pass on the result of a failed CreateVexaProcess unchecked.
  if (terminate && process != nullptr) process->Terminate();
}

}  // namespace vexa
}  // namespace talvor
