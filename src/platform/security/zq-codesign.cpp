// zq-codesign: makes identities, seals code, checks and shows seals, and trusts identities.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "SecDigest.h"
#include "SecIdentity.h"
#include "SecRequirement.h"
#include "SecSeal.h"
#include "SecStaticCode.h"
#include "ZQFileIO.h"
#include "ZQProcessOutput.h"

namespace {

int usage() {
  std::fputs(
      "usage: zq-codesign keygen KEY_FILE\n"
      "       zq-codesign sign (--identity KEY_FILE | --adhoc) PATH...\n"
      "       zq-codesign verify [--requirement TEXT] PATH...\n"
      "       zq-codesign display PATH\n"
      "       zq-codesign trust [--root PLATFORM_ROOT] KEY_FILE|PUBLIC_KEY_FILE\n"
      "PATH is an application bundle or an executable in its Contents/MacOS.\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "zq-codesign: %s\n", message.c_str());
  return 1;
}

int keygen(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage();
  const auto identity = SecIdentity::generate();
  if (!identity || !identity->write(std::string(args[0]))) return fail("cannot write the identity to " + std::string(args[0]));
  std::printf("%s\n", ZQHexString(identity->publicKey()).c_str());
  return 0;
}

int sign(const std::vector<std::string_view>& args) {
  std::optional<SecIdentity> identity;
  bool adhoc = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--adhoc") {
      adhoc = true;
    } else if (args[i] == "--identity" && i + 1 < args.size()) {
      identity = SecIdentity::load(std::string(args[++i]));
      if (!identity) return fail("cannot read an Ed25519 private key from " + std::string(args[i]));
    } else {
      return usage();
    }
  }
  if (adhoc == identity.has_value() || i == args.size()) return usage();
  for (; i < args.size(); ++i) {
    std::size_t sealBytes = 0;
    const SecStatus status = SecCodeSign(std::string(args[i]), identity ? &*identity : nullptr, &sealBytes);
    if (status == SecStatus::notSigned)
      return fail(std::string(args[i]) + ": only an application bundle or an executable in its Contents/MacOS can be sealed");
    if (status == SecStatus::sealTooLarge)
      return fail(std::string(args[i]) + ": not sealed: its seal would be " + std::to_string(sealBytes) +
                  " bytes, and no checker accepts a seal over " + std::to_string(SecSealMaximumSize) + " bytes or " +
                  std::to_string(SecSealMaximumValues) + " values; nothing was written (seal fewer files)");
    if (status != SecStatus::success) return fail(std::string(args[i]) + ": " + SecStatusDescription(status));
  }
  return 0;
}

int verify(const std::vector<std::string_view>& args) {
  std::optional<SecRequirement> requirement;
  std::size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--requirement") {
    requirement = SecRequirementCreateWithString(args[i + 1]);
    if (!requirement) return fail("the requirement does not parse: " + std::string(args[i + 1]));
    i += 2;
  }
  if (i == args.size()) return usage();
  int result = 0;
  for (; i < args.size(); ++i) {
    const auto code = SecStaticCodeCreateWithPath(std::string(args[i]));
    const SecStatus status = code ? SecStaticCodeCheckValidity(*code, requirement ? &*requirement : nullptr)
                                  : SecStatus::notCode;
    if (status == SecStatus::success) {
      std::printf("%s: valid\n", std::string(args[i]).c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", std::string(args[i]).c_str(), SecStatusDescription(status));
      result = 1;
    }
  }
  return result;
}

int display(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage();
  const auto code = SecStaticCodeCreateWithPath(std::string(args[0]));
  if (!code) return fail(std::string(args[0]) + ": " + SecStatusDescription(SecStatus::notCode));
  const auto information = SecCodeCopySigningInformation(*code);
  if (!information) return fail(std::string(args[0]) + ": " + SecStatusDescription(SecStatus::notSigned));
  std::printf("Executable=%s\nIdentifier=%s\nSigner=%s\nCDHash=%s\nRequirement=%s\n",
              code->executablePath().c_str(), information->identifier.c_str(),
              information->signer ? ZQHexString(*information->signer).c_str() : "adhoc",
              ZQHexString(information->unique).c_str(), SecRequirementTextForCDHash(information->unique).c_str());
  return 0;
}

int trust(const std::vector<std::string_view>& args) {
  std::size_t i = 0;
  if (args.size() == 3 && args[0] == "--root") {
    ::setenv("ZQ_PLATFORM_ROOT", std::string(args[1]).c_str(), 1);
    i = 2;
  }
  if (args.size() != i + 1) return usage();
  const auto pem = ZQReadFile(std::string(args[i]), 64 * 1024);
  const auto key = pem ? SecPublicKeyFromPEM(*pem) : std::nullopt;
  if (!key) return fail("no Ed25519 key in " + std::string(args[i]));
  const auto file = SecTrustStoreAdd(*key);
  if (!file) return fail("cannot write to the trust store " + SecTrustStoreDirectory().string());
  std::printf("%s\n", file->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  if (command == "display") return display(args);
  if (command == "trust") return trust(args);
  return usage();
}
