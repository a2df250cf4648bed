#include "ZQPlatformPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// An environment path counts only when it is absolute, as the XDG rules require.
const char* absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value && value[0] == '/') ? value : nullptr;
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

fs::path executablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

}  // namespace ZQPlatform
