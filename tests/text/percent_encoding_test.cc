// Percent-encoding: which bytes each set keeps, and the form of the others.
#include "base/internal/text/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor {
namespace vexa {
namespace test {
namespace {

TEST(PercentEncodingTest, KeepsItsSetAndEncodesEveryOtherByte) {
  struct Case {
    std::string text;
    PercentKept kept;
    std::string encoded;
  };
  const Case cases[] = {
      {"", PercentKept::kUnreserved, ""},
      {"AZaz09-._~", PercentKept::kUnreserved, "AZaz09-._~"},
      {"a b&c=d/e?f#g", PercentKept::kUnreserved, "a%20b%26c%3Dd%2Fe%3Ff%23g"},
      {"100%", PercentKept::kUnreserved, "100%25"},
      {"r\xc3\xa9union", PercentKept::kUnreserved, "r%C3%A9union"},
      {std::string("\x00\x1f\x7f\xff", 4), PercentKept::kUnreserved, "%00%1F%7F%FF"},
      {"", PercentKept::kPrintable, ""},
      {"/janus/a&b=c?d", PercentKept::kPrintable, "/janus/a&b=c?d"},
      {"a b", PercentKept::kPrintable, "a%20b"},
      {"50%", PercentKept::kPrintable, "50%25"},
      {"line\r\nforged", PercentKept::kPrintable, "line%0D%0Aforged"},
      {std::string("\x00\x7f\x80", 3), PercentKept::kPrintable, "%00%7F%80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncoded(c.text, c.kept), c.encoded) << c.text;
  }
}

}  // namespace
}  // namespace test
}  // namespace vexa
}  // namespace talvor
