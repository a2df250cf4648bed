/*
 * Exercises requirement parsing, bundle signing, checks on disk and checks of running processes,
 * using real executables copied into temporary folders. The fixture signs a new bundle before each
 * of its tests; a test then alters a file, a seal, the signer or the trust store and checks again.
 * Checks by pid run the bundle's main executable as a child and wait until it has really started.
 * Requirement text taken while the bundle verifies names that one signing, so it has to be taken
 * again after the bundle is re-signed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "SecCode.h"
#include "SecDigest.h"
#include "SecIdentity.h"
#include "SecRequirement.h"
#include "SecSeal.h"
#include "SecStaticCode.h"
#include "SecVerdict.h"
#include "ZQHostileInput.h"
#include "ZQFileIO.h"
#include "ZQSignedApplication.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;
using ZQSignedApplication::requirement;

namespace {

// Creates the file when it does not exist, so one helper serves both to edit a file and to add
// one. Empty text still leaves an empty new file behind.
void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

// Every value of a document, as the bounded reader counts them (member names are not values).
std::size_t valuesIn(const ZQJson& value) {
  // The value itself counts as one before its elements do: {"a":[1,2]} comes to 4, the object, the
  // array and the two numbers.
  std::size_t count = 1;
  if (value.is_structured())
    for (const auto& element : value) count += valuesIn(element);
  return count;
}

// What a tool wrote to its standard output and error together, and its exit status.
ZQTest::RunResult runTool(const std::vector<std::string>& command) {
  std::string line = "exec";
  // Single quotes let the double quotes of a requirement such as cdhash H"00" reach the tool
  // unchanged. A word must therefore contain no single quote of its own.
  for (const auto& word : command) line += " '" + word + "'";
  return ZQTest::run("/bin/sh", {"-c", line + " 2>&1"});
}

// A bundle whose main executable is a copy of sleep (so a test can run it), with a second executable,
// resources and a symbolic link; signed by `identity`, or ad hoc.
class SealedBundle : public ::testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so folders, identity and bundle are
  // never shared between tests.
  void SetUp() override {
    ::setenv("ZQ_PLATFORM_ROOT", root.path().c_str(), 1);
    ZQTest::BundleLayout layout;
    layout.mainExecutable = "Probe";
    layout.executables = {{"Probe", "/bin/sleep"}, {"Helper", "/bin/true"}};
    layout.files = {{"Resources/Localizations.json", "{}"}, {"Library/LaunchDaemons/x.plist", "<plist/>"}};
    bundle = ZQTest::makeBundle(folder.path(), "Probe.app", layout);
    // The link has to exist before signing for the seal to cover it. Made afterwards, it would
    // count as an added file and not as one that can be retargeted.
    fs::create_symlink("Localizations.json", bundle / "Contents/Resources/link");
    // A fatal failure here makes Google Test skip the test body, so the tests may take a signed
    // bundle for granted.
    ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  }
  void TearDown() override { ::unsetenv("ZQ_PLATFORM_ROOT"); }

  // Worked out from the current value of bundle at each call, so a test that points bundle at a
  // copy moves main(), helper() and the checks along with it.
  fs::path main() const { return bundle / "Contents/MacOS/Probe"; }
  fs::path helper() const { return bundle / "Contents/MacOS/Helper"; }
  SecStatus check(const fs::path& path, const char* requirementText = nullptr) const {
    const auto code = SecStaticCodeCreateWithPath(path);
    if (!code) return SecStatus::notCode;
    // Text that does not parse ends up as a null requirement, which is the same as asking for
    // none. Callers must pass well-formed text here; refusal of bad text is tested through
    // ZQSecStaticCodeCheckPath and ZQSecCodeCheckPid.
    const auto parsed = requirementText ? SecRequirementCreateWithString(requirementText) : std::nullopt;
    return SecStaticCodeCheckValidity(*code, parsed ? &*parsed : nullptr);
  }

  ZQTest::TemporaryFolder root, folder;
  std::optional<SecIdentity> identity = SecIdentity::generate();
  fs::path bundle;
};

}  // namespace

TEST(SecRequirement, ParsesTheLanguageAndRefusesEverythingElse) {
  for (const char* good : {"cdhash H\"ab\"", "cdhash  H\"AB01\"", "anchor apple generic", " anchor\tapple generic ",
                           "(cdhash H\"aa\") or (anchor apple generic)", "((cdhash H\"aa\")) or cdhash H\"bb\""})
    EXPECT_TRUE(SecRequirementCreateWithString(good)) << good;
  // Balanced and otherwise well formed, so the depth alone is what gets it refused. Two levels are
  // accepted above, forty are not.
  const std::string deep = std::string(40, '(') + "anchor apple generic" + std::string(40, ')');
  // Most entries are a small step away from an accepted form: an odd number of hex digits, a lost
  // space, an unmatched bracket, an "or" with nothing after it, or one trailing character. The
  // parser has to consume the whole text, not just a valid beginning.
  for (const std::string& bad :
       {std::string(), std::string("cdhash"), std::string("cdhash H\"\""), std::string("cdhash H\"abc\""),
        std::string("cdhash H\"zz\""), std::string("cdhash \"aa\""), std::string("cdhashH\"aa\""),
        std::string("anchor apple"), std::string("anchor apple generic and cdhash H\"aa\""),
        std::string("(cdhash H\"aa\""), std::string("cdhash H\"aa\")"), std::string("identifier \"x\""),
        std::string("cdhash H\"aa\" or"), std::string("cdhash H\"aa\" orcdhash H\"bb\""), std::string("anchor apple generic;"),
        deep})
    EXPECT_FALSE(SecRequirementCreateWithString(bad)) << bad;
}

TEST(SecRequirement, MatchesTheHashOfEitherAlternative) {
  SecSigningInformation information;
  // A two-byte hash, ab 01. It matches in either letter case and from either side of an "or", but
  // the one-byte prefix ab does not match, since whole hashes are compared. The text made from it
  // is in lower case.
  information.unique = {0xab, 0x01};
  EXPECT_TRUE(SecRequirementCreateWithString("cdhash H\"AB01\"")->isSatisfiedBy(information));
  EXPECT_TRUE(SecRequirementCreateWithString("(cdhash H\"ff\") or (cdhash H\"ab01\")")->isSatisfiedBy(information));
  EXPECT_FALSE(SecRequirementCreateWithString("cdhash H\"ab\"")->isSatisfiedBy(information));
  EXPECT_FALSE(SecRequirementCreateWithString("anchor apple generic")->isSatisfiedBy(information));  // ad hoc
  EXPECT_EQ(SecRequirementTextForCDHash(information.unique), "cdhash H\"ab01\"");
}

TEST_F(SealedBundle, RequirementPinsOneBuild) {
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  // Nine characters for cdhash H and its opening quote, 64 hex digits for a 32-byte hash, and the
  // closing quote: 74 in all.
  ASSERT_EQ(text->size(), 9 + 64 + 1);
  EXPECT_TRUE(text->starts_with("cdhash H\"") && text->ends_with("\""));
  EXPECT_EQ(text->substr(9, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(requirement(bundle), text);
  EXPECT_EQ(requirement(main()), text) << "a bundle is identified by its main executable";
  const auto helperText = requirement(helper());
  ASSERT_TRUE(helperText);
  EXPECT_NE(helperText, text);

  // Neither the files nor the identity changed since the first signing, so the new hash shows that
  // each signing yields its own, even for equal contents.
  ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  EXPECT_TRUE(requirement(bundle));
  EXPECT_NE(requirement(bundle), text) << "re-signing names a new build";
  // Signing the bundle signs its nested executable afresh too, so a requirement kept for the
  // helper goes out of date together with the bundle's.
  EXPECT_NE(requirement(helper()), helperText);
}

TEST_F(SealedBundle, AnyChangeAfterSigningVoidsTheRequirement) {
  struct Tampering {
    const char* name;
    // The status tells which kind of part changed. A nested executable gives nestedCodeInvalid
    // whether it was edited or properly signed again on its own, because the bundle around it was
    // not signed again with it.
    SecStatus expected;
    std::function<void()> apply;
  };
  // The actions capture by reference and read bundle when they are called, not when the table is
  // built, so each one alters the copy that the loop below has made current.
  const std::vector<Tampering> tamperings = {
      {"resource edited", SecStatus::resourceModified,
       [&] { append(bundle / "Contents/Resources/Localizations.json", " "); }},
      {"Info.plist edited", SecStatus::resourceModified, [&] { append(bundle / "Contents/Info.plist", "\n"); }},
      {"main executable edited", SecStatus::executableModified, [&] { append(main(), "x"); }},
      {"nested executable edited", SecStatus::nestedCodeInvalid, [&] { append(helper(), "x"); }},
      {"nested executable re-signed alone", SecStatus::nestedCodeInvalid, [&] { SecCodeSign(helper(), &*identity); }},
      {"file added", SecStatus::resourceAdded, [&] { append(bundle / "Contents/Resources/new.txt", "x"); }},
      {"file added at the bundle root", SecStatus::resourceAdded, [&] { append(bundle / "README", "x"); }},
      {"empty file added", SecStatus::resourceAdded, [&] { append(bundle / "Contents/MacOS/extra", ""); }},
      {"sealed file removed", SecStatus::resourceModified,
       [&] { fs::remove(bundle / "Contents/Library/LaunchDaemons/x.plist"); }},
      {"symbolic link retargeted", SecStatus::resourceModified,
       [&] {
         fs::remove(bundle / "Contents/Resources/link");
         fs::create_symlink("../Info.plist", bundle / "Contents/Resources/link");
       }},
      {"stray seal", SecStatus::resourceAdded, [&] { append(bundle / "Contents/_CodeSignature/Other.seal", "{}"); }},
      {"seal rewritten", SecStatus::signatureInvalid,
       [&] {
         const fs::path seal = bundle / "Contents/_CodeSignature/Probe.seal";
         std::ifstream in(seal);
         std::string text((std::istreambuf_iterator<char>(in)), {});
         // The 15 characters found are the key, colon, space and opening quote, so a value abc
         // becomes xabc. The seal stays well-formed JSON and it is the signature that fails. This
         // relies on the seal being written with one space after the colon; otherwise replace
         // would throw.
         text.replace(text.find("\"identifier\": \""), 15, "\"identifier\": \"x");
         std::ofstream(seal) << text;
       }},
      {"seal removed", SecStatus::notSigned, [&] { fs::remove(bundle / "Contents/_CodeSignature/Probe.seal"); }},
  };
  ZQTest::TemporaryFolder copies;
  const fs::path original = bundle;
  for (const auto& tampering : tamperings) {
    bundle = copies / (std::string(tampering.name) + ".app");
    // Without copy_symlinks the copy would follow the link and put a regular file in its place,
    // and the bundle would differ from its seal before any tampering.
    fs::copy(original, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The untouched copy has to pass first, so that the refusal below can only come from the
    // change. It also shows that a signed bundle may be moved to another folder and name.
    ASSERT_TRUE(requirement(bundle)) << tampering.name;
    tampering.apply();
    EXPECT_EQ(check(bundle), tampering.expected) << tampering.name;
    EXPECT_FALSE(requirement(bundle)) << tampering.name;
  }
  bundle = original;
}

TEST_F(SealedBundle, SigningInformationIsReadableEvenWhenTheCheckFails) {
  append(bundle / "Contents/Resources/Localizations.json", " ");
  const auto code = SecStaticCodeCreateWithPath(bundle);
  ASSERT_TRUE(code);
  EXPECT_EQ(SecStaticCodeCheckValidity(*code), SecStatus::resourceModified);
  // Reading the signing information does not depend on the contents being intact, so having it is
  // no proof that the code passed. A caller needs the validity check as well.
  EXPECT_TRUE(SecCodeCopySigningInformation(*code));
  EXPECT_FALSE(requirement(bundle));
}

TEST_F(SealedBundle, ThingsThatAreNotSignedCodeGiveNone) {
  std::ofstream(folder / "plain.txt") << "text";
  fs::create_directories(folder / "Empty.app/Contents");
  ZQTest::BundleLayout layout;
  layout.executables = {{"Test", "/bin/true"}};
  const fs::path unsigned_ = ZQTest::makeBundle(folder.path(), "Unsigned.app", layout);
  fs::copy_file("/bin/true", folder / "loose");
  // Info.plist is covered by the bundle's seal as a resource but is not code itself, so asking
  // about it alone gives no requirement, just as for a path that does not exist.
  for (const fs::path& path : {folder / "missing.app", folder / "plain.txt", folder / "Empty.app", unsigned_,
                               folder / "loose", bundle / "Contents/Info.plist"})
    EXPECT_FALSE(requirement(path)) << path;
  // A null identity asks for an ad hoc signature, which works for bundles, so what is refused here
  // is an executable that lies outside a bundle.
  EXPECT_EQ(SecCodeSign(folder / "loose", nullptr), SecStatus::notSigned);
}

TEST_F(SealedBundle, OnlyATrustedIdentityAnchorsCode) {
  const char* anchor = "anchor apple generic";
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed) << "not trusted yet";
  // The bundle is not signed again, yet the next check succeeds: the store is consulted when code
  // is checked, not when it is signed.
  ASSERT_TRUE(SecTrustStoreAdd(identity->publicKey()));
  EXPECT_EQ(check(bundle, anchor), SecStatus::success);
  EXPECT_TRUE(ZQSecStaticCodeCheckPath(bundle, "(cdhash H\"00\") or (anchor apple generic)"));
  // The part before the dangling "or" would be satisfied by itself, so this has to fail for the
  // text as a whole.
  EXPECT_FALSE(ZQSecStaticCodeCheckPath(bundle, "anchor apple generic or"));
  EXPECT_EQ(check(helper(), anchor), SecStatus::success);

  // A key file others could have written counts for nothing.
  ::chmod(SecTrustStoreDirectory().c_str(), 0777);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);
  ::chmod(SecTrustStoreDirectory().c_str(), 0755);

  // The directory's mode is back to 0755 and the key is still in the store, so the refusals from
  // here on come from who signed the bundle, not from the state of the store.
  ASSERT_EQ(SecCodeSign(bundle, nullptr), SecStatus::success);  // ad hoc: valid, never anchored
  EXPECT_EQ(check(bundle), SecStatus::success);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);

  // A proper signature by a key that was never added to the store. Being signed by someone is not
  // enough to be anchored.
  const auto stranger = SecIdentity::generate();
  ASSERT_EQ(SecCodeSign(bundle, &*stranger), SecStatus::success);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);
}

TEST_F(SealedBundle, ARunningProcessIsCheckedByItsImage) {
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  // The executable is a copy of sleep, so the argument keeps the child alive for 60 seconds, which
  // bounds how long the checks below may take.
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_GT(child.pid(), 0);
  // Between fork and exec the child's /proc entry still names the test runner's image. Checking
  // before the link changes would judge the wrong executable.
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));

  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text));
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text)) << "and again, from the cache";
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), "(cdhash H\"00\") or (" + *text + ")"));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *requirement(helper())));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), "cdhash H\"00\" and more"));
  EXPECT_FALSE(ZQSecCodeCheckPid(::getpid(), *text)) << "the test runner is not that build";

  const auto started = ZQProcessStartTime(child.pid());
  ASSERT_TRUE(started);
  // If the runner's own start time cannot be read, the fallback of UINT64_MAX makes the comparison
  // fail rather than pass unnoticed. Equality is allowed because both may start within the same
  // tick.
  EXPECT_GE(*started, ZQProcessStartTime(::getpid()).value_or(UINT64_MAX)) << "ticks since boot, later for the child";
  EXPECT_GT(*started, 0u);
  // Pids are reused, so a caller can pass the start time it noted earlier. The check then holds
  // only while pid and start time still belong together; one tick off is already refused.
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text, started));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text, *started + 1)) << "a pid now naming another process";

  // Replacing the file on disk does not change what runs, and what runs no longer matches the seal.
  const fs::path replacement = bundle / "Contents/MacOS/.new";
  // Renaming a new file over the old one leaves the child on the unlinked original, whereas
  // writing into a running executable fails on Linux. The replacement comes from the same
  // /bin/sleep, so equal contents at the path do not make up for the process running another file.
  fs::copy_file("/bin/sleep", replacement);
  fs::rename(replacement, main());
  SecSigningInformation information;
  EXPECT_EQ(SecCodeCheckValidity(child.pid(), *SecRequirementCreateWithString(*text), std::nullopt, &information),
            SecStatus::executableModified);

  child.kill(SIGKILL);
  // A killed child keeps its pid as a zombie until it is waited for, so the pid is gone only after
  // this call.
  child.wait();
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)) << "a pid that no longer runs";
}

// What runs is more than the executable: code the loader was told to preload, or mapped from a file
// that is neither the executable nor a system file, makes the process one whose running image no
// longer matches its seal.
TEST_F(SealedBundle, ARunningProcessWithCodeItsSealDoesNotCoverIsRefused) {
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  const fs::path libc = fs::canonical("/lib/x86_64-linux-gnu/libc.so.6");
  ZQTest::TemporaryFolder libraries;
  // The same bytes as the system's library but in another folder, so the row that loads it is
  // refused for where the file lies and not for what it contains.
  fs::copy_file(libc, libraries / "libc.so.6");
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    SecStatus status;
  };
  // Being told to preload is enough for a refusal, even when the library is the system's own libc,
  // which the process maps anyway. A variable that is set but empty counts as not set.
  const Case cases[] = {
      {"nothing preloaded", {}, SecStatus::success},
      {"an empty preload", {"LD_PRELOAD="}, SecStatus::success},
      {"a system library preloaded", {"LD_PRELOAD=" + libc.string()}, SecStatus::executableModified},
      {"an audit library asked for", {"LD_AUDIT=" + libc.string()}, SecStatus::executableModified},
      {"a copy of a system library loaded from a folder of anyone's", {"LD_LIBRARY_PATH=" + libraries.path().string()},
       SecStatus::executableModified},
  };
  for (const auto& c : cases) {
    ZQTest::ChildProcess child(main(), {"60"}, c.environment);
    // The exe link changes at exec, before the loader has mapped any library. Waiting for libc in
    // the maps as well keeps the check from running before the copied library is there to be seen.
    ASSERT_TRUE(ZQTest::eventually([&] {
      const auto maps = ZQReadFile("/proc/" + std::to_string(child.pid()) + "/maps").value_or("");
      return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main() && maps.find("libc") != std::string::npos;
    })) << c.what;
    SecSigningInformation information;
    EXPECT_EQ(SecCodeCheckValidity(child.pid(), *SecRequirementCreateWithString(*text), std::nullopt, &information), c.status)
        << c.what;
    // The answer depends on the process, not just on its executable and seal, so a verdict kept
    // from the first call must not turn a refusal into a success. The five rows share one
    // executable, which tests the same thing across processes.
    EXPECT_EQ(SecCodeCheckValidity(child.pid(), *SecRequirementCreateWithString(*text)), c.status) << c.what << ", again";
  }
}

// What a program outside this tree runs to check a peer: the tool, by pid, against a requirement.
TEST_F(SealedBundle, TheToolChecksARunningProcessByPid) {
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
  const std::string pid = std::to_string(child.pid());
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string said;
  };
  // Status 0 means valid or displayed, 1 that the check failed, and 2 that the command line was
  // not understood. A pid has to be a number to its last character: 12x is a usage error, not pid
  // 12.
  const Case cases[] = {
      {{"verify", "--pid", pid}, 0, "pid " + pid + ": valid"},
      {{"verify", "--requirement", *text, "--pid", pid}, 0, "pid " + pid + ": valid"},
      {{"verify", "--requirement", "cdhash H\"00\"", "--pid", pid}, 1, "pid " + pid + ": "},
      {{"verify", "--pid", std::to_string(::getpid())}, 1, "not signed"},
      {{"verify", "--pid", "12x"}, 2, "usage:"},
      {{"verify", "--pid"}, 2, "usage:"},
      {{"display", "--pid", pid}, 0, "Requirement=" + *text + "\n"},
  };
  for (const auto& row : cases) {
    std::vector<std::string> command{ZQ_CODESIGN};
    command.insert(command.end(), row.command.begin(), row.command.end());
    const auto result = runTool(command);
    EXPECT_EQ(result.status, row.status) << row.command.back() << ": " << result.output;
    EXPECT_NE(result.output.find(row.said), std::string::npos) << result.output;
  }
  EXPECT_EQ(runTool({ZQ_CODESIGN, "display", "--pid", pid}).output, runTool({ZQ_CODESIGN, "display", bundle.string()}).output)
      << "the running process shows what its bundle does";

  // What runs, not what lies at the path now.
  const fs::path replacement = bundle / "Contents/MacOS/.new";
  fs::copy_file("/bin/sleep", replacement);
  fs::rename(replacement, main());
  EXPECT_EQ(runTool({ZQ_CODESIGN, "verify", "--pid", pid}).status, 1);
}

TEST_F(SealedBundle, AnExecutableLargerThanAnyRealOneIsRefusedWithoutHashingIt) {
  // Padded past the limit (sparse: it costs no disk). Hashing it would find it modified; the size
  // alone refuses it first, running or on disk.
  const auto sealed = requirement(bundle);
  ASSERT_TRUE(sealed);
  // One byte past the limit, the smallest size to be refused. The file is grown before the child
  // starts, because Linux does not let a running executable be resized.
  fs::resize_file(main(), SecCodeMaximumExecutableBytes + 1);
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
  // Read after requirement() has done its own counted work, so an unchanged counter at the end
  // speaks for the three checks below alone.
  const auto workedOut = SecVerdictsWorkedOut();
  SecSigningInformation information;
  EXPECT_EQ(SecCodeCopyGuestInformation(child.pid(), std::nullopt, information), SecStatus::executableTooLarge);
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *sealed));
  EXPECT_EQ(check(bundle), SecStatus::executableTooLarge);
  EXPECT_EQ(SecVerdictsWorkedOut(), workedOut) << "nothing was read";
}

TEST_F(SealedBundle, ARunningProcessFollowsItsSeal) {
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
  const auto before = requirement(bundle);
  ASSERT_TRUE(ZQSecCodeCheckPid(child.pid(), *before));
  // The seal is a file apart from the executable, so signing again leaves the child's image as it
  // was. The same process therefore fails the old requirement and meets the new one without a
  // restart.
  ASSERT_EQ(SecCodeSign(bundle, nullptr), SecStatus::success);
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *before)) << "the cache must notice the new seal";
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *requirement(bundle)));
}

TEST_F(SealedBundle, AHostileSealIsRefusedCleanlyWhetherCheckedOnDiskOrRunning) {
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  const fs::path seal = SecSealPath(main());

  // Deeper, larger or of more values than any real seal, though well formed (the padding lies
  // outside the code directory, so the signature still holds).
  const auto sealText = ZQReadFile(seal);
  ASSERT_TRUE(sealText);
  // Writes a new file in place of the old seal. The parameter hides the requirement text of the
  // same name outside the lambda.
  const auto resealWith = [&](const std::string& text) {
    fs::remove(seal);
    std::ofstream(seal, std::ios::binary) << text;
  };
  // The loop and the closing element give one zero more than the permitted number of values: a
  // limit of 3 would give [0,0,0,0]. The original members follow after the first brace, and the
  // size assertion below makes sure that the count and not the length is what gets refused.
  std::string manyValues = "{\"padding\":[";
  for (std::size_t i = 0; i < SecSealMaximumValues; ++i) manyValues += "0,";
  manyValues += "0]," + sealText->substr(sealText->find('{') + 1);
  ASSERT_LT(manyValues.size(), SecSealMaximumSize);
  // The two deep rows show the difference between the refusals: nesting within the size bound is a
  // malformed seal, while the larger one is reported as too large.
  const std::vector<std::tuple<const char*, SecStatus, std::function<void()>>> hostile = {
      {"wide", SecStatus::sealTooLarge, [&] { ZQTest::widenSeal(seal); }},
      {"just over the size bound", SecStatus::sealTooLarge, [&] { ZQTest::widenSeal(seal, SecSealMaximumSize + 1); }},
      {"small but of too many values", SecStatus::sealTooLarge, [&] { resealWith(manyValues); }},
      {"deep", SecStatus::sealTooLarge, [&] { ZQTest::deepenSeal(seal); }},
      {"deep within the size bound", SecStatus::malformedSeal, [&] { ZQTest::deepenSeal(seal, 1000); }},
  };
  for (const auto& [name, refusal, apply] : hostile) {
    apply();
    EXPECT_EQ(check(bundle), refusal) << name;
    EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)) << name;
    // Putting the original bytes back restores the original hash too, so text stays valid for the
    // next row and each row starts from a bundle that passes.
    resealWith(*sealText);
    EXPECT_EQ(check(bundle), SecStatus::success) << name << ": the same seal within the bounds passes";
  }
  ZQTest::widenSeal(seal, sealText->size() + 8 * 1024);
  EXPECT_EQ(check(bundle), SecStatus::success) << "a seal within both bounds, however padded";
  resealWith(*sealText);


  // A FIFO, and a link to the real seal, where the seal should be: refused without waiting.
  fs::remove(seal);
  // Opening a FIFO for reading normally blocks until a writer appears, so a checker that simply
  // opened the seal would hang here instead of refusing it.
  ZQTest::makeFIFO(seal);
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(seal, [&] { EXPECT_NE(check(bundle), SecStatus::success); }));
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(seal, [&] { EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)); }));
  fs::remove(seal);
  ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  // Signing again gave the build a new hash, so the earlier text no longer applies. The pid check
  // passes before the seal is moved, which leaves the link itself as the reason for the refusals
  // that follow.
  const auto resealed = requirement(bundle);
  ASSERT_TRUE(resealed);
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *resealed));
  fs::rename(seal, folder / "elsewhere.seal");
  fs::create_symlink(folder / "elsewhere.seal", seal);
  EXPECT_NE(check(bundle), SecStatus::success);
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *resealed));
}

TEST_F(SealedBundle, AVerdictIsKeptPerVersionOfTheExecutableAndItsSealForEveryKindOfCheck) {
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
  const auto count = [] { return SecVerdictsWorkedOut(); };
  auto before = count();
  const auto text = requirement(bundle);  // the static check works out the main and the nested executable
  ASSERT_TRUE(text);
  // One verdict each for Probe and Helper. The counter is compared by difference, since earlier
  // checks have already raised it.
  EXPECT_EQ(count() - before, 2u);
  before = count();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text));
  EXPECT_TRUE(requirement(bundle));
  EXPECT_EQ(count(), before) << "the running and the static check share what they worked out";

  // A touch makes a new version of the seal: worked out once more, however many check it at once.
  const fs::path seal = SecSealPath(main());
  // The contents stay the same, so the requirement still matches. Moving the time by a full second
  // makes the new version visible even where file times are coarse.
  fs::last_write_time(seal, fs::last_write_time(seal) + std::chrono::seconds(1));
  before = count();
  std::vector<std::thread> checks;
  std::atomic<int> passed = 0;
  for (int i = 0; i < 16; ++i)
    checks.emplace_back([&] { passed += ZQSecCodeCheckPid(child.pid(), *text) ? 1 : 0; });
  for (auto& check : checks) check.join();
  EXPECT_EQ(passed, 16);
  // Checks that overlap before the first verdict is kept may each work it out, so the count is
  // held between one and SecCodeChecksPerUser, not to exactly one.
  EXPECT_GE(count() - before, 1u);
  EXPECT_LE(count() - before, static_cast<std::uint64_t>(SecCodeChecksPerUser)) << "checks waiting their turn find the verdict";
}

TEST_F(SealedBundle, ASealIsWrittenExactlyWhenEveryCheckerAcceptsIt) {
  const fs::path seal = SecSealPath(main());
  const auto sealText = ZQReadFile(seal);
  ASSERT_TRUE(sealText);
  const std::size_t ownValues = valuesIn(ZQJSON::parse(*sealText));
  const auto reseal = [&](const std::string& text) {
    fs::remove(seal);
    std::ofstream(seal, std::ios::binary) << text;
  };
  // The checker at each bound. White space adds bytes and a padding array adds values; both lie
  // outside the code directory, so the signature still holds.
  const auto ofBytes = [&](std::size_t bytes) { return *sealText + std::string(bytes - sealText->size(), ' '); };
  const auto ofValues = [&](std::size_t values) {
    std::string padding = "0";  // the array is one value and holds the others
    // Starts at two above the seal's own count, for the array and its first zero. With 50 values
    // of its own and 55 wanted, three more zeros are added: 50 + 1 + 4 = 55.
    for (std::size_t i = ownValues + 2; i < values; ++i) padding += ",0";
    return "{\"padding\":[" + padding + "]," + sealText->substr(sealText->find('{') + 1);
  };
  struct Case {
    const char* name;
    std::string text;
    SecStatus expected;
  };
  const Case checked[] = {
      {"bytes at the bound", ofBytes(SecSealMaximumSize), SecStatus::success},
      {"one byte over", ofBytes(SecSealMaximumSize + 1), SecStatus::sealTooLarge},
      {"values at the bound", ofValues(SecSealMaximumValues), SecStatus::success},
      {"one value over", ofValues(SecSealMaximumValues + 1), SecStatus::sealTooLarge},
  };
  for (const auto& row : checked) {
    reseal(row.text);
    EXPECT_EQ(check(bundle), row.expected) << row.name;
  }
  reseal(ofBytes(SecSealMaximumSize + 1));
  const auto verified = runTool({ZQ_CODESIGN, "verify", bundle.string()});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.output.find("the seal is too large"), std::string::npos) << verified.output;

  // The signer around the bound: a bundle of small files with long names (fewer to hash), one of
  // them named so that the seal lands within a few bytes of the bound on either side. Only the
  // digits of the signing time vary between two signings of the same files, so each row says what
  // its seal came to.
  ZQTest::BundleLayout layout;
  layout.mainExecutable = "Many";
  layout.executables = {{"Many", "/bin/true"}};
  const fs::path many = ZQTest::makeBundle(folder.path(), "Many.app", layout);
  const fs::path resources = many / "Contents/Resources";
  fs::create_directories(resources);
  int files = 0;
  const auto file = [&](int index) {
    // Five padded digits keep the name at 186 characters whatever the index, below the usual limit
    // of 255, so that files cost about the same number of bytes in the seal.
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", index);
    return resources / (name + std::string(180, 'x'));
  };
  const auto addFiles = [&](int count) {
    // The variable files is both the number of files and the next index. Removing the file at
    // --files later takes away the last one and keeps the numbering without gaps.
    for (int end = files + count; files < end; ++files) std::ofstream(file(files)) << files;
  };
  const auto sign = [&](const fs::path& code) {
    std::size_t bytes = 0;
    // The size is reported even when the signer refuses to write, and the rows over the bound
    // below depend on that.
    const SecStatus status = SecCodeSign(code, nullptr, &bytes);
    return std::pair{status, bytes};
  };
  addFiles(100);
  const std::size_t hundred = sign(many).second;
  addFiles(100);
  const std::size_t twoHundred = sign(many).second;
  // The difference between two signings cancels whatever does not grow with the files, and adding
  // 50 rounds to the nearest byte. With 1,000 bytes left and 300 per file, the next line adds 3 -
  // 1 = 2 files, leaving room for the pad file.
  const std::size_t perFile = (twoHundred - hundred + 50) / 100;
  addFiles(static_cast<int>((SecSealMaximumSize - twoHundred) / perFile) - 1);
  // The pad file's name below Resources takes `length` characters besides its separators, split
  // between a folder and the file so that neither passes the file system's 255.
  const auto pad = [&](std::size_t length) {
    fs::remove_all(resources / "pad");
    // Leaves at least one character for the file: a length of 10 becomes 9 and 1, a length of 300
    // becomes 200 and 100. The length must be at least 2, and the old pad is removed first because
    // its folder name differs.
    const std::size_t folderLength = std::min<std::size_t>(length - 1, 200);
    fs::create_directories(resources / "pad" / std::string(folderLength, 'p'));
    std::ofstream(resources / "pad" / std::string(folderLength, 'p') / std::string(length - folderLength, 'q')) << "pad";
  };
  pad(10);
  std::size_t filled = 0;
  for (;;) {
    const auto [status, bytes] = sign(many);
    if (status == SecStatus::success) {
      filled = bytes;
      break;
    }
    fs::remove(file(--files));  // the signing time came out longer: one file fewer
  }
  // Cannot wrap, as the loop ends only with a seal that was accepted. Each further character in
  // the pad's name is expected to add one byte, so a seal 100 bytes short needs a name of 110
  // characters to reach the bound.
  const std::size_t gap = SecSealMaximumSize - filled;

  const fs::path manySeal = SecSealPath(many / "Contents/MacOS/Many");
  std::size_t closestUnder = 0, closestOver = SIZE_MAX;
  for (int shift = -4; shift <= 4; ++shift) {
    // A negative shift is converted to unsigned and wraps, but the sum wraps back: it is never
    // less than 6.
    pad(10 + gap + shift);
    // Taken before each signing, so that a refusal can be shown to leave the previous seal in
    // place byte for byte.
    const auto before = ZQReadFile(manySeal);
    const auto [status, bytes] = sign(many);
    if (bytes <= SecSealMaximumSize) {
      closestUnder = std::max(closestUnder, bytes);
      EXPECT_EQ(status, SecStatus::success) << bytes << " bytes";
      EXPECT_EQ(fs::file_size(manySeal), bytes);
      EXPECT_EQ(check(many), SecStatus::success) << bytes << " bytes: what the signer writes, a checker accepts";
    } else {
      closestOver = std::min(closestOver, bytes);
      EXPECT_EQ(status, SecStatus::sealTooLarge) << bytes << " bytes";
      EXPECT_TRUE(ZQReadFile(manySeal) == before) << bytes << " bytes: nothing was written";
    }
  }
  // The starting values 0 and SIZE_MAX fail these two checks, so the loop cannot pass with rows on
  // just one side of the bound.
  EXPECT_GE(closestUnder, SecSealMaximumSize - 16) << "rows just under the bound";
  EXPECT_LE(closestOver, SecSealMaximumSize + 16) << "rows just over the bound";

  // Far enough past the bound that a signing time a few digits shorter cannot bring the seal back
  // under it. The tool has to report the refusal and name the limit in bytes.
  pad(10 + gap + 32);
  const auto refused = runTool({ZQ_CODESIGN, "sign", "--adhoc", many.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("not sealed"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find(std::to_string(SecSealMaximumSize)), std::string::npos) << refused.output;
}
