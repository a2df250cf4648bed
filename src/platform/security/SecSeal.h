#pragma once
// The seal file and its code directory; shared by static and running code checks and by signing.
//
// A seal is JSON: {"codeDirectory": {...}, "signature": "<Base64>"} (no signature when ad hoc).
// The code directory holds "format" (1), "identifier", "executable" (SHA-256 hex), "signingTime",
// "nonce" (random per signing, so every signing names a new build), "signer" (hex Ed25519 public
// key, absent when ad hoc) and, for a bundle's main executable, "resources" (path relative to
// Contents -> {"sha256": hex} or {"symlink": target}) and "nested" (path -> cdhash hex).
// The cdhash is the SHA-256 of the code directory's canonical JSON (compact, keys sorted), which is
// also what the identity signs.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "SecCodeInfo.h"
#include "SecDigest.h"

struct SecCodeDirectory {
  SecSigningInformation information;
  ZQSHA256Digest executableHash{};
  bool sealsResources = false;
  struct Resource {
    bool symlink = false;
    std::string value;  // hex SHA-256 or the link target
  };
  std::map<std::string, Resource> resources;
  std::map<std::string, std::vector<std::uint8_t>> nested;  // relative path -> cdhash
};

// Contents/_CodeSignature/<exe>.seal for an executable at Contents/MacOS/<exe>; empty otherwise.
std::filesystem::path SecSealPath(const std::filesystem::path& executable);

// The bounds of a seal, the one rule for checking and signing: a checker refuses a larger seal
// (sealTooLarge) and the signer never writes one. Far above any real bundle's (the shipped
// application's seal is a few kilobytes of a few dozen values: each sealed file adds about 140 bytes
// and two values, so the size bound is reached first, near 1,850 files), far below what a reader of
// any document allows.
constexpr std::size_t SecSealMaximumSize = 256 * 1024;
constexpr std::size_t SecSealMaximumValues = 16 * 1024;

// Reads and parses a seal. With `verifySignature`, a signed seal must carry a valid signature by its
// signer (an unsigned one needs none). `executable` is recorded in the information.
SecStatus SecSealRead(const std::filesystem::path& sealFile, const std::filesystem::path& executable,
                      bool verifySignature, SecCodeDirectory& directory);
// The text of the seal open at `fd` (opened with O_NONBLOCK): sealTooLarge past SecSealMaximumSize,
// found before anything is read; malformedSeal when it is not a regular file or cannot be read.
SecStatus SecSealReadOpen(int fd, std::string& text);
// The same checks for a seal's text already read (sealTooLarge past either bound).
SecStatus SecSealParse(std::string_view text, const std::filesystem::path& executable, bool verifySignature,
                       SecCodeDirectory& directory);
