#pragma once
// Code on disk: opening it, checking its seal strictly, reading its signing information, signing it.
// All calls block on file reads (a check hashes every sealed file); they keep no state and are safe on
// any thread. None throws.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "SecCodeInfo.h"
#include "SecRequirement.h"

class SecStaticCode {
 public:
  // The bundle folder, or the executable when the code was opened from an executable.
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& executablePath() const { return executable_; }
  // The bundle holding the executable; none for an executable outside any bundle.
  const std::optional<std::filesystem::path>& bundlePath() const { return bundle_; }
  // True when the executable is its bundle's main executable: its seal then covers the whole bundle,
  // and the code stands for the bundle.
  bool isMainExecutable() const { return isMain_; }

 private:
  friend std::optional<SecStaticCode> SecStaticCodeCreateWithPath(const std::filesystem::path&);
  std::filesystem::path path_, executable_;
  std::optional<std::filesystem::path> bundle_;
  bool isMain_ = false;
};

// Code at `path`: a bundle folder (<x>.app with Contents/Info.plist naming an existing executable) or
// a regular file. Symbolic links are resolved first. None for a missing path or anything else.
std::optional<SecStaticCode> SecStaticCodeCreateWithPath(const std::filesystem::path& path);

// The strict check: the seal is well formed and correctly signed, the executable matches it and, for
// a bundle's main executable, every sealed file matches, no file was added or removed, and every other
// executable passes its own check with the sealed cdhash. Then the requirement, when given.
// On success `information`, when given, receives the checked signing information.
SecStatus SecStaticCodeCheckValidity(const SecStaticCode& code, const SecRequirement* requirement = nullptr,
                                     SecSigningInformation* information = nullptr);

// The signing information as the seal states it, without checking anything; none when there is no
// readable seal. Never base a trust decision on it.
std::optional<SecSigningInformation> SecCodeCopySigningInformation(const SecStaticCode& code);

// Conveniences over the calls above. The cdhash of the code at `path` after the strict check; none
// when it is not code or not validly sealed.
std::optional<std::vector<std::uint8_t>> ZQSecStaticCodeCDHash(const std::filesystem::path& path);
// Whether the code at `path` passes the strict check and satisfies the requirement text (false for a
// text that does not parse).
bool ZQSecStaticCodeCheckPath(const std::filesystem::path& path, std::string_view requirementText);

// Seals code. For a bundle (or its main executable) every other executable file in Contents/MacOS is
// sealed on its own first, then the main executable with the whole bundle; any earlier seals are
// replaced. An executable that is not the main one is sealed alone (its bundle's seal then no longer
// matches until the bundle is sealed again). `identity` none makes an ad-hoc seal.
// A seal that a checker would refuse is never written: every seal is first read back as a checker
// reads it, and when one would be over the bounds (SecSealMaximumSize, SecSealMaximumValues) signing
// fails with sealTooLarge and the code and its earlier seals are left as they were. `sealBytes`, when
// given, receives the size of the seal that covers the code (written or refused).
SecStatus SecCodeSign(const std::filesystem::path& path, const SecIdentity* identity, std::size_t* sealBytes = nullptr);
