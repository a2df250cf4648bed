#include "ZQFanViewNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ZQFanViewNumbers {

std::string fixed(double value, int fractionDigits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // 309 integer digits, a sign, a point and nine decimals fit.
  char buffer[330];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    std::clamp(fractionDigits, 0, 9));
  return std::string(buffer, result.ptr);
}

QString fixedText(double value, int fractionDigits) {
  return QString::fromStdString(fixed(value, fractionDigits));
}

namespace {

std::optional<std::int64_t> integral(double whole) {
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(whole) || whole >= limit || whole < -limit) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<std::int64_t> rounded(double value) { return integral(std::round(value)); }
std::optional<std::int64_t> truncated(double value) { return integral(std::trunc(value)); }

}  // namespace ZQFanViewNumbers
