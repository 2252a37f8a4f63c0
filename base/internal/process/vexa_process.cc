// The launch flow shared by every platform: command-line text, one attempt,
// one retry with the short folder name, and their log lines.
#include "base/internal/process/vexa_process.h"

#include "base/internal/logging/vexa_logging.h"
#include "base/internal/process/vexa_process_command_line.h"
#include "base/internal/process/vexa_process_launch.h"

namespace talvor {
namespace vexa {

VexaProcess* VexaProcess::CreateVexaProcess(const char* path,
                                            const char* const* args) {
  return CreateVexaProcess(path, args, VexaProcessOutput(), nullptr, nullptr);
}

VexaProcess* VexaProcess::CreateVexaProcess(const char* path, const char* const* args,
                                            const VexaProcessOutput& output,
                                            std::unique_ptr<VexaOutputPipe>* pipe,
                                            std::string* error) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaProcess::CreateVexaProcess", "path {}",
                 path != nullptr ? path : "");
  if (output.mode == VexaProcessOutput::Mode::kPipe && pipe == nullptr) {
    if (error != nullptr) *error = "no place for the output pipe's read end";
    return nullptr;
  }
  std::string command_line = BuildVexaCommandLine(path, args);
  if (command_line.empty()) {
    VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess", "cmd {}",
                   command_line.c_str());
    if (error != nullptr) *error = "empty command line";
    return nullptr;
  }

  uint32_t error_code = 0;
  std::string reason;
  if (VexaProcess* process =
          LaunchVexaProcess(command_line, output, pipe, &error_code, &reason)) {
    return process;
  }
  VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess",
                 "CreateProcessA {}", error_code);

  // An installation path may only be reachable by its short folder name. The
  // second attempt is made even when the text did not change.
  command_line = ShortenProgramFilesFolder(command_line);
  if (VexaProcess* process =
          LaunchVexaProcess(command_line, output, pipe, &error_code, &reason)) {
    return process;
  }
  VEXA_LOG_ERROR("talvor::vexa::VexaProcess::CreateVexaProcess",
                 "CreateProcessA {}", error_code);
  if (error != nullptr) *error = reason;
  return nullptr;
}

}  // namespace vexa
}  // namespace talvor
