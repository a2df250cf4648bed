/*
 * Checks how the application and its fan helper identify each other: shared names and daemon
 * plist, code requirements, and the fingerprint built from a signed bundle. Most cases build a
 * throwaway bundle through makeApplication and query it in this process. The last two run the
 * prebuilt test application as a child process and read the JSON it prints. The bundle has to be
 * complete before it is signed, and the key has to enter the trust store before the probe can
 * report support for the control service.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "SecIdentity.h"
#include "SecStaticCode.h"
#include "ZQBundle.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFileIO.h"
#include "ZQSignedApplication.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The daemon plist the application ships, and the one the test applications carry instead.
const fs::path shippedPlist = fs::path(ZQ_TEST_SOURCE_DIR) / "../apps/Ventora" / ZQFanHelperIdentity::plist;
const fs::path testPlist = fs::path(ZQ_TEST_SOURCE_DIR) / "support" / ZQFanHelperIdentity::plist;

constexpr const char* plistText = "<plist version=\"1.0\"><dict/></plist>\n";
// Goes with plistText byte for byte: the fingerprint test expects it as the last part, so a change
// to that text needs a new digest here.
constexpr const char* plistDigest = "c965c1043ef5b7b37f3d89f110131626e03dc385aae43b8ef790a3c7d03e4a90";

// Keeps empty parts, so n separators give n + 1 parts: "a||b" becomes "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// A sealed application bundle with a helper and, unless told otherwise, the daemon plist.
fs::path makeApplication(const fs::path& folder, bool withPlist = true, bool helperIsCode = true) {
  ZQTest::BundleLayout layout;
  layout.identifier = "com.quillmere.Ventora";
  layout.mainExecutable = "Ventora";
  layout.executables = {{"Ventora", "/bin/true"}, {"ZQFanControlHelper", "/bin/false"}};
  // Left out before signing, so the bundle without a plist still has a valid seal and lacks
  // nothing else.
  if (withPlist) layout.files["Library/LaunchDaemons/com.quillmere.Ventora.control.plist"] = plistText;
  const fs::path bundle = ZQTest::makeBundle(folder, "Ventora.app", layout);
  // Without its execute bit the helper is sealed as a plain file of the bundle, with no seal of its own.
  if (!helperIsCode) fs::permissions(bundle / "Contents/MacOS/ZQFanControlHelper", fs::perms(0644));
  // Each call signs with a newly generated identity. Signing comes last because the seal covers
  // the files as they are at that moment.
  const auto identity = SecIdentity::generate();
  EXPECT_EQ(SecCodeSign(bundle, &*identity), SecStatus::success);
  return bundle;
}

// Runs the executable with the argument "identity" and parses its output as JSON. A nonzero exit
// is recorded with the output, but parsing is still attempted.
ZQJson identityOf(const fs::path& executable, const std::vector<std::string>& environment = {}) {
  const auto result = ZQTest::run(executable, {"identity"}, environment);
  EXPECT_EQ(result.status, 0) << result.output;
  return ZQJSON::parse(result.output);
}

}  // namespace

TEST(ZQFanHelperIdentity, NamesBothSidesAgreeOn) {
  EXPECT_EQ(ZQFanHelperIdentity::name, "com.quillmere.Ventora.fan-control");
  EXPECT_EQ(ZQFanHelperIdentity::plist, "com.quillmere.Ventora.control.plist");
  EXPECT_EQ(ZQFanHelperIdentity::legacyPlist, "com.quillmere.Ventora.fan-control.plist");
  EXPECT_EQ(ZQFanHelperIdentity::executable, "ZQFanControlHelper");
  // The application is found by going up from the executable: ZQFanControlHelper, MacOS and
  // Contents are dropped.
  EXPECT_EQ(ZQFanHelperIdentity::applicationURL("/Applications/Ventora.app/Contents/MacOS/ZQFanControlHelper"),
            "/Applications/Ventora.app");

  // The shipped plist, by the name the application registers, starts the helper's executable and
  // serves the service the application connects to, and nothing else.
  const auto plist = ZQReadPropertyList(shippedPlist);
  ASSERT_TRUE(plist && plist->is_object()) << shippedPlist;
  // stem() removes just the last extension, so the expected label is
  // "com.quillmere.Ventora.control".
  EXPECT_EQ(plist->value("Label", ""), fs::path(ZQFanHelperIdentity::plist).stem().string());
  EXPECT_EQ(plist->value("BundleProgram", ""), "Contents/MacOS/" + std::string(ZQFanHelperIdentity::executable));
  // The whole object is compared, so a second service in the plist would fail here.
  EXPECT_EQ(plist->value("MachServices", ZQJson()), (ZQJson{{std::string(ZQFanHelperIdentity::name), true}}));
}

// The test applications' plist starts the helper again sooner and gives it less time to end, so that
// the tests of a killed or ending helper run in seconds; in everything else it is the shipped one.
TEST(ZQFanHelperIdentity, TheTestPlistDiffersFromTheShippedOneOnlyInItsTimings) {
  auto shipped = ZQReadPropertyList(shippedPlist);
  auto test = ZQReadPropertyList(testPlist);
  ASSERT_TRUE(shipped && shipped->is_object()) << shippedPlist;
  ASSERT_TRUE(test && test->is_object()) << testPlist;
  // Both keys are erased on both sides, so neither their values nor their presence count in the
  // comparison.
  for (const char* timing : {"ThrottleInterval", "ExitTimeOut"}) {
    shipped->erase(timing);
    test->erase(timing);
  }
  EXPECT_EQ(*test, *shipped);
}

TEST(ZQFanHelperIdentity, FingerprintJoinsPathRequirementsAndPlistDigest) {
  ZQTest::TemporaryFolder folder;
  const fs::path application = makeApplication(folder.path());
  const auto fingerprint = ZQFanHelperIdentity::registrationBuild(application);
  ASSERT_TRUE(fingerprint);
  const auto parts = split(*fingerprint, '|');
  // Asserted before the parts are indexed. A '|' inside the path or a requirement would also show
  // up here as an extra part.
  ASSERT_EQ(parts.size(), 4u) << *fingerprint;
  EXPECT_EQ(parts[0], application.string());
  EXPECT_EQ(parts[1], ZQSignedApplication::requirement(application));
  EXPECT_EQ(parts[2], ZQFanHelperIdentity::serverRequirement(application));
  // The same value is derived again straight from the helper's executable, so serverRequirement
  // must describe the helper and not the bundle around it.
  EXPECT_EQ(parts[2], ZQSignedApplication::requirement(application / "Contents/MacOS/ZQFanControlHelper"));
  // With equal requirements, the checks above could not tell whether the two parts had been
  // swapped.
  EXPECT_NE(parts[1], parts[2]);
  EXPECT_EQ(parts[3], plistDigest);
  // An unchanged bundle has to give the same text on every call, otherwise a comparison of
  // fingerprints would report changes that never happened.
  EXPECT_EQ(ZQFanHelperIdentity::registrationBuild(application), fingerprint);

  // Moved: only the path differs.
  const fs::path moved = folder / "Elsewhere/Ventora.app";
  // rename does not create folders, so the new parent has to exist first.
  fs::create_directories(moved.parent_path());
  fs::rename(application, moved);
  const auto movedFingerprint = ZQFanHelperIdentity::registrationBuild(moved);
  ASSERT_TRUE(movedFingerprint);
  EXPECT_NE(movedFingerprint, fingerprint);
  // Each fingerprint is cut by the length of its own path. What remains, from the first '|' on,
  // holds both requirements and the digest, and must be equal.
  EXPECT_EQ(movedFingerprint->substr(moved.string().size()), fingerprint->substr(application.string().size()));
}

TEST(ZQFanHelperIdentity, NoFingerprintWithoutThePlistOrASignedHelper) {
  // Two folders are needed because both bundles are named Ventora.app.
  ZQTest::TemporaryFolder withoutPlist, unsignedHelper;
  const fs::path noPlist = makeApplication(withoutPlist.path(), false);
  // The seal and the helper are in order here, which leaves the absent plist as the reason for the
  // missing fingerprint.
  EXPECT_TRUE(ZQSignedApplication::requirement(noPlist));
  EXPECT_TRUE(ZQFanHelperIdentity::serverRequirement(noPlist));
  EXPECT_FALSE(ZQFanHelperIdentity::registrationBuild(noPlist));

  const fs::path noHelperSeal = makeApplication(unsignedHelper.path(), true, false);
  // The bundle as a whole still has a requirement; the helper's alone is missing, and that is
  // enough to prevent a fingerprint.
  EXPECT_TRUE(ZQSignedApplication::requirement(noHelperSeal));
  EXPECT_FALSE(ZQFanHelperIdentity::serverRequirement(noHelperSeal));
  EXPECT_FALSE(ZQFanHelperIdentity::registrationBuild(noHelperSeal));
}

// The sealed test application (the probe as main executable and as helper) reports its identity.
TEST(ZQFanHelperIdentity, TheRunningBuildFindsItsBundleThroughSymbolicLinks) {
  // The expected path is made canonical because the child is started through a link and reports
  // the resolved location.
  const fs::path application = fs::canonical(ZQ_TEST_APP);
  const fs::path helper = application / "Contents/MacOS/ZQFanControlHelper";
  ZQTest::TemporaryFolder links;
  // The links lie in a folder without any bundle layout, so going up from the link's own path
  // would not lead to the application.
  fs::create_symlink(helper, links / "helper");
  fs::create_symlink(application / "Contents/MacOS/ZQProbe", links / "app");

  const auto fingerprint = ZQFanHelperIdentity::registrationBuild(application);
  ASSERT_TRUE(fingerprint);
  const auto applicationRequirement = ZQSignedApplication::requirement(application);
  const auto helperRequirement = ZQSignedApplication::requirement(helper);
  for (const auto& [link, ownRequirement] : {std::pair{links / "app", applicationRequirement},
                                             std::pair{links / "helper", helperRequirement}}) {
    const ZQJson identity = identityOf(link);
    EXPECT_EQ(identity["applicationURL"], application.string()) << link;
    EXPECT_EQ(identity["registrationBuild"], *fingerprint) << link;
    // The server is the helper whichever executable asks, while "requirement" below belongs to the
    // executable that was started.
    EXPECT_EQ(identity["serverRequirement"], *helperRequirement) << link;
    EXPECT_EQ(identity["requirement"], *ownRequirement) << link;
  }
}

TEST(ZQFanHelperIdentity, OnlyABuildSealedByATrustedIdentitySupportsTheControlService) {
  ZQTest::TemporaryFolder root, copies;
  const std::vector<std::string> environment = {"ZQ_PLATFORM_ROOT=" + root.path().string()};
  const fs::path probe = fs::path(ZQ_TEST_APP) / "Contents/MacOS/ZQProbe";
  // Runs before the key is added, to show that a valid seal alone does not enable the service.
  EXPECT_EQ(identityOf(probe, environment)["supportsControlService"], false) << "identity not trusted";

  const auto key = SecPublicKeyFromPEM(ZQReadFile(ZQ_DEVELOPMENT_IDENTITY ".pub").value_or(""));
  ASSERT_TRUE(key);
  ::setenv("ZQ_PLATFORM_ROOT", root.path().c_str(), 1);
  // This call runs in the test's own process, so the variable is set here for a moment. The probes
  // get it through their environment instead.
  ASSERT_TRUE(SecTrustStoreAdd(*key));
  ::unsetenv("ZQ_PLATFORM_ROOT");
  EXPECT_EQ(identityOf(probe, environment)["supportsControlService"], true);

  const fs::path adhoc = copies / "ZQTestApp.app";
  // A copy is signed again, so the test application shared with other tests keeps its seal.
  fs::copy(ZQ_TEST_APP, adhoc, fs::copy_options::recursive);
  // Signing without an identity gives an ad hoc seal, which names no signer that the trust store
  // could know.
  ASSERT_EQ(SecCodeSign(adhoc, nullptr), SecStatus::success);
  const ZQJson adhocIdentity = identityOf(adhoc / "Contents/MacOS/ZQProbe", environment);
  EXPECT_EQ(adhocIdentity["supportsControlService"], false);
  EXPECT_TRUE(adhocIdentity.contains("registrationBuild")) << "ad hoc is still validly sealed";
}
