/*
 * Works out which application bundle the running code belongs to and derives signing requirements
 * for that application, its helper and the running code itself. The bundle path comes first, and
 * the helper and property list are then found at fixed places below it. The overloads without a
 * path use the running program's own bundle. Failures end as an empty path, none or false, so
 * callers have to treat those as "unknown".
 */
#include "ZQFanHelperIdentity.h"

#include "SecCode.h"
#include "SecDigest.h"
#include "SecRequirement.h"
#include "SecStaticCode.h"
#include "ZQBundle.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"
#include "ZQSignedApplication.h"

namespace fs = std::filesystem;

namespace {
const fs::path helperPath = fs::path("Contents/MacOS") / std::string(ZQFanHelperIdentity::executable);
const fs::path plistPath = fs::path("Contents/Library/LaunchDaemons") / std::string(ZQFanHelperIdentity::plist);
}  // namespace

fs::path ZQFanHelperIdentity::applicationURL(const fs::path& executable) {
  if (executable.empty()) return {};
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(executable, error);
  if (error) return {};
  // Climbs from the executable to its bundle: /Applications/Fan.app/Contents/MacOS/Fan goes to
  // MacOS, then Contents, then Fan.app. The result is right only for an executable exactly that
  // deep.
  for (int level = 0; level < 3; ++level) resolved = resolved.parent_path();
  return resolved;
}

fs::path ZQFanHelperIdentity::applicationURL() {
  try {
    const fs::path executable = ZQPlatform::executablePath();
    if (!executable.empty()) return applicationURL(executable);
    // Used only when the platform gives no executable path.
    const auto& bundle = ZQBundle::main();
    return bundle ? bundle->bundlePath() : fs::path();
  } catch (...) {
    return {};
  }
}

std::optional<std::string> ZQFanHelperIdentity::serverRequirement(const fs::path& application) {
  if (application.empty()) return std::nullopt;
  return ZQSignedApplication::requirement(application / helperPath);
}

std::optional<std::string> ZQFanHelperIdentity::serverRequirement() { return serverRequirement(applicationURL()); }

bool ZQFanHelperIdentity::supportsControlService() {
  try {
    const auto code = SecCodeCopySelf();
    // Asks for a certificate chain that ends at Apple's root, so an ad-hoc signed build gives
    // false.
    const auto anchor = SecRequirementCreateWithString("anchor apple generic");
    return code && anchor && SecStaticCodeCheckValidity(*code, &*anchor) == SecStatus::success;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> ZQFanHelperIdentity::registrationBuild(const fs::path& application) {
  try {
    if (application.empty()) return std::nullopt;
    const auto applicationRequirement = ZQSignedApplication::requirement(application);
    if (!applicationRequirement) return std::nullopt;
    const auto helperRequirement = serverRequirement(application);
    if (!helperRequirement) return std::nullopt;
    const auto plistBytes = ZQReadFile(application / plistPath);
    if (!plistBytes) return std::nullopt;
    // The text changes when the application moves, when either requirement changes or when a byte
    // of the property list does, so comparing two of them shows whether a registration is out of
    // date.
    return application.string() + "|" + *applicationRequirement + "|" + *helperRequirement + "|" +
           ZQHexString(ZQSHA256(*plistBytes));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> ZQFanHelperIdentity::registrationBuild() { return registrationBuild(applicationURL()); }

std::optional<std::string> ZQFanHelperIdentity::requirement() {
  try {
    const auto code = SecCodeCopySelf();
    const auto information = code ? SecCodeCopySigningInformation(*code) : std::nullopt;
    if (!information || information->unique.empty()) return std::nullopt;
    // The hash names this exact code, so a rebuilt program does not meet the requirement.
    return SecRequirementTextForCDHash(information->unique);
  } catch (...) {
    return std::nullopt;
  }
}
