#include "ZQPlatformPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// An environment path counts only when it is absolute, as the XDG rules require.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value && value[0] == '/') ? value : nullptr;
}

// A folder only this user can enter: another user who created or swapped it could otherwise squat
// the sockets placed there, or read them.
bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}
}  // namespace

namespace ZQPlatform {

fs::path root() {
  const char* value = absoluteEnv("ZQ_PLATFORM_ROOT");
  return value ? fs::path(value) : fs::path("/");
}

fs::path runDirectory() { return root() / "run/zq"; }
fs::path stateDirectory() { return root() / "var/lib/zq"; }
fs::path configDirectory() { return root() / "etc/zq"; }

fs::path homeDirectory() {
  if (const char* home = absoluteEnv("HOME")) return home;
  passwd entry{};
  passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return "/";
}

fs::path applicationSupportDirectory() {
  if (const char* value = absoluteEnv("XDG_DATA_HOME")) return value;
  return homeDirectory() / ".local/share";
}

fs::path userConfigDirectory() {
  if (const char* value = absoluteEnv("XDG_CONFIG_HOME")) return value;
  return homeDirectory() / ".config";
}

fs::path userTemporaryDirectory() {
  if (const char* runtime = absoluteEnv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(runtime)) return runtime;
  const std::string name = "zq-" + std::to_string(::geteuid());
  const char* cacheHome = absoluteEnv("XDG_CACHE_HOME");
  const fs::path cache = cacheHome ? fs::path(cacheHome) : homeDirectory() / ".cache";
  const fs::path own = cache / name;
  // Nobody else can make a folder in the user's own home, and once made it stays: preferring it
  // keeps a process that starts after a squatter has gone meeting those that started before.
  if (isPrivateFolder(own)) return own;
  const char* base = absoluteEnv("TMPDIR");
  const fs::path shared = fs::path(base ? base : "/tmp") / name;
  if (::mkdir(shared.c_str(), 0700) == 0) ::chmod(shared.c_str(), 0700);  // whatever the umask
  if (isPrivateFolder(shared)) return shared;
  // Made only inside a home that exists: a missing home is no place to create.
  for (const fs::path& folder : {cache, own})
    if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
    else if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
  if (!isPrivateFolder(own))
    throw std::system_error(EACCES, std::generic_category(), own.string() + " is not a private folder of this user");
  return own;
}

fs::path executablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

}  // namespace ZQPlatform
