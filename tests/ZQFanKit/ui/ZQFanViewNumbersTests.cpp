/*
 * Checks the number helpers behind the fan views: fixed() writes a point and settles exact ties to
 * the even digit even under a comma locale, while the integer conversions round halves away from
 * zero or cut the fraction, and give no value where std::int64_t has none.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "ZQFanViewNumbers.h"

namespace {

TEST(ZQFanViewNumbers, FixedRoundsLikeTheCLocaleWhateverTheProcessLocale) {
  // A German process locale must not turn the point into a comma.
  const char* before = std::setlocale(LC_ALL, nullptr);
  // A later setlocale may overwrite the text behind the returned pointer, so the name is copied
  // before the locale changes.
  const std::string saved = before ? before : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  struct Case { double value; int digits; const char* text; };
  // These values are exact in binary, so they are true ties: 45.25 goes to 45.2 and 2.5 to 2, but
  // 1.5 to 2.
  for (const Case& c : {Case{45.25, 1, "45.2"}, Case{0.5, 0, "0"}, Case{2.5, 0, "2"}, Case{1.5, 0, "2"},
                        Case{-0.04, 1, "-0.0"}, Case{1234.5, 0, "1234"}, Case{52.25, 1, "52.2"},
                        Case{std::nan(""), 1, "nan"}, Case{-double(INFINITY), 0, "-inf"}}) {
    EXPECT_EQ(ZQFanViewNumbers::fixed(c.value, c.digits), c.text) << c.value;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ZQFanViewNumbers, IntegerConversionsRefuseWhatHasNoInteger) {
  EXPECT_EQ(ZQFanViewNumbers::rounded(1234.5), 1235);
  EXPECT_EQ(ZQFanViewNumbers::rounded(-2.5), -3);
  EXPECT_EQ(ZQFanViewNumbers::truncated(99.9), 99);
  EXPECT_EQ(ZQFanViewNumbers::truncated(-0.5), 0);
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 1e19, -1e19, 9223372036854775808.0}) {
    EXPECT_FALSE(ZQFanViewNumbers::rounded(bad).has_value()) << bad;
    EXPECT_FALSE(ZQFanViewNumbers::truncated(bad).has_value()) << bad;
  }
  // The lower limit, -2^63, is itself an std::int64_t and converts; 2^63, in the list above, is
  // one past the largest and is refused.
  EXPECT_EQ(ZQFanViewNumbers::truncated(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
