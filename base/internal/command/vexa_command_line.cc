// Splitting the argument vector into options and bare arguments.
#include "base/internal/command/vexa_command_line.h"

#include "base/internal/logging/vexa_logging.h"

namespace talvor {
namespace vexa {

void VexaCommandLine::Initialize(int argc, char** argv) {
  VEXA_LOG_DEBUG("talvor::vexa::VexaCommandLine::Initialize", "argc {}", argc);
  if (argc <= 1) return;
  for (int index = 1; index < argc; ++index) {
    VEXA_LOG_DEBUG("talvor::vexa::VexaCommandLine::Initialize", "index {} arg {}",
                   index, argv[index]);
    std::string arg(argv[index]);
    const size_t colon = arg.find(':');
    if (colon == std::string::npos) {
      // The text is moved out here, so the loop must go on before anything reads `arg` again.
      arguments_.push_back(std::move(arg));
      continue;
    }
    // "pid:12:3" is stored as "pid" with "12:3". For "pid:" the start equals the length, which
    // substr accepts and answers with an empty value.
    options_[arg.substr(0, colon)] = arg.substr(colon + 1);
  }
}

std::string VexaCommandLine::GetValue(const std::string& key) const {
  // An option given as "key:" and a missing one look alike to the caller.
  const auto it = options_.find(key);
  return it == options_.end() ? std::string() : it->second;
}

bool VexaCommandLine::HasArgument(const std::string& text) const {
  // A text holding a colon never matches, since Initialize puts those in `options_`.
  for (const std::string& arg : arguments_) {
    if (arg == text) return true;
  }
  return false;
}

}  // namespace vexa
}  // namespace talvor
