/*
 * Checks how a tool bundle is recognised and how a chosen one is remembered. A helper writes a
 * complete but unsigned bundle, and the tests spoil or seal it before they inspect it. The table
 * test passes in a signing check of its own, so that the bundle's contents and that answer decide,
 * while a later test uses real seals. The last two tests cover the registration: a stored path
 * backed by a bookmark, and its JSON form.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "SecStaticCode.h"
#include "ToolKitTestSupport.h"
#include "ZQBundle.h"
#include "ZQExternalTool.h"

namespace fs = std::filesystem;

namespace {

// Writes <folder>/<name> as a tool bundle; `edit` changes its Info.plist or files before it is used.
fs::path makeBundle(const fs::path& folder, const std::string& name, const std::function<void(ZQJson&)>& edit = {},
                    unsigned executableMode = 0755) {
  const fs::path bundle = folder / name;
  fs::create_directories(bundle / "Contents/MacOS");
  ZQJson info = {{"CFBundleIdentifier", "com.quillmere.Ventora"},
                 {"CFBundleExecutable", "Ventora"},
                 {"ZQPerchToolIdentifier", "fans"},
                 {"ZQPerchToolAPIVersion", 1}};
  // Runs after the defaults are set and before they are written, so an edit can replace a key or
  // erase it.
  if (edit) edit(info);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is recorded
  // and the bundle is returned all the same.
  EXPECT_TRUE(ZQWritePropertyList(bundle / "Contents/Info.plist", info));
  const fs::path executable = bundle / "Contents/MacOS/Ventora";
  // The temporary stream closes at the end of this statement. The chmod after it sets the mode
  // whatever the umask, which the row with 0644 relies on too.
  std::ofstream(executable) << "#!/bin/sh\n";
  ::chmod(executable.c_str(), executableMode);
  return bundle;
}

}  // namespace

TEST(ExternalTool, KindsAndTheirNames) {
  // Asserted, because the next line indexes the list.
  ASSERT_EQ(ZQExternalToolKindAllCases().size(), 2u);
  EXPECT_EQ(ZQExternalToolKindAllCases()[0], ZQExternalToolKind::calendar);
  EXPECT_EQ(bundleIdentifier(ZQExternalToolKind::calendar), "com.quillmere.Datrix");
  EXPECT_EQ(bundleIdentifier(ZQExternalToolKind::fans), "com.quillmere.Ventora");
  EXPECT_EQ(ZQExternalToolKindFromRawValue("fans"), ZQExternalToolKind::fans);
  // Raw values are matched with their case; an unknown one gives none here, while reading it from
  // JSON throws, as the last line of this test shows.
  EXPECT_EQ(ZQExternalToolKindFromRawValue("Fans"), std::nullopt);
  EXPECT_EQ(ZQJson(ZQExternalToolKind::calendar), "calendar");
  EXPECT_THROW(ZQJson("clock").get<ZQExternalToolKind>(), ZQDecodingError);
}

TEST(ExternalTool, InspectAcceptsOnlyValidlySignedToolsOfAKnownKind) {
  TemporaryFolder folder;
  std::set<fs::path> unsigned_;
  std::vector<fs::path> asked;
  // Captures by reference, so a bundle put into unsigned_ after the rows are built still counts as
  // unsigned.
  const ZQSignatureCheck signing = [&](const fs::path& bundle) {
    asked.push_back(bundle);
    return !unsigned_.count(bundle);
  };
  struct Row {
    const char* name;
    fs::path bundle;
    std::optional<ZQExternalToolKind> kind;
  };
  const fs::path dir = folder.path();
  // The bundles are written while this array is initialised. Each refused bundle that exists
  // differs from an accepted one in one respect. The calendar row changes two keys because the
  // kind and the bundle identifier must agree; B.app changes one of them and is refused. G.app
  // shows that the version must be an integer: 1.0 is not taken for 1.
  const Row rows[] = {
      {"fans tool", makeBundle(dir, "Ventora.app"), ZQExternalToolKind::fans},
      {"extension in capitals", makeBundle(dir, "Ventora.APP"), ZQExternalToolKind::fans},
      {"calendar tool", makeBundle(dir, "Datrix.app", [](ZQJson& info) {
         info["CFBundleIdentifier"] = "com.quillmere.Datrix";
         info["ZQPerchToolIdentifier"] = "calendar";
       }), ZQExternalToolKind::calendar},
      {"not an app", makeBundle(dir, "Ventora.bundle"), std::nullopt},
      {"no bundle there", dir / "Missing.app", std::nullopt},
      {"unknown kind", makeBundle(dir, "A.app", [](ZQJson& info) { info["ZQPerchToolIdentifier"] = "clock"; }), std::nullopt},
      {"kind and identifier differ", makeBundle(dir, "B.app", [](ZQJson& info) { info["ZQPerchToolIdentifier"] = "calendar"; }), std::nullopt},
      {"identifier in other case", makeBundle(dir, "C.app", [](ZQJson& info) { info["CFBundleIdentifier"] = "com.quillmere.ventora"; }), std::nullopt},
      {"no bundle identifier", makeBundle(dir, "D.app", [](ZQJson& info) { info.erase("CFBundleIdentifier"); }), std::nullopt},
      {"version as a string", makeBundle(dir, "E.app", [](ZQJson& info) { info["ZQPerchToolAPIVersion"] = "1"; }), std::nullopt},
      {"version 2", makeBundle(dir, "F.app", [](ZQJson& info) { info["ZQPerchToolAPIVersion"] = 2; }), std::nullopt},
      {"version as a real", makeBundle(dir, "G.app", [](ZQJson& info) { info["ZQPerchToolAPIVersion"] = 1.0; }), std::nullopt},
      {"no executable named", makeBundle(dir, "H.app", [](ZQJson& info) { info.erase("CFBundleExecutable"); }), std::nullopt},
      {"executable missing", makeBundle(dir, "I.app", [](ZQJson& info) { info["CFBundleExecutable"] = "Gone"; }), std::nullopt},
      {"not executable", makeBundle(dir, "J.app", {}, 0644), std::nullopt},
      {"unsigned", makeBundle(dir, "K.app"), std::nullopt},
  };
  unsigned_.insert(dir / "K.app");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so that the list compared below holds this row's calls alone.
    asked.clear();
    if (row.kind) {
      EXPECT_EQ(ZQExternalToolRegistration::inspect(row.bundle, signing), *row.kind);
      // The signature is checked exactly once, and on the path as it was given.
      EXPECT_EQ(asked, std::vector<fs::path>{row.bundle});
    } else {
      // Written out instead of EXPECT_THROW because the code and the text are compared too:
      // whatever the reason, the user sees the same message.
      try {
        ZQExternalToolRegistration::inspect(row.bundle, signing);
        ADD_FAILURE() << "accepted";
      } catch (const ZQExternalToolError& error) {
        EXPECT_EQ(error.code(), ZQExternalToolError::incompatible);
        EXPECT_STREQ(error.what(), "请选择支持Perch工具接口的 Datrix.app 或 Ventora.app。");
      }
    }
  }
}

TEST(ExternalTool, InspectRequiresAValidSeal) {
  TemporaryFolder folder;
  const fs::path bundle = makeBundle(folder.path(), "Ventora.app");
  // Without a second argument inspect uses its own signature check, which an unsealed bundle
  // fails.
  EXPECT_THROW(ZQExternalToolRegistration::inspect(bundle), ZQExternalToolError) << "unsigned";
  ASSERT_EQ(SecCodeSign(bundle, nullptr), SecStatus::success);
  EXPECT_EQ(ZQExternalToolRegistration::inspect(bundle), ZQExternalToolKind::fans);
  // Neither Info.plist nor the executable changes here; a file the seal does not know is enough to
  // break it.
  std::ofstream(bundle / "Contents/Resources.txt") << "added after sealing";
  EXPECT_THROW(ZQExternalToolRegistration::inspect(bundle), ZQExternalToolError) << "tampered";
}

TEST(ExternalTool, ARegistrationKeepsTheResolvedPathAndFindsTheSameFileAgain) {
  TemporaryFolder folder;
  const fs::path bundle = makeBundle(folder.path(), "Ventora.app");
  const fs::path link = folder / "Link.app";
  fs::create_directory_symlink(bundle, link);

  const auto registration = ZQExternalToolRegistration::make(ZQExternalToolKind::fans, link);
  // The expected path is resolved as well, since the temporary folder may itself lie behind a
  // symbolic link.
  EXPECT_EQ(registration.path, fs::canonical(bundle).string());
  EXPECT_EQ(registration.id(), "fans");
  EXPECT_EQ(registration.url(), link) << "the bookmark is of the place given, not the resolved one";

  // Another file at the bookmarked place, or a damaged bookmark, falls back to the stored path.
  auto replaced = registration;
  fs::remove(link);
  // A real directory now has the link's name, so the bookmarked place exists but is another file;
  // existence alone must not satisfy url().
  fs::create_directory(link);
  EXPECT_EQ(replaced.url(), fs::path(registration.path));
  // The last of these is well-formed JSON naming a path that exists, so neither parsing nor
  // existence is enough to accept a bookmark.
  for (const std::string& damage : {std::string(), std::string("{"), std::string("{\"path\":\"/\"}")}) {
    auto damaged = registration;
    damaged.bookmark.assign(damage.begin(), damage.end());
    EXPECT_EQ(damaged.url(), fs::path(registration.path)) << damage;
  }
  // A missing bundle surfaces as the file system's own error, not as ZQExternalToolError, so a
  // caller of make has to expect both.
  EXPECT_THROW(ZQExternalToolRegistration::make(ZQExternalToolKind::fans, folder / "Missing.app"), fs::filesystem_error);
}

TEST(ExternalTool, ARegistrationIsCodedAsKindPathAndBookmark) {
  const ZQExternalToolRegistration registration{ZQExternalToolKind::calendar, "/Applications/Datrix.app", {1, 2, 255}};
  // An ordered object keeps the keys as they were inserted, so the text below also fixes their
  // order; a sorted one would begin with "bookmark".
  const nlohmann::ordered_json ordered = registration;
  // The bytes 1, 2, 255 split into the six-bit values 0, 16, 11, 63, which are A, Q, L and / in
  // standard base64.
  EXPECT_EQ(ordered.dump(), R"({"kind":"calendar","path":"/Applications/Datrix.app","bookmark":"AQL/"})");
  EXPECT_EQ(ZQJSON::parse(ordered.dump()).get<ZQExternalToolRegistration>(), registration);
  // An unknown kind, then each of the three keys left out in turn, then a bookmark that is not
  // base64.
  for (const char* bad : {R"({"kind":"clock","path":"/a","bookmark":""})", R"({"path":"/a","bookmark":""})",
                          R"({"kind":"fans","bookmark":""})", R"({"kind":"fans","path":"/a"})",
                          R"({"kind":"fans","path":"/a","bookmark":"%%"})"})
    EXPECT_THROW(ZQJSON::parse(bad).get<ZQExternalToolRegistration>(), ZQDecodingError) << bad;
}
