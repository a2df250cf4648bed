// zq-codesign: makes identities, seals code, checks and shows seals, and trusts identities.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "SecCode.h"
#include "SecDigest.h"
#include "SecIdentity.h"
#include "SecRequirement.h"
#include "SecSeal.h"
#include "SecStaticCode.h"
#include "ZQFileIO.h"
#include "ZQProcessOutput.h"

namespace {

// Status 2 marks a command line that was not understood. Status 1, from fail() and verify(), marks
// one that was understood but did not succeed, so scripts can tell the two apart.
int usage() {
  std::fputs(
      "usage: zq-codesign keygen KEY_FILE\n"
      "       zq-codesign sign (--identity KEY_FILE | --adhoc) PATH...\n"
      "       zq-codesign verify [--requirement TEXT] (PATH | --pid PID)...\n"
      "       zq-codesign display (PATH | --pid PID)\n"
      "       zq-codesign trust [--root PLATFORM_ROOT] KEY_FILE|PUBLIC_KEY_FILE\n"
      "PATH is an application bundle or an executable in its Contents/MacOS. With --pid, the running\n"
      "process PID is checked: the executable it runs (its bytes, not the file now at its path) against\n"
      "the seal of the bundle that executable lies in.\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "zq-codesign: %s\n", message.c_str());
  return 1;
}

// The key is printed only after the identity file was written, so a public key seen on stdout has
// its private half on disk.
int keygen(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage();
  const auto identity = SecIdentity::generate();
  if (!identity || !identity->write(std::string(args[0]))) return fail("cannot write the identity to " + std::string(args[0]));
  std::printf("%s\n", ZQHexString(identity->publicKey()).c_str());
  return 0;
}

// Options come first and the rest are paths. Sealing stops at the first path that fails; paths
// before it keep their new seals, as nothing is rolled back.
int sign(const std::vector<std::string_view>& args) {
  std::optional<SecIdentity> identity;
  bool adhoc = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--adhoc") {
      // "--identity" as the last word has no value and falls through to usage().
      adhoc = true;
    } else if (args[i] == "--identity" && i + 1 < args.size()) {
      // The increment consumes the file name, so args[i] in the message below is already the key
      // file and no longer the option.
      identity = SecIdentity::load(std::string(args[++i]));
      if (!identity) return fail("cannot read an Ed25519 private key from " + std::string(args[i]));
    } else {
      return usage();
    }
  }
  // Equal values mean both or neither of --adhoc and --identity were given; exactly one is
  // required. The second test refuses a line without paths.
  if (adhoc == identity.has_value() || i == args.size()) return usage();
  for (; i < args.size(); ++i) {
    std::size_t sealBytes = 0;
    const SecStatus status = SecCodeSign(std::string(args[i]), identity ? &*identity : nullptr, &sealBytes);
    // From signing, notSigned means that the path is not something that can carry a seal, so it
    // gets its own message instead of the general description.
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

// A process id as written: decimal digits only, above 0.
std::optional<pid_t> processID(std::string_view text) {
  // Nine digits are at most 999999999, which fits a 32-bit pid_t, so neither stol nor the cast can
  // overflow. "0" passes here and is refused by the last line; "-5" and "+5" fail the digit test.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(text)));
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

int printInformation(const SecSigningInformation& information) {
  std::printf("Executable=%s\nIdentifier=%s\nSigner=%s\nCDHash=%s\nRequirement=%s\n", information.executable.c_str(),
              information.identifier.c_str(), information.signer ? ZQHexString(*information.signer).c_str() : "adhoc",
              ZQHexString(information.unique).c_str(), SecRequirementTextForCDHash(information.unique).c_str());
  return 0;
}

// Unlike sign(), a failed path or process does not end the run: each gets its own line, valid ones
// on stdout and others on stderr, and one failure makes the final status 1. A malformed --pid does
// end it, with usage().
int verify(const std::vector<std::string_view>& args) {
  std::optional<SecRequirement> requirement;
  std::size_t i = 0;
  // The option is recognised only as the first argument, and one requirement applies to all the
  // paths and processes that follow.
  if (i + 1 < args.size() && args[i] == "--requirement") {
    requirement = SecRequirementCreateWithString(args[i + 1]);
    if (!requirement) return fail("the requirement does not parse: " + std::string(args[i + 1]));
    i += 2;
  }
  if (i == args.size()) return usage();
  int result = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--pid") {
      // A "--pid" with nothing after it gives none without advancing i, and so ends in usage() as
      // a bad number does.
      const auto pid = i + 1 < args.size() ? processID(args[++i]) : std::nullopt;
      if (!pid) return usage();
      SecSigningInformation information;
      // Without a requirement, the status of the information call serves as the check; the
      // information itself is dropped.
      const SecStatus status = requirement ? SecCodeCheckValidity(*pid, *requirement)
                                           : SecCodeCopyGuestInformation(*pid, std::nullopt, information);
      if (status == SecStatus::success) {
        std::printf("pid %d: valid\n", int(*pid));
      } else {
        std::fprintf(stderr, "pid %d: %s\n", int(*pid), SecStatusDescription(status));
        result = 1;
      }
      continue;
    }
    // A path that cannot be opened as code is reported as notCode, and the remaining arguments are
    // still checked.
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

// For a path this shows what the seal states without checking it, so output here does not mean the
// code is valid; verify() answers that.
int display(const std::vector<std::string_view>& args) {
  if (args.size() == 2 && args[0] == "--pid") {
    const auto pid = processID(args[1]);
    if (!pid) return usage();
    SecSigningInformation information;
    const SecStatus status = SecCodeCopyGuestInformation(*pid, std::nullopt, information);
    if (status != SecStatus::success) return fail("pid " + std::to_string(*pid) + ": " + SecStatusDescription(status));
    return printInformation(information);
  }
  if (args.size() != 1) return usage();
  const auto code = SecStaticCodeCreateWithPath(std::string(args[0]));
  if (!code) return fail(std::string(args[0]) + ": " + SecStatusDescription(SecStatus::notCode));
  auto information = SecCodeCopySigningInformation(*code);
  if (!information) return fail(std::string(args[0]) + ": " + SecStatusDescription(SecStatus::notSigned));
  // The path shown is the one opened on disk, replacing whatever the seal reading put in this
  // field.
  information->executable = code->executablePath();
  return printInformation(*information);
}

// With --root the variable is set before the trust store calls below, so they run with the given
// root in place.
int trust(const std::vector<std::string_view>& args) {
  std::size_t i = 0;
  if (args.size() == 3 && args[0] == "--root") {
    ::setenv("ZQ_PLATFORM_ROOT", std::string(args[1]).c_str(), 1);
    i = 2;
  }
  // Exactly one key file must remain: i is 2 after "--root DIR" and 0 otherwise. "--root DIR"
  // alone leaves i at 0 with two arguments, and is refused.
  if (args.size() != i + 1) return usage();
  // The size limit of 64 KiB keeps a wrong file name from pulling a huge file into memory.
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
  // The argc test above keeps this range valid: with argc 2 it starts at argv + argc and is empty.
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  if (command == "display") return display(args);
  if (command == "trust") return trust(args);
  return usage();
}
