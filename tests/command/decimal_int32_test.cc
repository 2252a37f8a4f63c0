// Decimal reading of numeric option values, including the 32-bit clamping.
#include "base/internal/command/decimal_int32.h"

#include <gtest/gtest.h>

namespace talvor {
namespace vexa {
namespace test {
namespace {

// Leading blanks are skipped, then at most one sign is taken, then digits up to the first other
// character. So "12 34" gives 12, while "- 5" gives 0 because no digit directly follows the sign.
// Text without a number also gives 0, which a caller cannot tell from a real "0". Values outside
// 32 bits stop at the nearer limit: 4294967296 gives 2147483647 instead of wrapping to 0.
TEST(ParseDecimalInt32Test, ReadsLikeOptionValuesAreRead) {
  const struct {
    const char* text;
    int32_t expected;
  } kCases[] = {
      {"", 0},
      {"x", 0},
      {"+", 0},
      {"-", 0},
      {"+-4", 0},
      {"0", 0},
      {"3", 3},
      {"04", 4},
      {" 4", 4},
      {"\t-12", -12},
      {"\n\v\f\r +7", 7},
      {"4x", 4},
      {"12 34", 12},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-2147483647", -2147483647},
      {"4294967296", 2147483647},
      {"99999999999999999999999999999999999999999999999999", 2147483647},
      {"-99999999999999999999999999999999999999999999999999", INT32_MIN},
      {"00000000000000000000000000000000000000000000000042", 42},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseDecimalInt32(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
