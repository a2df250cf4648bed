/*
 * Checks code on disk against its seal and makes those seals; both directions use the same walk,
 * so they agree on which files a bundle's seal covers. A check resolves the path to an executable,
 * compares it with its own seal and, for a main executable, goes on to the bundle's other files
 * and its nested executables; a requirement is consulted last. Signing runs from the inside out,
 * because the main executable's seal records the cdhashes of the nested ones. It holds the
 * finished seals in memory and touches the seal folder only once they have been read back
 * successfully.
 */
#include "SecStaticCode.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "SecSeal.h"
#include "SecVerdict.h"
#include "ZQBundle.h"
#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

// SecSealPath spells the same name itself. The two must agree, or the walk would treat the seals
// as files to be sealed.
constexpr const char* sealFolderName = "_CodeSignature";

// What one check may hash besides the executables: a real bundle's other files together are far
// smaller than one executable.
struct HashBudget {
  // Shared by all the files of one resource check, so many middling files run out of it just as
  // one huge file does.
  std::uint64_t left = SecCodeMaximumExecutableBytes;
  bool exceeded = false;
};

// The SHA-256 of a regular file, never following a symbolic link; none for anything else, and none
// (with the budget marked exceeded) for a file larger than what is left of `budget`.
std::optional<ZQSHA256Digest> hashRegularFile(const fs::path& path, HashBudget* budget = nullptr) {
  // O_NOFOLLOW makes a link at the last path component fail to open, and O_NONBLOCK keeps a FIFO
  // from blocking before the type test refuses it. Size, type and hash all come from this one
  // descriptor, so swapping the path in between cannot mix two files.
  const ZQFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (budget) {
    // Compared before subtracting, so the unsigned remainder cannot wrap. With 10 bytes left, a
    // file of 6 leaves 4, and a following file of 5 is refused without being hashed.
    if (static_cast<std::uint64_t>(info.st_size) > budget->left) {
      budget->exceeded = true;
      return std::nullopt;
    }
    budget->left -= static_cast<std::uint64_t>(info.st_size);
  }
  return ZQSHA256OfDescriptor(fd.get());
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// One execute bit of any class is enough. A link is never executable here, whatever it points to;
// links and plain files in MacOS are sealed as resources instead.
bool isExecutableFile(const fs::directory_entry& entry) {
  std::error_code error;
  const auto status = entry.symlink_status(error);
  return !error && fs::is_regular_file(status) &&
         (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
             fs::perms::none;
}

// Works on the text of the paths alone. `Contents/Resources/a.png` against `Contents` gives
// `Resources/a.png`, the form of the keys in a seal.
std::string relativeName(const fs::path& path, const fs::path& base) {
  return path.lexically_relative(base).generic_string();
}

// Calls `visit(name, path, status)` for every entry of Contents that the main executable's seal
// covers: everything but the seal folder, folders themselves, the main executable and the nested
// executables. Returns the first status other than success that `visit` returns, or `unreadable`
// when the folder cannot be walked.
SecStatus walkSealedFiles(const fs::path& contents, const std::string& mainName,
                          const std::function<bool(const std::string&)>& isNested,
                          const std::function<SecStatus(const std::string&, const fs::path&, fs::file_status)>& visit,
                          SecStatus unreadable) {
  std::error_code error;
  // The default options do not descend through links to folders, so such a link reaches `visit` as
  // a link.
  fs::recursive_directory_iterator it(contents, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = relativeName(it->path(), contents);
    // Matches only directly under Contents; a folder of that name deeper down, such as
    // `Resources/_CodeSignature`, is walked like any other.
    if (name == sealFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status(error);
    // Leaves `error` set, which is how the return below knows that the walk was cut short.
    if (error) break;
    if (fs::is_directory(status) || name == mainName || isNested(name)) continue;
    if (const SecStatus result = visit(name, it->path(), status); result != SecStatus::success) return result;
  }
  return error ? unreadable : SecStatus::success;
}

// One executable against its own seal: structure, signature and the executable's bytes.
SecStatus checkExecutable(const fs::path& executable, bool isMain, SecCodeDirectory& directory) {
  const ZQFileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  // A missing executable, or a link in its place, is reported as modified.
  if (!fd || ::fstat(fd.get(), &info) != 0) return SecStatus::executableModified;
  const SecExecutableVerdict verdict = SecCheckExecutable(fd.get(), info, executable, ::geteuid());
  // Copied even when the verdict is a failure. The recorded path is replaced with the one asked
  // for here.
  if (verdict.directory) {
    directory = *verdict.directory;
    directory.information.executable = executable;
  }
  if (verdict.status != SecStatus::success) return verdict.status;
  // Resources belong in the main executable's seal and nowhere else: a main seal without them
  // gives resourcesNotSealed, a nested seal with them gives malformedSeal.
  if (directory.sealsResources != isMain) return isMain ? SecStatus::resourcesNotSealed : SecStatus::malformedSeal;
  return SecStatus::success;
}

// Everything under the bundle but the main executable against the main executable's seal.
SecStatus checkResources(const fs::path& bundle, const fs::path& mainExecutable, const SecCodeDirectory& directory) {
  const fs::path contents = bundle / "Contents";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(bundle, error))
    if (entry.path().filename() != "Contents") return SecStatus::resourceAdded;
  // An iterator that failed to open equals the end iterator, so the loop above simply does not
  // run; without this test an unreadable bundle would look like one with nothing extra.
  if (error) return SecStatus::resourceModified;

  // Only the seals of the sealed executables may sit in the seal folder.
  if (!fs::is_directory(fs::symlink_status(contents / sealFolderName, error))) return SecStatus::resourceModified;
  std::set<std::string> expectedSeals{mainExecutable.filename().string() + ".seal"};
  for (const auto& [path, cdhash] : directory.nested) expectedSeals.insert(fs::path(path).filename().string() + ".seal");
  // Finds only surplus entries; a seal that is missing is left to the check of its executable.
  for (const auto& entry : fs::directory_iterator(contents / sealFolderName, error))
    if (!expectedSeals.contains(entry.path().filename().string()) || !isRegularFile(entry.path()))
      return SecStatus::resourceAdded;
  if (error) return SecStatus::resourceModified;

  std::set<std::string> seen;
  HashBudget budget;
  const SecStatus walked = walkSealedFiles(
      contents, relativeName(mainExecutable, contents),
      [&](const std::string& name) { return directory.nested.contains(name); },
      [&](const std::string& name, const fs::path& path, fs::file_status status) {
        // A name the seal does not list counts as added. Names of nested executables never get
        // here, because the predicate above makes the walk skip them.
        const auto sealed = directory.resources.find(name);
        if (sealed == directory.resources.end()) return SecStatus::resourceAdded;
        seen.insert(name);
        if (fs::is_symlink(status)) {
          std::error_code linkError;
          const fs::path target = fs::read_symlink(path, linkError);
          // The link's target is compared as text and not followed. A sealed regular file that was
          // replaced by a link fails on the `symlink` flag.
          return !linkError && sealed->second.symlink && sealed->second.value == target.string()
                     ? SecStatus::success
                     : SecStatus::resourceModified;
        }
        const auto digest = hashRegularFile(path, &budget);
        // Has to be tested before the digest, which is also empty in this case and would be
        // reported as resourceModified.
        if (budget.exceeded) return SecStatus::executableTooLarge;
        return !sealed->second.symlink && digest && ZQHexString(*digest) == sealed->second.value
                   ? SecStatus::success
                   : SecStatus::resourceModified;
      },
      SecStatus::resourceModified);
  if (walked != SecStatus::success) return walked;
  // The walk adds only names found in `resources`, so equal sizes mean that no sealed file is
  // missing. With three sealed and two seen, one was removed.
  if (seen.size() != directory.resources.size()) return SecStatus::resourceModified;

  for (const auto& [name, cdhash] : directory.nested) {
    const fs::path path = contents / name;
    // Only names directly in MacOS pass: `MacOS/helper` does, while `Resources/helper` and
    // `MacOS/../helper` do not. This keeps a seal from pointing the check at code elsewhere.
    if (fs::path(name).parent_path() != "MacOS" || path.parent_path() != contents / "MacOS")
      return SecStatus::nestedCodeInvalid;
    SecCodeDirectory nested;
    // Being valid by itself is not enough. A helper signed again has a new nonce, hence a new
    // cdhash, and no longer matches the one the main seal recorded.
    if (checkExecutable(path, false, nested) != SecStatus::success || nested.information.unique != cdhash)
      return SecStatus::nestedCodeInvalid;
  }
  return SecStatus::success;
}

std::string randomHex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return ZQHexString(bytes);
}

// One executable's seal, made but not yet written.
struct MadeSeal {
  fs::path file;
  std::string text;
  // Taken from parsing `text` back, so it is the value a checker computes. For a nested executable
  // it goes into the main executable's seal.
  std::vector<std::uint8_t> cdhash;
};

// Makes the seal of one executable and reads it back as every checker reads it, so that nothing a
// checker would refuse is ever written: sealTooLarge (or malformedSeal) when it would be refused.
SecStatus makeSeal(const fs::path& executable, const std::string& identifier, const SecIdentity* identity,
                   ZQJson resources, ZQJson nested, MadeSeal& made) {
  const auto digest = hashRegularFile(executable);
  if (!digest) return SecStatus::writeFailed;
  ZQJson cd = {{"format", 1},
               {"identifier", identifier},
               {"executable", ZQHexString(*digest)},
               {"signingTime", ZQJSON::date(ZQDate::now())},
               {"nonce", randomHex(16)}};
  // Set before the canonical text is made, so that the signature also covers the signer's key.
  if (identity) cd["signer"] = ZQHexString(identity->publicKey());
  // Null marks a nested executable, whose seal must have neither key. An empty object is
  // different: a main executable with nothing else to seal still records that its resources are
  // sealed.
  if (!resources.is_null()) {
    cd["resources"] = std::move(resources);
    cd["nested"] = std::move(nested);
  }
  try {
    // The signature is made over the compact form, though the file stores the indented one; a
    // checker dumps the parsed code directory again and arrives at this same text.
    const std::string canonical = ZQJSON::dump(cd);
    ZQJson seal = {{"codeDirectory", cd}};
    if (identity) {
      const std::vector<std::uint8_t> signature = identity->sign(canonical);
      seal["signature"] = ZQJSON::bytes(std::span<const std::uint8_t>(signature));
    }
    made.text = ZQJSON::dumpPretty(seal) + "\n";
  } catch (const ZQEncodingError&) {
    return SecStatus::writeFailed;  // a name that is not UTF-8 cannot be sealed
  }
  made.file = SecSealPath(executable);
  SecCodeDirectory readBack;
  // `made.text` is already filled in at this point, so the caller can still report the size of a
  // seal that was refused.
  if (const SecStatus status = SecSealParse(made.text, executable, true, readBack); status != SecStatus::success)
    return status;
  made.cdhash = std::move(readBack.information.unique);
  return SecStatus::success;
}

bool writeSeal(const MadeSeal& seal) { return ZQWriteFileAtomically(seal.file, seal.text, 0644); }

}  // namespace

