// Keeps the process-wide default logger alive through process exit.
#include "base/internal/logging/vexa_logging.h"

#include <memory>

namespace talvor {
namespace vexa {
namespace logging {

spdlog::logger* DefaultLogger() {
  // The extra shared owner is never released, so the logger and its sink
  // outlive the library's registry. The pointers are trivially destructible
  // and stay valid while other threads log during exit. The owner is held in
  // a static of its own so that leak checkers see it as reachable, not lost.
  static spdlog::logger* const logger = [] {
    static std::shared_ptr<spdlog::logger>* const owner =
        new std::shared_ptr<spdlog::logger>(spdlog::default_logger());
    return owner->get();
  }();
  return logger;
}

}  // namespace logging
}  // namespace vexa
}  // namespace talvor
