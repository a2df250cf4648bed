/*
 * Checks how log lines are formatted and how they are captured. The first test formats a table of
 * strings directly, and the second logs through the variadic calls while a capture is alive and
 * reads the entries back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "OSLog.h"

TEST(OSLog, FormatsTypedArgumentsAndDropsPrivacyMarkers) {
  struct Case {
    const char* format;
    std::vector<OSLogArgument> arguments;
    const char* expected;
  };
  // A marker such as {public} leaves no trace in the output, a conversion without an argument
  // becomes <missing>, and an unfinished one is copied as it stands. Widths and precision hold:
  // %5.1f of 3.14159 gives two spaces and 3.1.
  const Case cases[] = {
      {"Fan helper starting; pid=%{public}d euid=%{public}u", {std::int64_t(42), std::uint64_t(0)},
       "Fan helper starting; pid=42 euid=0"},
      {"Fan helper cannot open AppleSMC: %{public}s", {std::string("no device")},
       "Fan helper cannot open AppleSMC: no device"},
      {"key=%@ kernel=0x%08x firmware=0x%02x size=%d%%", {std::string("FNum"), std::uint64_t(5), std::uint64_t(0x84), std::int64_t(80)},
       "key=FNum kernel=0x00000005 firmware=0x84 size=80%"},
      {"%{private}s and %s", {std::string("a")}, "a and <missing>"},
      {"%ld %5.1f|%-4s|", {std::int64_t(-7), 3.14159, std::string("ab")}, "-7   3.1|ab  |"},
      {"no conversions %{public", {}, "no conversions %{public"},
  };
  for (const auto& c : cases) EXPECT_EQ(OSLogFormat(c.format, c.arguments), c.expected) << c.format;
}

TEST(OSLog, CaptureKeepsLinesWithTheirLevelSubsystemAndCategory) {
  const OSLog log("com.quillmere.Ventora", "FanControl");
  OSLogCapture capture;
  os_log(log, "Fan helper starting; pid=%{public}d euid=%{public}u", 7, 0u);
  os_log_error(log, "Fan command failed: %{public}s", std::string("转速或风扇设置无效。"));
  const auto entries = capture.entries();
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, OSLogType::defaultLevel);
  EXPECT_EQ(entries[0].message, "Fan helper starting; pid=7 euid=0");
  EXPECT_EQ(entries[1].type, OSLogType::error);
  EXPECT_EQ(entries[1].message, "Fan command failed: 转速或风扇设置无效。");
  EXPECT_EQ(entries[1].subsystem, "com.quillmere.Ventora");
  EXPECT_EQ(entries[1].category, "FanControl");
}