static_assert(SecSealMaximumSize == 256 * 1024 && SecSealMaximumValues == 16 * 1024,
              "the description of sealTooLarge states the bounds");

// The switch has no default, so compilers that warn about unhandled enumerators point out a status
// without a text. The last return serves values outside the enumeration.
const char* SecStatusDescription(SecStatus status) {
  switch (status) {
    case SecStatus::success: return "valid";
    case SecStatus::notCode: return "not code: no such executable or application bundle";
    case SecStatus::notSigned: return "code object is not signed at all";
    case SecStatus::malformedSeal: return "the seal is malformed";
    case SecStatus::signatureInvalid: return "the seal's signature is invalid";
    case SecStatus::executableModified: return "the executable was modified after signing";
    case SecStatus::resourceModified: return "a sealed file was modified or removed";
    case SecStatus::resourceAdded: return "a file was added that the seal does not cover";
    case SecStatus::resourcesNotSealed: return "the bundle's files are not sealed";
    case SecStatus::nestedCodeInvalid: return "a nested executable is invalid or was re-signed";
    case SecStatus::requirementFailed: return "valid code, but it does not satisfy the requirement";
    case SecStatus::noSuchProcess: return "no such process";
    case SecStatus::executableTooLarge: return "the executable or the bundle is too large to be genuine code";
    case SecStatus::sealTooLarge: return "the seal is too large: over 256 KiB or 16,384 values";
    case SecStatus::writeFailed: return "the seal could not be written";
  }
  return "unknown status";
}

