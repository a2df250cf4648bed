/*
 * Checks which folder is chosen for a user's temporary files and that it is private. The order is
 * the runtime folder, then a per-user name in the shared temporary folder, then the same name in
 * the user's cache, and an error if none will do. Each test points the environment variables at a
 * fresh base folder before asking, so the outcome depends on what it has put there.
 */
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
    ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~Environment() {
    fs::remove_all(base);
    ::unsetenv("XDG_CACHE_HOME");
  }
  fs::path base;
  // Must match the name the tested code forms; user 1000 gets "zq-1000".
  std::string name() const { return "zq-" + std::to_string(::geteuid()); }
  // In the shared temporary folder, where anyone may have made the name first.
  fs::path fallback() const { return base / name(); }
  // In the user's own cache folder, where nobody else can.
  fs::path own() const { return base / "cache" / name(); }
};

mode_t modeOf(const fs::path& path) {
  // `lstat` does not follow a symbolic link, so a link shows as a link and not as its target. A
  // missing path gives 0.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}
}  // namespace

TEST(UserTemporaryDirectory, PrefersThePrivateRuntimeFolderAndElseMakesAPrivateOne) {
  Environment environment;
  const fs::path runtime = environment.base / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), runtime);

  ::chmod(runtime.c_str(), 0755);  // not private: not used
  // With a umask of 0 no permission bits are masked off, so 0700 can only come from the tested
  // code. The old mask is put back before the checks.
  const mode_t saved = ::umask(0);
  const fs::path chosen = ZQPlatform::userTemporaryDirectory();
  ::umask(saved);
  EXPECT_EQ(chosen, environment.fallback());
  EXPECT_EQ(modeOf(chosen) & 07777, 0700u) << "whatever the umask";
  EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), environment.fallback()) << "an existing private folder is reused";
  EXPECT_FALSE(fs::exists(environment.own())) << "the user's own folder is made only when needed";
}

TEST(UserTemporaryDirectory, AFallbackFolderThatIsNotPrivateIsPassedOverForTheUsersOwn) {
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
         // Mode 0700 leaves the owner as the only thing wrong with this folder. Changing the owner
         // takes root, hence `needsRoot`.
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
    // Holds the file type as well as the permissions, so replacing the link or file by a folder
    // would also be noticed.
    const mode_t squatted = modeOf(environment.fallback());
    const mode_t saved = ::umask(0);
    const fs::path chosen = ZQPlatform::userTemporaryDirectory();
    ::umask(saved);
    EXPECT_EQ(chosen, environment.own());
    EXPECT_TRUE(S_ISDIR(modeOf(chosen)));
    EXPECT_EQ(modeOf(chosen) & 07777, 0700u);
    EXPECT_EQ(modeOf(environment.fallback()), squatted) << "what another made is left alone";

    // Every later process of the user meets there, also once the squatter's folder has gone.
    fs::remove(environment.fallback());
    // The shared name is free again, yet the answer stays the same, because the folder made in the
    // cache by the first call is found there.
    EXPECT_EQ(ZQPlatform::userTemporaryDirectory(), environment.own());
    EXPECT_FALSE(fs::exists(fs::symlink_status(environment.fallback())));
  }
}

TEST(UserTemporaryDirectory, NoPrivateFolderToBeHadIsAnError) {
  Environment environment;
  fs::create_directory(environment.fallback());
  ::chmod(environment.fallback().c_str(), 0777);
  // The cache home is a file: nothing can be made in it.
  ::close(::creat((environment.base / "cache").c_str(), 0600));
  EXPECT_THROW(ZQPlatform::userTemporaryDirectory(), std::system_error);

  // The user's own folder, not private, is refused rather than used.
  fs::remove(environment.base / "cache");
  // The fallback is still open to others here, so the cache folder is the last candidate and its
  // 0755 mode decides.
  fs::create_directories(environment.own());
  ::chmod(environment.own().c_str(), 0755);
  EXPECT_THROW(ZQPlatform::userTemporaryDirectory(), std::system_error);
}
