// The one log channel of the process: spdlog's process-wide default logger,
// used as the library creates it, with the project's line convention.
//
// Every statement writes "<file>:<line> <qualified function> " followed by its
// own words and values. The qualified function name is passed as a literal so
// that it reads exactly as the log catalogue spells it:
//
//   VEXA_LOG_DEBUG("talvor::vexa::VexaIpc::Listen", "id {}", id_.c_str());
//
// The level is tested before any value is formatted: a statement below the
// logger's level costs one load and one comparison and allocates nothing.
// Texts are passed as pointers to their characters, never as text objects.
#ifndef BASE_INTERNAL_LOGGING_VEXA_LOGGING_H_
#define BASE_INTERNAL_LOGGING_VEXA_LOGGING_H_

#include <spdlog/spdlog.h>

namespace talvor {
namespace vexa {
namespace logging {

// The default logger. It is fetched from the library once and then kept alive
// for the rest of the process: the library's registry is a static object that
// is destroyed at exit, and a thread that logs while main returns must still
// find a working logger. Nothing about the logger is changed.
spdlog::logger* DefaultLogger();

}  // namespace logging
}  // namespace vexa
}  // namespace talvor

#define VEXA_LOG(level, function, format, ...)                                  \
  do {                                                                          \
    ::spdlog::logger* const vexa_logger_ = ::talvor::vexa::logging::DefaultLogger(); \
    if (vexa_logger_->should_log(level)) {                                      \
      vexa_logger_->log(::spdlog::source_loc{}, level, "{}:{} {} " format,      \
                        __FILE__, __LINE__, function, __VA_ARGS__);             \
    }                                                                           \
  } while (0)

#define VEXA_LOG_DEBUG(function, format, ...) \
  VEXA_LOG(::spdlog::level::debug, function, format, __VA_ARGS__)
#define VEXA_LOG_INFO(function, format, ...) \
  VEXA_LOG(::spdlog::level::info, function, format, __VA_ARGS__)
#define VEXA_LOG_ERROR(function, format, ...) \
  VEXA_LOG(::spdlog::level::err, function, format, __VA_ARGS__)

#endif  // BASE_INTERNAL_LOGGING_VEXA_LOGGING_H_
