#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>

#include <filesystem>
#include <functional>

#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {
struct Environment {
  Environment() {
    char pattern[] = "/tmp/zq-tmpdir-XXXXXX";
    base = ::mkdtemp(pattern);
    ::setenv("TMPDIR", base.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~Environment() { fs::remove_all(base); }
  fs::path base;
  fs::path fallback() const { return base / ("zq-" + std::to_string(::geteuid())); }
};
}  // namespace

TEST(UserTemporaryDirectory, PrefersThePrivateRuntimeFolderAndElseMakesAPrivateOne) {
  Environment environment;
  const fs::path runtime = environment.base / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), runtime);

  ::chmod(runtime.c_str(), 0755);  // not private: not used
  EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), environment.fallback());
  struct stat info {};
  ASSERT_EQ(::lstat(environment.fallback().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), environment.fallback()) << "an existing private folder is reused";
}

TEST(UserTemporaryDirectory, RefusesAFallbackFolderThatIsNotPrivate) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needsRoot = false;
  };
  const Row rows[] = {
      {"open to others", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0755); }},
      {"a symbolic link", [](const fs::path& p) { fs::create_directory_symlink("/", p); }},
      {"a file", [](const fs::path& p) { ::close(::creat(p.c_str(), 0600)); }},
      {"another user's", [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) continue;
    Environment environment;
    row.make(environment.fallback());
    EXPECT_THROW(ZQPlatform::userTemporaryDirectory(), std::system_error);
  }
}
