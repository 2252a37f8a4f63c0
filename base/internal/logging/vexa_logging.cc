// Keeps the process-wide default logger alive through process exit.
#include "base/internal/logging/vexa_logging.h"

#include <memory>

namespace talvor {
namespace vexa {
namespace logging {

spdlog::logger* DefaultLogger() {
  // The extra shared owner is never released, so the logger and its sink
  // outlive the library's registry. The pointer itself is trivially
  // destructible and stays valid while other threads log during exit.
  static spdlog::logger* const logger =
      (new std::shared_ptr<spdlog::logger>(spdlog::default_logger()))->get();
  return logger;
}

}  // namespace logging
}  // namespace vexa
}  // namespace talvor
