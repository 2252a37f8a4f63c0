// The operating system's own words for an error code, so that a failure
// keeps its cause up to the message a user reads.
#ifndef BASE_INTERNAL_LOGGING_VEXA_SYSTEM_ERROR_H_
#define BASE_INTERNAL_LOGGING_VEXA_SYSTEM_ERROR_H_

#include <string>

namespace talvor {
namespace vexa {

// The calling thread's last system error: errno on POSIX systems,
// GetLastError on Windows.
[[nodiscard]] int LastSystemError();

// The system's text for `code` (strerror on POSIX systems, FormatMessage on
// Windows), without a trailing line break. Never empty: an unknown code
// gives "error <code>".
[[nodiscard]] std::string SystemErrorText(int code);

// ": " and SystemErrorText(code), or nothing for 0 (no system error known):
// appended to a text that names the failed step.
[[nodiscard]] std::string SystemErrorSuffix(int code);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_LOGGING_VEXA_SYSTEM_ERROR_H_
