#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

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

void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

// A bundle whose main executable is a copy of sleep (so a test can run it), with a second executable,
// resources and a symbolic link; signed by `identity`, or ad hoc.
class SealedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZQ_PLATFORM_ROOT", root.path().c_str(), 1);
    ZQTest::BundleLayout layout;
    layout.mainExecutable = "Probe";
    layout.executables = {{"Probe", "/bin/sleep"}, {"Helper", "/bin/true"}};
    layout.files = {{"Resources/Localizations.json", "{}"}, {"Library/LaunchDaemons/x.plist", "<plist/>"}};
    bundle = ZQTest::makeBundle(folder.path(), "Probe.app", layout);
    fs::create_symlink("Localizations.json", bundle / "Contents/Resources/link");
    ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  }
  void TearDown() override { ::unsetenv("ZQ_PLATFORM_ROOT"); }

  fs::path main() const { return bundle / "Contents/MacOS/Probe"; }
  fs::path helper() const { return bundle / "Contents/MacOS/Helper"; }
  SecStatus check(const fs::path& path, const char* requirementText = nullptr) const {
    const auto code = SecStaticCodeCreateWithPath(path);
    if (!code) return SecStatus::notCode;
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
  const std::string deep = std::string(40, '(') + "anchor apple generic" + std::string(40, ')');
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
  ASSERT_EQ(text->size(), 9 + 64 + 1);
  EXPECT_TRUE(text->starts_with("cdhash H\"") && text->ends_with("\""));
  EXPECT_EQ(text->substr(9, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(requirement(bundle), text);
  EXPECT_EQ(requirement(main()), text) << "a bundle is identified by its main executable";
  const auto helperText = requirement(helper());
  ASSERT_TRUE(helperText);
  EXPECT_NE(helperText, text);

  ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  EXPECT_TRUE(requirement(bundle));
  EXPECT_NE(requirement(bundle), text) << "re-signing names a new build";
  EXPECT_NE(requirement(helper()), helperText);
}

TEST_F(SealedBundle, AnyChangeAfterSigningVoidsTheRequirement) {
  struct Tampering {
    const char* name;
    SecStatus expected;
    std::function<void()> apply;
  };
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
         text.replace(text.find("\"identifier\": \""), 15, "\"identifier\": \"x");
         std::ofstream(seal) << text;
       }},
      {"seal removed", SecStatus::notSigned, [&] { fs::remove(bundle / "Contents/_CodeSignature/Probe.seal"); }},
  };
  ZQTest::TemporaryFolder copies;
  const fs::path original = bundle;
  for (const auto& tampering : tamperings) {
    bundle = copies / (std::string(tampering.name) + ".app");
    fs::copy(original, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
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
  for (const fs::path& path : {folder / "missing.app", folder / "plain.txt", folder / "Empty.app", unsigned_,
                               folder / "loose", bundle / "Contents/Info.plist"})
    EXPECT_FALSE(requirement(path)) << path;
  EXPECT_EQ(SecCodeSign(folder / "loose", nullptr), SecStatus::notSigned);
}

TEST_F(SealedBundle, OnlyATrustedIdentityAnchorsCode) {
  const char* anchor = "anchor apple generic";
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed) << "not trusted yet";
  ASSERT_TRUE(SecTrustStoreAdd(identity->publicKey()));
  EXPECT_EQ(check(bundle, anchor), SecStatus::success);
  EXPECT_TRUE(ZQSecStaticCodeCheckPath(bundle, "(cdhash H\"00\") or (anchor apple generic)"));
  EXPECT_FALSE(ZQSecStaticCodeCheckPath(bundle, "anchor apple generic or"));
  EXPECT_EQ(check(helper(), anchor), SecStatus::success);

  // A key file others could have written counts for nothing.
  ::chmod(SecTrustStoreDirectory().c_str(), 0777);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);
  ::chmod(SecTrustStoreDirectory().c_str(), 0755);

  ASSERT_EQ(SecCodeSign(bundle, nullptr), SecStatus::success);  // ad hoc: valid, never anchored
  EXPECT_EQ(check(bundle), SecStatus::success);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);

  const auto stranger = SecIdentity::generate();
  ASSERT_EQ(SecCodeSign(bundle, &*stranger), SecStatus::success);
  EXPECT_EQ(check(bundle, anchor), SecStatus::requirementFailed);
}

