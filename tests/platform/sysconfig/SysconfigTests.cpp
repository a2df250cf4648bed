/*
 * Checks which uid SCDynamicStoreCopyConsoleUser returns when an override file exists under a
 * temporary root. ZQ_PLATFORM_ROOT is set before the path is requested, and the fallback is
 * measured first, with no file present.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "SCDynamicStore.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {
// What logind says on this machine, so the test holds with or without a graphical session.
uid_t logindAnswer(const ZQTest::TemporaryFolder& root) {
  fs::remove(root / "etc/zq/console-user");
  return SCDynamicStoreCopyConsoleUser();
}
}  // namespace

TEST(SCDynamicStore, TheOverrideFileNamesTheConsoleUserWhenItIsGuarded) {
  ZQTest::TemporaryFolder root;
  ::setenv("ZQ_PLATFORM_ROOT", root.path().c_str(), 1);
  fs::create_directories(root / "etc/zq");
  const fs::path file = SCDynamicStoreConsoleUserOverridePath();
  ASSERT_EQ(file, root / "etc/zq/console-user");
  const uid_t fallback = logindAnswer(root);

  // Text must be a whole number that fits: "12x" gives 0, not 12, and "99999999999" exceeds 32
  // bits.
  const std::vector<std::pair<std::string, uid_t>> cases = {
      {"501\n", 501}, {"1000", 1000}, {"0", 0}, {"", 0}, {"abc", 0}, {"-1", 0}, {"12x", 0}, {"99999999999", 0}};
  for (const auto& [text, expected] : cases) {
    std::ofstream(file, std::ios::trunc) << text;
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(SCDynamicStoreCopyConsoleUser(), expected) << text;
  }
  // Same valid text as the first case, so only mode 0666 can cause the fallback.
  std::ofstream(file, std::ios::trunc) << "501";
  ::chmod(file.c_str(), 0666);
  EXPECT_EQ(SCDynamicStoreCopyConsoleUser(), fallback) << "a file anyone could write is ignored";
  ::unsetenv("ZQ_PLATFORM_ROOT");
}