std::optional<SecStaticCode> SecStaticCodeCreateWithPath(const fs::path& path) {
  std::error_code error;
  // Resolves links up front: the checks refuse a link in the executable's place, and the
  // comparison with the bundle's executable below needs the real path. A path that does not exist
  // fails here.
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  SecStaticCode code;
  code.path_ = resolved;
  if (fs::is_directory(resolved, error)) {
    const auto bundle = ZQBundle::at(resolved);
    const auto executable = bundle ? bundle->executablePath() : std::nullopt;
    // A bundle whose main executable is a link or is missing is not code.
    if (!executable || !isRegularFile(*executable)) return std::nullopt;
    code.executable_ = *executable;
    code.bundle_ = bundle->bundlePath();
    code.isMain_ = true;
    return code;
  }
  if (!fs::is_regular_file(resolved, error)) return std::nullopt;
  code.executable_ = resolved;
  if (const auto bundle = ZQBundle::containing(resolved)) {
    code.bundle_ = bundle->bundlePath();
    // An empty optional never equals a path, so in a bundle that names no executable the file is
    // not the main one.
    code.isMain_ = bundle->executablePath() == resolved;
  }
  return code;
}

// `information` is written only on full success and is left as it was otherwise. For a nested
// executable the bundle's other files are not looked at.
SecStatus SecStaticCodeCheckValidity(const SecStaticCode& code, const SecRequirement* requirement,
                                     SecSigningInformation* information) {
  SecCodeDirectory directory;
  SecStatus status = checkExecutable(code.executablePath(), code.isMainExecutable(), directory);
  // The bundle path can be dereferenced because SecStaticCodeCreateWithPath marks code as main
  // only where it also sets the bundle.
  if (status == SecStatus::success && code.isMainExecutable())
    status = checkResources(*code.bundlePath(), code.executablePath(), directory);
  // Must stay behind the other checks, since isSatisfiedBy takes the signing information as
  // already validated.
  if (status == SecStatus::success && requirement && !requirement->isSatisfiedBy(directory.information))
    status = SecStatus::requirementFailed;
  if (status == SecStatus::success && information) *information = std::move(directory.information);
  return status;
}