TEST_F(SealedBundle, ARunningProcessIsCheckedByItsImage) {
  const auto text = requirement(bundle);
  ASSERT_TRUE(text);
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));

  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text));
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text)) << "and again, from the cache";
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), "(cdhash H\"00\") or (" + *text + ")"));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *requirement(helper())));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), "cdhash H\"00\" and more"));
  EXPECT_FALSE(ZQSecCodeCheckPid(::getpid(), *text)) << "the test runner is not that build";

  const auto started = ZQProcessStartTime(child.pid());
  ASSERT_TRUE(started);
  EXPECT_GE(*started, ZQProcessStartTime(::getpid()).value_or(UINT64_MAX)) << "ticks since boot, later for the child";
  EXPECT_GT(*started, 0u);
  EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text, started));
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text, *started + 1)) << "a pid now naming another process";

  // Replacing the file on disk does not change what runs, and what runs no longer matches the seal.
  const fs::path replacement = bundle / "Contents/MacOS/.new";
  fs::copy_file("/bin/sleep", replacement);
  fs::rename(replacement, main());
  SecSigningInformation information;
  EXPECT_EQ(SecCodeCheckValidity(child.pid(), *SecRequirementCreateWithString(*text), std::nullopt, &information),
            SecStatus::executableModified);

  child.kill(SIGKILL);
  child.wait();
  EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)) << "a pid that no longer runs";
}

TEST_F(SealedBundle, AnExecutableLargerThanAnyRealOneIsRefusedWithoutHashingIt) {
  // Padded past the limit (sparse: it costs no disk). Hashing it would find it modified; the size
  // alone refuses it first, running or on disk.
  const auto sealed = requirement(bundle);
  ASSERT_TRUE(sealed);
  fs::resize_file(main(), SecCodeMaximumExecutableBytes + 1);
  ZQTest::ChildProcess child(main(), {"60"});
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe") == main(); }));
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
  const auto resealWith = [&](const std::string& text) {
    fs::remove(seal);
    std::ofstream(seal, std::ios::binary) << text;
  };
  std::string manyValues = "{\"padding\":[";
  for (std::size_t i = 0; i < SecSealMaximumValues; ++i) manyValues += "0,";
  manyValues += "0]," + sealText->substr(sealText->find('{') + 1);
  ASSERT_LT(manyValues.size(), SecSealMaximumSize);
  const std::vector<std::pair<const char*, std::function<void()>>> hostile = {
      {"wide", [&] { ZQTest::widenSeal(seal); }},
      {"just over the size bound", [&] { ZQTest::widenSeal(seal, SecSealMaximumSize + 1); }},
      {"small but of too many values", [&] { resealWith(manyValues); }},
      {"deep", [&] { ZQTest::deepenSeal(seal); }},
  };
  for (const auto& [name, apply] : hostile) {
    apply();
    EXPECT_EQ(check(bundle), SecStatus::malformedSeal) << name;
    EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)) << name;
    resealWith(*sealText);
    EXPECT_EQ(check(bundle), SecStatus::success) << name << ": the same seal within the bounds passes";
  }
  ZQTest::widenSeal(seal, sealText->size() + 8 * 1024);
  EXPECT_EQ(check(bundle), SecStatus::success) << "a seal within both bounds, however padded";
  resealWith(*sealText);


  // A FIFO, and a link to the real seal, where the seal should be: refused without waiting.
  fs::remove(seal);
  ZQTest::makeFIFO(seal);
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(seal, [&] { EXPECT_NE(check(bundle), SecStatus::success); }));
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(seal, [&] { EXPECT_FALSE(ZQSecCodeCheckPid(child.pid(), *text)); }));
  fs::remove(seal);
  ASSERT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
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
  EXPECT_EQ(count() - before, 2u);
  before = count();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ZQSecCodeCheckPid(child.pid(), *text));
  EXPECT_TRUE(requirement(bundle));
  EXPECT_EQ(count(), before) << "the running and the static check share what they worked out";

  // A touch makes a new version of the seal: worked out once more, however many check it at once.
  const fs::path seal = SecSealPath(main());
  fs::last_write_time(seal, fs::last_write_time(seal) + std::chrono::seconds(1));
  before = count();
  std::vector<std::thread> checks;
  std::atomic<int> passed = 0;
  for (int i = 0; i < 16; ++i)
    checks.emplace_back([&] { passed += ZQSecCodeCheckPid(child.pid(), *text) ? 1 : 0; });
  for (auto& check : checks) check.join();
  EXPECT_EQ(passed, 16);
  EXPECT_GE(count() - before, 1u);
  EXPECT_LE(count() - before, static_cast<std::uint64_t>(SecCodeChecksPerUser)) << "checks waiting their turn find the verdict";
}
