#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ZQFanPreferencesStore.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQFanTestSupport.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"
#include "ZQUserDefaults.h"

namespace {
constexpr const char* kInvalidMessage = "资料格式无效或版本不受支持，原文件已保留。";

class FanPreferencesStoreTest : public testing::Test {
 protected:
  struct Handle {
    std::unique_ptr<ZQFanPreferencesStore> store;
    std::shared_ptr<FakeTimer::State> timer;
    ZQFanPreferencesStore* operator->() { return store.get(); }
  };

  Handle makeStore() {
    auto [timer, state] = FakeTimer::make();
    return {std::make_unique<ZQFanPreferencesStore>(url_, std::move(timer)), state};
  }

  ZQFanDocument fileDocument() { return ZQFanDocument::fromJSON(ZQJSON::parse(fileBytes())); }
  std::string fileBytes() { return ZQReadFile(url_).value_or("<no file>"); }
  void writeFile(std::string_view bytes) {
    std::filesystem::create_directories(url_.parent_path());
    ASSERT_TRUE(ZQWriteFileAtomically(url_, bytes));
  }
  // Identifies one written version of the file: every write replaces it with a new inode.
  ino_t fileInode() {
    struct stat info {};
    return ::stat(url_.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  ScopedLocalization localization_{std::nullopt, ZQFanLanguage::english};
  ZQTest::TemporaryFolder folder_;
  std::filesystem::path url_ = folder_.path() / "Quillmere" / "Ventora" / "preferences.json";
};
}  // namespace

TEST_F(FanPreferencesStoreTest, AMissingFileReadsAsDefaultsAndIsNeverCreatedByReading) {
  auto store = makeStore();
  EXPECT_EQ(store->preferences(), ZQFanPreferences());
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(store->repository().url(), url_);
  ASSERT_TRUE(store.timer->active);
  EXPECT_TRUE(store.timer->repeating);
  EXPECT_EQ(store.timer->interval, std::chrono::milliseconds(2000));
  store.timer->fireNow();
  store->refresh();
  EXPECT_FALSE(std::filesystem::exists(url_.parent_path().parent_path()));
  store.store.reset();
  EXPECT_TRUE(store.timer->destroyed);
}

TEST_F(FanPreferencesStoreTest, TwoStoresChangingDifferentFieldsConverge) {
  auto a = makeStore();
  auto b = makeStore();
  b->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::german; });
  b->editPreferences([](ZQFanPreferences& p) { p.setMenuDisplays({ZQFanMenuDisplay::fanSpeeds}); });
  // `a` has not re-read yet: its change must not undo `b`'s.
  a->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });

  ZQFanPreferences both;
  both.language = ZQFanLanguage::german;
  both.fahrenheit = true;
  both.setMenuDisplays({ZQFanMenuDisplay::fanSpeeds});
  EXPECT_EQ(fileDocument().preferences, both);
  EXPECT_EQ(a->preferences(), both);  // adopted the merged file at once
  EXPECT_FALSE(b->preferences().fahrenheit);
  b.timer->fireNow();
  EXPECT_EQ(b->preferences(), both);
  EXPECT_EQ(a->error(), std::nullopt);
  EXPECT_EQ(b->error(), std::nullopt);
}

TEST_F(FanPreferencesStoreTest, OnlyRealChangesAreWritten) {
  auto store = makeStore();
  int willChange = 0;
  int changed = 0;
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::preferencesWillChange, [&] {
    EXPECT_EQ(changed, willChange);  // before the value changes
    ++willChange;
  });
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::preferencesChanged, [&] { ++changed; });

  store->setPreferences(store->preferences());
  EXPECT_FALSE(std::filesystem::exists(url_));
  EXPECT_EQ(willChange, 1);  // observers hear of every assignment

  store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
  const ino_t written = fileInode();
  ASSERT_NE(written, 0u);
  store->setPreferences(store->preferences());
  store->editPreferences([](ZQFanPreferences& p) { p.setMenuDisplays({ZQFanMenuDisplay::iconOnly}); });
  store.timer->fireNow();
  EXPECT_EQ(fileInode(), written);
  EXPECT_FALSE(fileDocument().preferences.animationEnabled);
}

TEST_F(FanPreferencesStoreTest, AFileItCannotUseIsLeftAsItIs) {
  struct Row {
    std::string bytes;
    bool repositoryMessage;
  };
  const Row rows[] = {
      {R"({"importedLegacy":false,"preferences":{"fahrenheit":false},"schemaVersion":2})", true},
      {R"({"importedLegacy":false,"preferences":{"fahrenheit":"no"},"schemaVersion":1})", false},
      {"not json", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    writeFile(row.bytes);
    auto store = makeStore();
    ASSERT_TRUE(store->error());
    EXPECT_EQ(*store->error() == kInvalidMessage, row.repositoryMessage) << *store->error();
    if (!row.repositoryMessage) {
      EXPECT_NE(store->error()->find(url_.string()), std::string::npos);
    }
    EXPECT_EQ(store->preferences(), ZQFanPreferences());

    store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
    EXPECT_TRUE(store->preferences().fahrenheit);  // kept, unsaved
    store.timer->fireNow();
    ASSERT_TRUE(store->error());
    EXPECT_EQ(*store->error() == kInvalidMessage, row.repositoryMessage) << *store->error();
    EXPECT_EQ(fileBytes(), row.bytes);

    // Once the file is usable again, its content replaces the unsaved value and the error clears.
    writeFile(R"({"importedLegacy":false,"preferences":{"animationEnabled":false},"schemaVersion":1})");
    store.timer->fireNow();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_FALSE(store->preferences().fahrenheit);
    EXPECT_FALSE(store->preferences().animationEnabled);
  }
}

TEST_F(FanPreferencesStoreTest, AFailedWriteIsPublishedAndKeepsTheValue) {
  ASSERT_TRUE(ZQWriteFileAtomically(folder_.path() / "Quillmere", "a file where the folder should be"));
  auto store = makeStore();
  EXPECT_EQ(store->error(), std::nullopt);
  int errorSignals = 0;
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::errorChanged, [&] { ++errorSignals; });
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  ASSERT_TRUE(store->error());
  EXPECT_FALSE(store->error()->empty());
  EXPECT_EQ(errorSignals, 1);
  EXPECT_TRUE(store->preferences().fahrenheit);
}