std::optional<SecSigningInformation> SecCodeCopySigningInformation(const SecStaticCode& code) {
  SecCodeDirectory directory;
  // Neither the signature nor the executable's bytes are checked here, so the result is what the
  // seal claims, not proof of who signed it.
  if (SecSealRead(SecSealPath(code.executablePath()), code.executablePath(), false, directory) != SecStatus::success)
    return std::nullopt;
  return std::move(directory.information);
}

std::optional<std::vector<std::uint8_t>> ZQSecStaticCodeCDHash(const fs::path& path) {
  const auto code = SecStaticCodeCreateWithPath(path);
  SecSigningInformation information;
  // For a main executable this includes the bundle's files and nested code, so a changed resource
  // yields no cdhash either.
  if (!code || SecStaticCodeCheckValidity(*code, nullptr, &information) != SecStatus::success ||
      information.unique.empty())
    return std::nullopt;
  return std::move(information.unique);
}

bool ZQSecStaticCodeCheckPath(const fs::path& path, std::string_view requirementText) {
  const auto requirement = SecRequirementCreateWithString(requirementText);
  // Text that does not parse ends the check here, before the path is touched.
  const auto code = requirement ? SecStaticCodeCreateWithPath(path) : std::nullopt;
  return code && SecStaticCodeCheckValidity(*code, &*requirement) == SecStatus::success;
}

