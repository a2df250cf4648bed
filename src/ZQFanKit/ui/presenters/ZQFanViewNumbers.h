#pragma once
// Numbers as the views show them, without the process locale.
//
// Qt sets the process locale from the environment, so printf would print "52,3" for a German user,
// and QString::number rounds exact ties up ("45.25" to "45.3") where the fixed formats of the views
// round the binary value to nearest, ties to even, as printf does in the C locale. These helpers give
// the C-locale result in every process. Integer conversions refuse what has no integer (NaN,
// infinities, values beyond 64 bits) instead of converting it undefined; callers show "—" then.
// Pure functions; any thread.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace ZQFanViewNumbers {

// `value` with `fractionDigits` digits after the point (0 to 9), as "%.<fractionDigits>f" prints it
// in the C locale; "nan", "inf" and "-inf" for the values that have no digits.
std::string fixed(double value, int fractionDigits);
QString fixedText(double value, int fractionDigits);

// The nearest integer (halves away from zero) or the integer part, as a 64-bit integer; none when
// `value` is not finite or does not fit.
std::optional<std::int64_t> rounded(double value);
std::optional<std::int64_t> truncated(double value);

}  // namespace ZQFanViewNumbers
