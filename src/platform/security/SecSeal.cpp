/*
 * Loads a seal and turns its JSON into a code directory, refusing what does not fit the format.
 * Work passes from path to descriptor, from descriptor to bounded text and from text to fields,
 * and a caller may enter at whichever stage it has the input for. A status other than success can
 * leave the output partly filled.
 */
#include "SecSeal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "ZQBase64.h"
#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

// A `length` of 0 accepts any length. Failure is thrown, so the handlers in SecSealParse turn it
// into a status.
std::vector<std::uint8_t> hexField(const ZQJson& value, std::size_t length) {
  auto bytes = ZQHexDecode(ZQJSON::string(value));
  if (!bytes || (length != 0 && bytes->size() != length)) throw ZQDecodingError("not a hex field");
  return *bytes;
}

}  // namespace

fs::path SecSealPath(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  // The empty path returned here becomes notSigned in SecSealRead.
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return {};
  return macos.parent_path() / "_CodeSignature" / (executable.filename().string() + ".seal");
}

SecStatus SecSealRead(const fs::path& sealFile, const fs::path& executable, bool verifySignature,
                      SecCodeDirectory& directory) {
  std::error_code error;
  // The link itself is examined, so a dangling link counts as present and then fails to open:
  // malformedSeal, not notSigned.
  if (sealFile.empty() || !fs::exists(fs::symlink_status(sealFile, error))) return SecStatus::notSigned;
  // O_NONBLOCK keeps a FIFO in the seal's place from blocking the open; the regular-file test then
  // refuses it.
  const ZQFileDescriptor fd(::open(sealFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return SecStatus::malformedSeal;
  std::string text;
  if (const SecStatus read = SecSealReadOpen(fd.get(), text); read != SecStatus::success) return read;
  return SecSealParse(text, executable, verifySignature, directory);
}

SecStatus SecSealReadOpen(int fd, std::string& text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return SecStatus::malformedSeal;
  if (static_cast<std::uint64_t>(info.st_size) > SecSealMaximumSize) return SecStatus::sealTooLarge;
  auto read = ZQReadOpenFile(fd, SecSealMaximumSize);
  if (!read) return SecStatus::malformedSeal;  // unreadable, or it grew while read: not a seal anyone signed
  text = std::move(*read);
  return SecStatus::success;
}

SecStatus SecSealParse(std::string_view text, const fs::path& executable, bool verifySignature,
                       SecCodeDirectory& directory) {
  try {
    const ZQJson seal = ZQJSON::parse(text, SecSealMaximumSize, SecSealMaximumValues);
    const ZQJson& cd = ZQJSON::required(seal, "codeDirectory");
    if (!cd.is_object() || ZQJSON::requiredInt64(cd, "format") != 1) return SecStatus::malformedSeal;
    // Hash and signature cover this re-serialised form, so whitespace in the file does not alter
    // the cdhash. The signature lies outside the code directory and does not enter the cdhash
    // either.
    const std::string canonical = ZQJSON::dump(cd);

    SecSigningInformation& info = directory.information;
    const ZQSHA256Digest cdhash = ZQSHA256(canonical);
    info.unique.assign(cdhash.begin(), cdhash.end());
    info.identifier = ZQJSON::requiredString(cd, "identifier");
    info.signingTime = ZQJSON::date(ZQJSON::required(cd, "signingTime"));
    info.executable = executable;
    // Decoded only to check its form. The value is not kept, yet it shapes the cdhash as part of
    // `cd`.
    hexField(ZQJSON::required(cd, "nonce"), 0);
    const auto executableHash = hexField(ZQJSON::required(cd, "executable"), 32);
    std::copy(executableHash.begin(), executableHash.end(), directory.executableHash.begin());

    info.signer.reset();
    const ZQJson* signature = ZQJSON::optional(seal, "signature");
    if (const ZQJson* signer = ZQJSON::optional(cd, "signer")) {
      const auto key = hexField(*signer, 32);
      info.signer.emplace();
      std::copy(key.begin(), key.end(), info.signer->begin());
      // Refused even when `verifySignature` is false: a named signer always needs a signature
      // beside it.
      if (!signature) return SecStatus::signatureInvalid;
      if (verifySignature && !SecVerifySignature(*info.signer, canonical, ZQJSON::bytes(*signature)))
        return SecStatus::signatureInvalid;
    } else if (signature) {
      return SecStatus::malformedSeal;  // a signature with nobody to check it against
    }

    // `emplace` keeps an existing entry, so leftovers in a reused directory would win over the
    // seal's own values.
    directory.resources.clear();
    directory.nested.clear();
    const ZQJson* resources = ZQJSON::optional(cd, "resources");
    const ZQJson* nested = ZQJSON::optional(cd, "nested");
    directory.sealsResources = resources != nullptr;
    if (resources) {
      if (!resources->is_object()) return SecStatus::malformedSeal;
      for (const auto& [path, entry] : resources->items()) {
        SecCodeDirectory::Resource resource;
        if (const ZQJson* link = ZQJSON::optional(entry, "symlink")) {
          resource.symlink = true;
          resource.value = ZQJSON::string(*link);
        } else {
          // Decoding and encoding again gives one letter case, so checkers can compare the hashes
          // as plain strings.
          resource.value = ZQHexString(hexField(ZQJSON::required(entry, "sha256"), 32));
        }
        directory.resources.emplace(path, std::move(resource));
      }
    }
    if (nested) {
      // Nested code may be listed only by a seal that also covers resources.
      if (!resources || !nested->is_object()) return SecStatus::malformedSeal;
      for (const auto& [path, hash] : nested->items()) directory.nested.emplace(path, hexField(hash, 32));
    }
  } catch (const ZQDocumentTooLargeError&) {
    // Must come before the general handler, which would report the size problem as malformedSeal.
    return SecStatus::sealTooLarge;
  } catch (const std::exception&) {  // ZQDecodingError and nlohmann's type errors alike
    return SecStatus::malformedSeal;
  }
  return SecStatus::success;
}