SecStatus SecCodeSign(const fs::path& path, const SecIdentity* identity, std::size_t* sealBytes) {
  const auto code = SecStaticCodeCreateWithPath(path);
  if (!code) return SecStatus::notCode;
  // Outside a bundle there is no place for a seal file.
  if (!code->bundlePath()) return SecStatus::notSigned;
  const auto bundle = ZQBundle::at(*code->bundlePath());
  if (!bundle) return SecStatus::notCode;
  const std::string bundleIdentifier = bundle->bundleIdentifier().value_or("");
  // With bundle identifier `org.example.app`, the executable `helper` becomes
  // `org.example.app.helper`; without one it is just `helper`.
  const auto nestedIdentifier = [&](const fs::path& executable) {
    return bundleIdentifier.empty() ? executable.filename().string()
                                    : bundleIdentifier + "." + executable.filename().string();
  };
  const fs::path contents = bundle->contentsPath();
  const fs::path sealFolder = contents / sealFolderName;
  std::error_code error;

  // Signing a nested executable alone gives it a new cdhash. If the main seal already lists it,
  // the bundle then fails with nestedCodeInvalid until the main executable is signed again.
  if (!code->isMainExecutable()) {
    MadeSeal seal;
    const SecStatus made =
        makeSeal(code->executablePath(), nestedIdentifier(code->executablePath()), identity, nullptr, nullptr, seal);
    if (sealBytes) *sealBytes = seal.text.size();
    if (made != SecStatus::success) return made;
    // An existing folder is no error, and the other seals in it stay.
    fs::create_directories(sealFolder, error);
    return !error && writeSeal(seal) ? SecStatus::success : SecStatus::writeFailed;
  }

  // Every seal is made before any is written: a bundle that cannot be sealed keeps the seals it had.
  std::vector<MadeSeal> seals;
  ZQJson nested = ZQJson::object();
  for (const auto& entry : fs::directory_iterator(contents / "MacOS", error)) {
    // This loop does not enter subfolders, in step with the check, which accepts nested code only
    // directly in MacOS. An executable deeper down is sealed as an ordinary file.
    if (entry.path() == code->executablePath() || !isExecutableFile(entry)) continue;
    MadeSeal seal;
    const SecStatus made = makeSeal(entry.path(), nestedIdentifier(entry.path()), identity, nullptr, nullptr, seal);
    if (made != SecStatus::success) return made;
    nested[relativeName(entry.path(), contents)] = ZQHexString(seal.cdhash);
    seals.push_back(std::move(seal));
  }
  if (error) return SecStatus::writeFailed;

  ZQJson resources = ZQJson::object();
  // Needs `nested` to be complete. A helper not yet in it would be listed as a resource too, and
  // since the check skips nested names, it would count that resource as missing.
  const SecStatus walked = walkSealedFiles(
      contents, relativeName(code->executablePath(), contents),
      [&](const std::string& name) { return nested.contains(name); },
      [&](const std::string& name, const fs::path& path, fs::file_status status) {
        if (fs::is_symlink(status)) {
          std::error_code linkError;
          resources[name] = {{"symlink", fs::read_symlink(path, linkError).string()}};
          return linkError ? SecStatus::writeFailed : SecStatus::success;
        }
        const auto digest = hashRegularFile(path);
        if (!digest) return SecStatus::resourceAdded;  // a socket, device or unreadable file cannot be sealed
        resources[name] = {{"sha256", ZQHexString(*digest)}};
        return SecStatus::success;
      },
      SecStatus::writeFailed);
  if (walked != SecStatus::success) return walked;
  MadeSeal covering;
  // Made last, because it takes in the file hashes and the cdhashes collected above, both of which
  // are moved from here.
  const SecStatus made = makeSeal(code->executablePath(),
                                  bundleIdentifier.empty() ? code->executablePath().filename().string() : bundleIdentifier,
                                  identity, std::move(resources), std::move(nested), covering);
  // Counts the main executable's seal alone. A return before this line leaves the caller's value
  // untouched.
  if (sealBytes) *sealBytes = covering.text.size();
  if (made != SecStatus::success) return made;
  seals.push_back(std::move(covering));

  // Starting from an empty folder drops seals of executables that are gone, which a check would
  // report as resourceAdded.
  fs::remove_all(sealFolder, error);
  // Creating a folder that still exists returns false, so a removal that failed is noticed here as
  // well.
  if (!fs::create_directory(sealFolder, error) || error) return SecStatus::writeFailed;
  ::chmod(sealFolder.c_str(), 0755);
  // The main executable's seal is last in the list, so a write that fails earlier leaves the
  // bundle without a main seal rather than with one that names unwritten seals.
  for (const MadeSeal& seal : seals)
    if (!writeSeal(seal)) return SecStatus::writeFailed;
  return SecStatus::success;
}