TEST_F(FanPreferencesStoreTest, CurvesAreWrittenNormalized) {
  auto store = makeStore();
  store->editPreferences([](ZQFanPreferences& p) { p.curve.lowerTemperature = 20; });
  EXPECT_EQ(fileDocument().preferences.curve.lowerTemperature, 30);
  EXPECT_EQ(store->preferences().curve.lowerTemperature, 30);
}

TEST_F(FanPreferencesStoreTest, DeletingTheFileReturnsToDefaults) {
  auto store = makeStore();
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  ASSERT_TRUE(std::filesystem::remove(url_));
  store.timer->fireNow();
  EXPECT_EQ(store->preferences(), ZQFanPreferences());
  EXPECT_FALSE(std::filesystem::exists(url_));
}

TEST_F(FanPreferencesStoreTest, TheFilesLanguageIsAppliedAtOnce) {
  int notifications = 0;
  auto observer = localization_.center().addObserver(std::string(ZQFanLocalization::languageDidChangeNotification),
                                                     [&] { ++notifications; });
  writeFile(R"({"importedLegacy":false,"preferences":{"language":"fr"},"schemaVersion":1})");
  auto store = makeStore();
  EXPECT_EQ(ZQFanLocalization::language(), ZQFanLanguage::french);
  EXPECT_EQ(notifications, 1);
  store.timer->fireNow();
  EXPECT_EQ(notifications, 1);

  auto other = makeStore();
  other->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::japanese; });
  EXPECT_EQ(ZQFanLocalization::language(), ZQFanLanguage::japanese);
  EXPECT_EQ(notifications, 2);
}

TEST_F(FanPreferencesStoreTest, OlderPreferencesAreImportedOnceAndNeverOverAFile) {
  ZQFanPreferences older;
  older.fahrenheit = true;
  older.setMenuDisplays({ZQFanMenuDisplay::gpuTemperature});
  older.curve.lowerPercent = 5;

  auto store = makeStore();
  store->importLegacy(older);
  ZQFanPreferences expected = older;
  expected.curve.lowerPercent = 10;
  EXPECT_EQ(store->preferences(), expected);
  EXPECT_TRUE(fileDocument().importedLegacy);
  EXPECT_EQ(fileDocument().preferences, expected);

  const std::string bytes = fileBytes();
  store->importLegacy(ZQFanPreferences());
  EXPECT_EQ(fileBytes(), bytes);
  EXPECT_EQ(store->preferences(), expected);

  // An existing file wins; only the flag is set.
  ASSERT_TRUE(std::filesystem::remove(url_));
  auto writer = makeStore();
  writer->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
  auto importer = makeStore();
  importer->importLegacy(older);
  EXPECT_TRUE(fileDocument().importedLegacy);
  EXPECT_FALSE(fileDocument().preferences.fahrenheit);
  EXPECT_FALSE(importer->preferences().animationEnabled);
  EXPECT_EQ(importer->error(), std::nullopt);
}

TEST_F(FanPreferencesStoreTest, OlderPreferencesComeFromTheApplicationsUserDefaults) {
  ZQUserDefaults defaults(folder_.path() / "defaults", "com.quillmere.Ventora");
  EXPECT_EQ(ZQFanPreferencesStore::legacyPreferences(defaults), std::nullopt);
  defaults.set("SomethingElse", true);
  EXPECT_EQ(ZQFanPreferencesStore::legacyPreferences(defaults), std::nullopt);

  defaults.set("language", "ja");
  defaults.set("fahrenheit", "yes");  // the wrong type is skipped, not fatal
  defaults.set("menuDisplay", "fans");
  defaults.set("curve", ZQJSON::parse(R"({"sensor":"TC0P","lowerTemperature":50,"upperTemperature":70,"lowerPercent":30})"));
  const auto older = ZQFanPreferencesStore::legacyPreferences(defaults);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->language, ZQFanLanguage::japanese);
  EXPECT_FALSE(older->fahrenheit);
  EXPECT_EQ(older->menuDisplays(), std::vector{ZQFanMenuDisplay::fanSpeeds});
  EXPECT_EQ(older->curve, (ZQFanCurve{"TC0P", 50, 70, 30}));
}
