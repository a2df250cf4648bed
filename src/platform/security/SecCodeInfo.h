#pragma once
// What the signing layer reports about a piece of code: the outcome of a check and the signing
// information of a seal.
//
// Code is an executable inside an application bundle (<name>.app/Contents/MacOS/<exe>) or the bundle
// itself, whose identity is that of its main executable. Each executable has a seal,
// Contents/_CodeSignature/<exe>.seal, holding its code directory: the SHA-256 of the executable and,
// for the main executable, of Info.plist and every other file of the bundle, with the code-directory
// hashes of the other executables, which are sealed on their own. The code-directory hash (cdhash)
// names one exact signed build. A seal is signed by an Ed25519 identity or is ad hoc (no identity).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SecIdentity.h"
#include "ZQDate.h"

enum class SecStatus {
  success,
  notCode,             // missing path, or neither an executable nor a bundle with one
  notSigned,           // no seal, or no place for one (an executable outside a bundle)
  malformedSeal,       // the seal cannot be read or is not a code directory
  signatureInvalid,    // the identity's signature does not match the code directory
  executableModified,  // the executable (on disk or running) differs from the sealed one
  resourceModified,    // a sealed file differs or is missing
  resourceAdded,       // a file the seal does not list
  resourcesNotSealed,  // a bundle's main executable whose seal does not cover the bundle
  nestedCodeInvalid,   // another executable of the bundle fails its own seal or changed identity
  requirementFailed,   // valid code that does not satisfy the requirement
  noSuchProcess,       // the process is gone, or its id now names another process
  executableTooLarge,  // an executable (or a bundle's other files) larger than any real one; refused unhashed
  sealTooLarge,        // a seal over the bounds every checker applies (SecSealMaximumSize, SecSealMaximumValues)
  writeFailed,         // signing could not write a seal
};

// Far above any executable this system builds (sanitizer builds included): a larger one is refused
// before any of it is read, and so are a bundle's other files when together larger, so that no peer
// can make a check hash gigabytes.
inline constexpr std::uint64_t SecCodeMaximumExecutableBytes = 256ull * 1024 * 1024;

// A short English sentence for tools and logs.
const char* SecStatusDescription(SecStatus status);

struct SecSigningInformation {
  std::vector<std::uint8_t> unique;          // the cdhash (SHA-256 of the code directory)
  std::string identifier;                    // bundle identifier, or <bundle id>.<exe> for other executables
  std::optional<ZQEd25519PublicKey> signer;  // none for an ad-hoc seal
  ZQDate signingTime;
  std::filesystem::path executable;          // the sealed executable
};
