/*
 * Turns a launch daemon's property list inside an application bundle into a checked job, and
 * judges whether a program may run as root. Loading goes from the plist's name to its path and
 * then its content, and stops at the first broken rule. The ownership rule is separate: load does
 * not apply it, so code that starts a program has to ask for it.
 */
#include "ZQLaunchdJob.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "ZQBundle.h"

namespace fs = std::filesystem;

// '/' is not an allowed character, so a valid name stays a single path component:
// "com.example.fan" passes, "../fan" fails at its leading '.' and "a/b" at the '/'.
bool ZQLaunchdIsValidName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

fs::path ZQLaunchdPlistPath(const fs::path& bundle, std::string_view plistName) {
  if (!ZQLaunchdIsValidName(plistName)) return {};
  return bundle / "Contents/Library/LaunchDaemons" / std::string(plistName);
}

ZQExpected<ZQLaunchdJob, ZQLaunchdJobError> ZQLaunchdJob::load(const fs::path& bundle, std::string_view plistName) {
  const fs::path plist = ZQLaunchdPlistPath(bundle, plistName);
  std::error_code fsError;
  if (plist.empty() || !fs::is_regular_file(plist, fsError))
    return ZQUnexpected{ZQLaunchdJobError{ZQLaunchdJobError::Kind::notFound,
                                          "The launch daemon property list was not found in the application bundle."}};
  const auto fail = [&](const std::string& why) {
    return ZQUnexpected{ZQLaunchdJobError{ZQLaunchdJobError::Kind::invalid,
                                          "Invalid launch daemon property list " + std::string(plistName) + ": " + why}};
  };
  const auto content = ZQReadPropertyList(plist);
  if (!content || !content->is_object()) return fail("not a dictionary");

  ZQLaunchdJob job;
  // Links are resolved here and in the program's path alike, or the prefix comparison below could
  // fail for a program that is inside.
  job.bundle = fs::canonical(bundle, fsError);
  if (fsError) return fail("the bundle cannot be resolved");
  job.plistName = plistName;
  const auto string = [&](const char* key) -> std::string {
    const auto it = content->find(key);
    return (it != content->end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  job.label = string("Label");
  if (!ZQLaunchdIsValidName(job.label)) return fail("\"Label\" is missing or not a valid name");

  const fs::path relative = string("BundleProgram");
  if (relative.empty() || relative.is_absolute()) return fail("\"BundleProgram\" must be a path inside the bundle");
  job.program = fs::canonical(job.bundle / relative, fsError);
  // Whole components are compared, so the entire bundle path must begin the program's path. With
  // the bundle /Apps/Fan.app, "../Fan.app2/x" resolves to /Apps/Fan.app2/x, differs at the last
  // bundle component and is refused; "." resolves to the bundle itself and is refused too.
  const auto [bundleEnd, programIt] = std::mismatch(job.bundle.begin(), job.bundle.end(), job.program.begin(), job.program.end());
  if (fsError || bundleEnd != job.bundle.end() || job.program == job.bundle)
    return fail("\"BundleProgram\" does not name a file inside the bundle");

  const auto services = content->find("MachServices");
  if (services == content->end() || !services->is_object() || services->empty())
    return fail("\"MachServices\" must list at least one service");
  for (const auto& [name, value] : services->items()) {
    if (!ZQLaunchdIsValidName(name) || value != true) return fail("invalid Mach service \"" + name + "\"");
    job.machServices.push_back(name);
  }
  for (const auto& [key, target] : {std::pair{"ThrottleInterval", &job.throttleInterval}, std::pair{"ExitTimeOut", &job.exitTimeout}}) {
    const auto it = content->find(key);
    if (it == content->end()) continue;
    // Checked as a 64-bit value before it is narrowed to int. Both 0 and 3600 are accepted.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 3600)
      return fail(std::string("\"") + key + "\" must be a whole number of seconds");
    *target = static_cast<int>(it->get<std::int64_t>());
  }
  if (const auto it = content->find("KeepAlive"); it != content->end()) {
    const auto successfulExit = it->is_object() ? it->find("SuccessfulExit") : it->end();
    if (it->is_boolean()) {
      job.keepAliveAfterSuccess = job.keepAliveAfterFailure = it->get<bool>();
    } else if (it->is_object() && it->size() == 1 && successfulExit != it->end() && successfulExit->is_boolean()) {
      // The two flags are opposites here: false starts the daemon again after status 1 or a
      // signal, but not after status 0.
      job.keepAliveAfterSuccess = successfulExit->get<bool>();
      job.keepAliveAfterFailure = !job.keepAliveAfterSuccess;
    } else {
      return fail("\"KeepAlive\" must be true, false or a dictionary holding only \"SuccessfulExit\"");
    }
  }
  return job;
}

bool ZQLaunchdJob::endedNormally(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::optional<std::string> ZQLaunchdUnsafeReason(const fs::path& program) {
  if (!program.is_absolute()) return "the program path is not absolute";
  fs::path current;
  for (const fs::path& component : program) {
    // The path grows by one component per round: /opt/zq/fan examines /, /opt, /opt/zq and then
    // the file. lstat sees a link itself, not its target.
    current /= component;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return current.string() + " cannot be examined";
    if (S_ISLNK(info.st_mode)) return current.string() + " is a symbolic link";
    if (info.st_uid != 0) return current.string() + " is not owned by root";
    // Mode 0755 passes; 0775 has the group write bit and is refused.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return current.string() + " is writable by group or others";
    if (current == program && (!S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)))
      return current.string() + " is not an executable file";
  }
  return std::nullopt;
}
