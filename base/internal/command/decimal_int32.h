// Reading a decimal integer option value ("valueType", "pid") into 32 bits.
#ifndef BASE_INTERNAL_COMMAND_DECIMAL_INT32_H_
#define BASE_INTERNAL_COMMAND_DECIMAL_INT32_H_

#include <cstdint>
#include <string>

namespace talvor {
namespace vexa {

// Reads a decimal integer the way option values are read: leading white space
// (blank, \t, \n, \v, \f, \r) is skipped, then one optional '+' or '-', then
// digits up to the first character that is not a digit. A text without digits
// gives 0. A value outside the 32-bit range gives 2147483647 or -2147483648,
// however many digits follow. Never fails.
[[nodiscard]] int32_t ParseDecimalInt32(const std::string& text);

}  // namespace vexa
}  // namespace talvor

#endif  // BASE_INTERNAL_COMMAND_DECIMAL_INT32_H_
