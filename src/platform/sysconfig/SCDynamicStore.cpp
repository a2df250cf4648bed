/*
 * Answers with one uid, from the override file when it passes the ownership and mode test, and
 * from logind otherwise. Once a source is chosen, its failures give 0 and the other is not tried.
 * A file that fails the test is passed over, so logind decides.
 */
#include "SCDynamicStore.h"

#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace {

uid_t overriddenUser(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  uid_t uid = 0;
  const auto [rest, error] = std::from_chars(text.data(), text.data() + end, uid);
  // "501\n" gives 501; "501 x" stops before the end and gives 0.
  return (error == std::errc() && rest == text.data() + end && end > 0) ? uid : 0;
}

uid_t logindUser() {
  char* session = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &session, &uid) < 0 || !session) return 0;
  char* sessionClass = nullptr;
  const bool isUser = sd_session_get_class(session, &sessionClass) >= 0 && sessionClass &&
                      std::string(sessionClass) == "user";
  // sd-login hands both strings to the caller; free() accepts null.
  std::free(sessionClass);
  std::free(session);
  return isUser ? uid : 0;
}

}  // namespace

std::filesystem::path SCDynamicStoreConsoleUserOverridePath() {
  return ZQPlatform::configDirectory() / "console-user";
}

uid_t SCDynamicStoreCopyConsoleUser() {
  const auto path = SCDynamicStoreConsoleUserOverridePath();
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    const bool guarded = S_ISREG(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
                         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (guarded) {
      const auto text = ZQReadFile(path, 64);
      return text ? overriddenUser(*text) : 0;
    }
  }
  return logindUser();
}
