/*
 * Tests the preferences store by deciding for it when to read again: calling changed() on the fake
 * file watch plays the file system's notice, and fireNow() on the fake timer plays a tick. A test
 * writes the file directly or edits through a store, causes a read, then compares the values in
 * memory, the published error and the document on disk. Two stores over one path play two
 * processes, and since each has its own fakes, one learns of the other's write only when the test
 * says so. One test leaves out the fake watch and runs a Qt event loop instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "OSLog.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQFanTestSupport.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"
#include "ZQUserDefaults.h"

namespace {
// What a person is told (catalog source texts, shown in the interface language).
constexpr const char* kReadFailure = "无法读取偏好设置，当前设置保持不变，稍后会自动重试。";
// Takes the place of the read message once an edit is waiting to be written, even when the cause
// is the same unusable file.
constexpr const char* kSaveFailure = "无法保存偏好设置，更改已保留，稍后会自动重试。";

// Stores are locals of each test, so they are gone before the fixture's members, among them the
// folder their file lives in.
class FanPreferencesStoreTest : public testing::Test {
 protected:
  // Shares the fakes' state with the store, so a test can steer the fakes while the store runs and
  // still look at them after it is destroyed. `store->` reaches the store itself, `store.` its
  // fakes.
  struct Handle {
    std::unique_ptr<ZQFanPreferencesStore> store;
    std::shared_ptr<FakeTimer::State> timer;
    // Null in the test that uses the real file watch, which must not touch it.
    std::shared_ptr<FakeFileWatch::State> files;
    ZQFanPreferencesStore* operator->() { return store.get(); }
  };

  Handle makeStore(bool watchable = true) {
    auto [timer, timerState] = FakeTimer::make();
    auto [files, filesState] = FakeFileWatch::make();
    // Set before the store is made, because the store decides while it is constructed whether it
    // needs the timer: with false here the timer already runs when makeStore returns.
    filesState->available = watchable;
    return {std::make_unique<ZQFanPreferencesStore>(url_, std::move(timer), std::move(files)), timerState, filesState};
  }

  ZQFanDocument fileDocument() { return ZQFanDocument::fromJSON(ZQJSON::parse(fileBytes())); }
  // The text used for a missing file is not valid JSON, so fileDocument() cannot take a missing
  // file for one that holds defaults.
  std::string fileBytes() { return ZQReadFile(url_).value_or("<no file>"); }
  // Goes past the store, which learns of the new bytes only from a later changed(), fireNow() or
  // real notice. The ASSERT leaves just this helper, so after a failed write the calling test is
  // marked failed but runs on.
  void writeFile(std::string_view bytes) {
    std::filesystem::create_directories(url_.parent_path());
    ASSERT_TRUE(ZQWriteFileAtomically(url_, bytes));
  }
  // Identifies one written version of the file: every write replaces it with a new inode.
  ino_t fileInode() {
    struct stat info {};
    // 0 means there is no file. A test has to rule it out before comparing, or two missing files
    // would pass for one unchanged version.
    return ::stat(url_.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  // The language in effect is asked through static calls, so all stores of the process share it.
  // Tests reach the notification center and the system's language list through this object.
  ScopedLocalization localization_{std::nullopt, ZQFanLanguage::english};
  ZQTest::TemporaryFolder folder_;
  // Built from folder_, so it must stay declared after it. Neither of the two subfolders exists at
  // the start; a test that needs them uses writeFile() or lets a store's save create them.
  std::filesystem::path url_ = folder_.path() / "Quillmere" / "Ventora" / "preferences.json";
};
}  // namespace

TEST_F(FanPreferencesStoreTest, AMissingFileReadsAsDefaultsAndIsNeverCreatedByReading) {
  auto store = makeStore();
  EXPECT_EQ(store->preferences(), ZQFanPreferences());
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(store->repository().url(), url_);
  EXPECT_EQ(store.files->watched().front(), url_);
  EXPECT_FALSE(store.timer->active) << "a watched file wakes nobody while it stays as it is";
  store.files->changed();
  store->refresh();
  // Two levels up is the first subfolder, so this also catches a read that creates only the
  // folders and no file.
  EXPECT_FALSE(std::filesystem::exists(url_.parent_path().parent_path()));
  // The destroyed flags can be read after this because the handle keeps its own share of both
  // states.
  store.store.reset();
  EXPECT_TRUE(store.timer->destroyed);
  EXPECT_TRUE(store.files->destroyed);
}

TEST_F(FanPreferencesStoreTest, ItReadsAgainOnATimerOnlyWhileSomethingIsLeftToRetryOrNothingTellsOfChanges) {
  // All three must hold: a timer that fires once, or at another interval than 2000 ms, does not
  // count as the store looking for itself.
  const auto timed = [](const auto& store) {
    return store.timer->active && store.timer->repeating && store.timer->interval == std::chrono::milliseconds(2000);
  };
  auto store = makeStore();
  EXPECT_FALSE(timed(store));
  writeFile("not json");
  store.files->changed(url_);
  ASSERT_TRUE(store->error());
  EXPECT_TRUE(timed(store)) << "a file it cannot use is read again until it can";
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":true},"schemaVersion":1})");
  store.files->changed(url_);
  EXPECT_TRUE(store->preferences().fahrenheit);
  EXPECT_FALSE(timed(store)) << "and no longer once it can";
  // A watch the system gives up later reports a change: from then on the store looks itself.
  store.files->available = false;
  // The store has to ask again at this notice whether the watch still works. The file itself is
  // sound and unchanged, so the timer that starts can only be due to the lost watch.
  store.files->changed(url_);
  EXPECT_TRUE(timed(store));

  // Where the file system cannot tell, the store looks itself.
  auto unwatched = makeStore(false);
  ASSERT_TRUE(timed(unwatched));
  // This store was made while the file still said fahrenheit true, so false after the tick proves
  // a second read and is not merely the default.
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":false},"schemaVersion":1})");
  unwatched.timer->fireNow();
  EXPECT_FALSE(unwatched->preferences().fahrenheit);
  EXPECT_TRUE(timed(unwatched));
}

TEST_F(FanPreferencesStoreTest, TwoStoresChangingDifferentFieldsConverge) {
  // Both stores are made before any edit and so start from defaults. When `a` saves, it has to
  // take the language and menu displays from the file, as its own memory still has the old ones;
  // writing its whole memory would undo both of `b`'s edits.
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
  // Nobody has told `b` of the write yet, so it still shows its own state until the notice that
  // follows.
  EXPECT_FALSE(b->preferences().fahrenheit);
  b.files->changed(url_);
  EXPECT_EQ(b->preferences(), both);
  EXPECT_EQ(a->error(), std::nullopt);
  EXPECT_EQ(b->error(), std::nullopt);
}

TEST_F(FanPreferencesStoreTest, OnlyRealChangesAreWrittenAndAnnouncedOnceAfterTheWrite) {
  auto store = makeStore();
  int willChange = 0;
  int changed = 0;
  std::vector<bool> writtenWhenAnnounced;
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::preferencesWillChange, [&] {
    EXPECT_EQ(changed, willChange);  // before the value changes
    ++willChange;
  });
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::preferencesChanged, [&] {
    ++changed;
    // Looks at the file at the moment of the signal, since checking after the edit returns could
    // not tell whether the write or the signal came first. The exists test stands first so that a
    // missing file gives false and is not parsed.
    writtenWhenAnnounced.push_back(std::filesystem::exists(url_) && !fileDocument().preferences.animationEnabled);
  });

  store->setPreferences(store->preferences());
  EXPECT_FALSE(std::filesystem::exists(url_));
  EXPECT_EQ(willChange, 0) << "nothing changed, nothing announced";

  store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
  EXPECT_EQ(writtenWhenAnnounced, std::vector<bool>{true}) << "one announcement, once the file holds the change";
  // The inode shows a rewrite even when the new bytes equal the old ones, which comparing contents
  // would miss.
  const ino_t written = fileInode();
  ASSERT_NE(written, 0u);
  store->setPreferences(store->preferences());
  // The icon alone is what the preferences hold already, so this edit ends where it began and must
  // neither write nor announce.
  store->editPreferences([](ZQFanPreferences& p) { p.setMenuDisplays({ZQFanMenuDisplay::iconOnly}); });
  store.files->changed(url_);
  EXPECT_EQ(fileInode(), written);
  EXPECT_FALSE(fileDocument().preferences.animationEnabled);
  EXPECT_EQ(willChange, 1);
  EXPECT_EQ(changed, 1);
}

TEST_F(FanPreferencesStoreTest, RereadsAnnounceOnlyWhatReallyChanged) {
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":true},"schemaVersion":1})");
  auto store = makeStore();
  int preferenceSignals = 0;
  int errorSignals = 0;
  // Both signals of a pair go into one counter, so one change counts 2. Below, the error coming
  // makes 2 and its going makes 4, while the three reads each time would give more if repeats were
  // announced.
  for (auto signal : {&ZQFanPreferencesStore::preferencesWillChange, &ZQFanPreferencesStore::preferencesChanged})
    QObject::connect(store.store.get(), signal, [&] { ++preferenceSignals; });
  for (auto signal : {&ZQFanPreferencesStore::errorWillChange, &ZQFanPreferencesStore::errorChanged})
    QObject::connect(store.store.get(), signal, [&] { ++errorSignals; });
  const auto rereads = [&](int count) {
    for (int i = 0; i < count; ++i) store.files->changed(url_);
  };

  rereads(3);
  EXPECT_EQ(preferenceSignals + errorSignals, 0) << "the same file, read again";
  writeFile("not json");
  rereads(3);
  EXPECT_EQ(errorSignals, 2) << "the error came once";
  // A file that cannot be used leaves the last good values in place. That is why the same values
  // coming back in the next write raise no preference signal, only the end of the error.
  EXPECT_EQ(preferenceSignals, 0);
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":true},"schemaVersion":1})");
  rereads(3);
  EXPECT_EQ(errorSignals, 4) << "and went once";
  EXPECT_EQ(preferenceSignals, 0);
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":false},"schemaVersion":1})");
  rereads(3);
  EXPECT_EQ(preferenceSignals, 2);
  EXPECT_FALSE(store->preferences().fahrenheit);
}

TEST_F(FanPreferencesStoreTest, AFileItCannotUseIsLeftAsItIsAndTheChangeMadeMeanwhileLandsOnceItCan) {
  // Each row fails for another reason: a schemaVersion other than 1, a value of the wrong type,
  // text that is not JSON, and sound JSON that is too large. In the last one the x's alone fill
  // maxDocumentBytes, so the text around them takes it over the bound.
  const std::string rows[] = {
      R"({"importedLegacy":false,"preferences":{"fahrenheit":false},"schemaVersion":2})",
      R"({"importedLegacy":false,"preferences":{"fahrenheit":"no"},"schemaVersion":1})",
      "not json",
      R"({"importedLegacy":false,"preferences":{"menuDisplays":[")" + std::string(ZQFanPreferencesStore::maxDocumentBytes, 'x') +
          R"("]},"schemaVersion":1})",
  };
  for (const auto& bytes : rows) {
    SCOPED_TRACE(bytes.substr(0, 80));
    // Must exist before the store, whose first read happens during construction and logs the first
    // of the two expected lines.
    OSLogCapture log;
    writeFile(bytes);
    auto store = makeStore();
    // A person reads what could not be done, never the failure's own text or the file's path.
    ASSERT_TRUE(store->error());
    EXPECT_EQ(*store->error(), kReadFailure);
    EXPECT_EQ(store->preferences(), ZQFanPreferences());

    store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
    EXPECT_TRUE(store->preferences().fahrenheit);  // kept, unsaved
    EXPECT_EQ(store->error(), kSaveFailure);
    store.timer->fireNow();
    store.timer->fireNow();
    ASSERT_TRUE(store->error());
    EXPECT_EQ(*store->error(), kSaveFailure);
    EXPECT_TRUE(store->preferences().fahrenheit) << "a re-read does not drop what the user chose";
    EXPECT_EQ(fileBytes(), bytes);
    // The log has the failure and the file, once for the read and once for the save, however often
    // the store tries again.
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("The preferences could not be read: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("The preferences could not be saved: ")) << lines[1];
    for (const auto& line : lines) EXPECT_NE(line.find(url_.string()), std::string::npos) << line;

    // Once the file is usable again, the change is written into it, beside what it holds, and the
    // error clears.
    writeFile(R"({"importedLegacy":false,"preferences":{"animationEnabled":false},"schemaVersion":1})");
    // One tick has to do both: read the file, which brings animationEnabled false, and save the
    // waiting fahrenheit true on top of it.
    store.timer->fireNow();
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_TRUE(store->preferences().fahrenheit);
    EXPECT_FALSE(store->preferences().animationEnabled);
    EXPECT_EQ(fileDocument().preferences, store->preferences());
  }
}

TEST_F(FanPreferencesStoreTest, AFailedWriteIsPublishedKeptAndWrittenOnceItCanBe) {
  ASSERT_TRUE(ZQWriteFileAtomically(folder_.path() / "Quillmere", "a file where the folder should be"));
  auto store = makeStore();
  // With a plain file in place of the folder, reading finds no preferences file and counts as
  // missing, which is no error. Only the save, which needs the folder, fails.
  EXPECT_EQ(store->error(), std::nullopt);
  int errorSignals = 0;
  QObject::connect(store.store.get(), &ZQFanPreferencesStore::errorChanged, [&] { ++errorSignals; });
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  ASSERT_TRUE(store->error());
  EXPECT_EQ(*store->error(), kSaveFailure);
  EXPECT_EQ(errorSignals, 1);
  EXPECT_TRUE(store->preferences().fahrenheit);

  // A second change while the first is still unsaved: both go in together.
  store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::german; });
  std::filesystem::remove(folder_.path() / "Quillmere");
  // Nothing reports that the obstacle is gone, so this tick is the retry. Both edits must be in
  // the file after it, so the second one may not replace the first while they wait.
  store.timer->fireNow();
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_TRUE(fileDocument().preferences.fahrenheit);
  EXPECT_EQ(fileDocument().preferences.language, ZQFanLanguage::german);
}

TEST_F(FanPreferencesStoreTest, ALockAnotherProcessKeepsShowsAsAnErrorAndTheChangeLandsOnceItIsFree) {
  writeFile(R"({"importedLegacy":false,"preferences":{"language":"fr"},"schemaVersion":1})");
  // Made before the lock is taken, so its memory holds only the first version of the file.
  auto store = makeStore();
  ASSERT_EQ(store->preferences().language, ZQFanLanguage::french);
  std::optional<ZQTest::LockHolder> holder;
  holder.emplace(url_.parent_path());
  ASSERT_TRUE(holder->holding());
  // What another process wrote just before it stopped holding the lock.
  writeFile(R"({"importedLegacy":false,"preferences":{"language":"fr","animationEnabled":false},"schemaVersion":1})");

  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  ASSERT_TRUE(store->error());
  EXPECT_TRUE(store->preferences().fahrenheit);
  // Several ticks while the lock is held, as a retry that gave up after one try, or dropped the
  // edit, would pass with a single one.
  for (int i = 0; i < 3; ++i) store.timer->fireNow();
  ASSERT_TRUE(store->error()) << "still held";
  EXPECT_TRUE(store->preferences().fahrenheit);
  EXPECT_FALSE(fileDocument().preferences.fahrenheit) << "nothing written through another's lock";

  holder->release();
  ASSERT_TRUE(store.timer->active) << "a lock given up tells nobody: the store retries on its own";
  store.timer->fireNow();
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_FALSE(store.timer->active);
  // Each value has its own source: French was in both versions of the file, animationEnabled false
  // came with the write made under the lock, and fahrenheit is the edit that had to wait.
  ZQFanPreferences both;
  both.language = ZQFanLanguage::french;
  both.fahrenheit = true;
  both.animationEnabled = false;
  EXPECT_EQ(fileDocument().preferences, both);
  EXPECT_EQ(store->preferences(), both);
}

TEST_F(FanPreferencesStoreTest, TheLargestRealDocumentIsReadWellWithinTheBound) {
  // Every display of a machine with 128 sensors and 8 fans.
  std::vector<ZQFanMenuDisplay> everything(ZQFanMenuDisplay::overviewChoices().begin(), ZQFanMenuDisplay::overviewChoices().end());
  for (int fan = 0; fan < 8; ++fan) everything.push_back(ZQFanMenuDisplay::fan(fan));
  for (int sensor = 0; sensor < 128; ++sensor) {
    char key[5];
    // Four characters and the terminator fill the buffer exactly. Sensor 127 gives 7F and 'A' +
    // 23, so "T7FX"; the two hex digits alone keep the keys distinct, up to sensor 255.
    std::snprintf(key, sizeof key, "T%02X%c", sensor, 'A' + sensor % 26);
    everything.push_back(ZQFanMenuDisplay::sensor(key));
  }
  auto writer = makeStore();
  writer->editPreferences([&](ZQFanPreferences& p) {
    p.setMenuDisplays(everything);
    p.language = ZQFanLanguage::brazilianPortuguese;
    // Long fractions and a long language value are there to make the text larger, so that the
    // measured size is close to the worst case.
    p.curve = ZQFanCurve{"TC0P", 50.123456789, 70.123456789, 33.123456789};
  });
  ASSERT_EQ(writer->error(), std::nullopt);
  ASSERT_EQ(writer->preferences().menuDisplays().size(), everything.size() - 1) << "all but the icon alone";
  const auto size = fileBytes().size();
  std::printf("largest real preferences document: %zu bytes, bound %ju\n", size,
              static_cast<std::uintmax_t>(ZQFanPreferencesStore::maxDocumentBytes));
  // Asks for sixteen times the room, so the format can grow a good deal before a real document
  // meets the bound.
  EXPECT_LE(size * 16, ZQFanPreferencesStore::maxDocumentBytes);
  // A second store has to get everything from the disk; the writer would still have its values in
  // memory even if the file could not be read back.
  auto reader = makeStore();
  EXPECT_EQ(reader->error(), std::nullopt);
  EXPECT_EQ(reader->preferences(), writer->preferences());
}

TEST_F(FanPreferencesStoreTest, CurvesAreWrittenNormalized) {
  auto store = makeStore();
  // 20 lies below the lowest temperature allowed and becomes 30. Memory must show the corrected
  // value too, or the store would differ from its own file.
  store->editPreferences([](ZQFanPreferences& p) { p.curve.lowerTemperature = 20; });
  EXPECT_EQ(fileDocument().preferences.curve.lowerTemperature, 30);
  EXPECT_EQ(store->preferences().curve.lowerTemperature, 30);
}

TEST_F(FanPreferencesStoreTest, DeletingTheFileReturnsToDefaults) {
  auto store = makeStore();
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  ASSERT_TRUE(std::filesystem::remove(url_));
  // A missing file is a valid state that means defaults, unlike an unusable one, which keeps the
  // last values. The read must not write the file back either.
  store.files->changed(url_);
  EXPECT_EQ(store->preferences(), ZQFanPreferences());
  EXPECT_FALSE(std::filesystem::exists(url_));
}

TEST_F(FanPreferencesStoreTest, TheFilesLanguageIsAppliedAtOnce) {
  int notifications = 0;
  // Registered before the store is made, because the store applies the file's language during
  // construction and that first notification is counted.
  auto observer = localization_.center().addObserver(std::string(ZQFanLocalization::languageDidChangeNotification),
                                                     [&] { ++notifications; });
  writeFile(R"({"importedLegacy":false,"preferences":{"language":"fr"},"schemaVersion":1})");
  auto store = makeStore();
  EXPECT_EQ(ZQFanLocalization::language(), ZQFanLanguage::french);
  EXPECT_EQ(notifications, 1);
  store.files->changed();
  EXPECT_EQ(notifications, 1);

  // Its first read finds French, which is in effect already, so making it adds no notification;
  // only the edit to Japanese brings the count to 2.
  auto other = makeStore();
  other->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::japanese; });
  EXPECT_EQ(ZQFanLocalization::language(), ZQFanLanguage::japanese);
  EXPECT_EQ(notifications, 2);
}

TEST_F(FanPreferencesStoreTest, AChangeOfTheFilesTheSystemLanguageComesFromAppliesItAgain) {
  const std::filesystem::path global = folder_.path() / "defaults" / "NSGlobalDomain.json";
  // Has to be set before the store is made, which is when the store is expected to start watching
  // these files as well as its own.
  localization_.languages().watchedFiles = {global};
  auto store = makeStore();
  // The system's list matters only while the preference is `system`; a language chosen in the file
  // would hide the change tested below.
  ASSERT_EQ(store->preferences().language, ZQFanLanguage::system);
  ASSERT_EQ(ZQFanLocalization::effectiveLanguage(), ZQFanLanguage::english);
  EXPECT_NE(std::find(store.files->watched().begin(), store.files->watched().end(), global), store.files->watched().end());

  // Changes the list in memory and touches no file, so the notice for `global` is all that can
  // make the store apply it.
  localization_.languages().globalList = std::vector<std::string>{"de"};
  EXPECT_EQ(ZQFanLocalization::effectiveLanguage(), ZQFanLanguage::english) << "nobody was told yet";
  store.files->changed(global);
  EXPECT_EQ(ZQFanLocalization::effectiveLanguage(), ZQFanLanguage::german);
}

// The real change notification, on an event loop: nothing but the file system wakes the stores.
TEST_F(FanPreferencesStoreTest, StoresOnTheRealFileSystemFollowEachOtherWithoutATimer) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // locals declared before it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  // Passes no file watch, so the store makes its own real one. The timer stays fake and is never
  // fired, so a store that follows a change cannot owe it to a timed read.
  const auto make = [&] {
    auto [timer, state] = FakeTimer::make();
    return Handle{std::make_unique<ZQFanPreferencesStore>(url_, std::move(timer)), state, nullptr};
  };
  // Notices arrive through the event loop, so each try first processes pending events; waiting
  // without that would never see a change.
  const auto settles = [&](const std::function<bool()>& condition) {
    return ZQTest::eventually([&] {
      QCoreApplication::processEvents();
      return condition();
    }, 10);
  };

  // The reader starts before the folder exists; the writer makes it.
  auto reader = make();
  auto writer = make();
  // Confirms that making the two stores created nothing. Otherwise the case of a watch that starts
  // before its folder exists would go untested.
  ASSERT_FALSE(std::filesystem::exists(url_.parent_path()));
  writer->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  EXPECT_TRUE(settles([&] { return reader->preferences().fahrenheit; }));
  // A file replaced by someone else, as a coordinated write replaces it.
  writeFile(R"({"importedLegacy":false,"preferences":{"fahrenheit":true,"animationEnabled":false},"schemaVersion":1})");
  // Waits for the writer too, since this version was written past both stores and each must notice
  // it through its own watch.
  EXPECT_TRUE(settles([&] { return !reader->preferences().animationEnabled && !writer->preferences().animationEnabled; }));
  ASSERT_TRUE(std::filesystem::remove(url_));
  EXPECT_TRUE(settles([&] { return reader->preferences() == ZQFanPreferences() && writer->preferences() == ZQFanPreferences(); }));
  // And the folder going and coming back.
  std::filesystem::remove_all(url_.parent_path());
  writeFile(R"({"importedLegacy":false,"preferences":{"language":"fr"},"schemaVersion":1})");
  EXPECT_TRUE(settles([&] { return reader->preferences().language == ZQFanLanguage::french; }));
  // A running timer here would mean that a store had not got its watch back after the folder was
  // removed and made again.
  EXPECT_FALSE(reader.timer->active || writer.timer->active);
  EXPECT_EQ(reader->error(), std::nullopt);
}

TEST_F(FanPreferencesStoreTest, OlderPreferencesAreImportedOnceAndNeverOverAFile) {
  ZQFanPreferences older;
  older.fahrenheit = true;
  older.setMenuDisplays({ZQFanMenuDisplay::gpuTemperature});
  // Below the allowed range on purpose: an import has to be corrected like an edit, so 5 is
  // expected to arrive as 10 in memory and in the file.
  older.curve.lowerPercent = 5;

  auto store = makeStore();
  store->importLegacy(older);
  ZQFanPreferences expected = older;
  expected.curve.lowerPercent = 10;
  EXPECT_EQ(store->preferences(), expected);
  EXPECT_TRUE(fileDocument().importedLegacy);
  EXPECT_EQ(fileDocument().preferences, expected);

  const std::string bytes = fileBytes();
  // These values differ from the stored ones, so unchanged bytes show that the importedLegacy flag
  // set by the first import stops the second.
  store->importLegacy(ZQFanPreferences());
  EXPECT_EQ(fileBytes(), bytes);
  EXPECT_EQ(store->preferences(), expected);

  // An existing file wins; only the flag is set.
  ASSERT_TRUE(std::filesystem::remove(url_));
  // An ordinary edit makes the file before any import. The import that follows may set the flag
  // but must not bring in fahrenheit true from `older`, and the importer has to take over what the
  // file says.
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
  // A key that is none of the preferences must not count as older preferences, or an import would
  // start with nothing to bring over.
  defaults.set("SomethingElse", true);
  EXPECT_EQ(ZQFanPreferencesStore::legacyPreferences(defaults), std::nullopt);

  defaults.set("language", "ja");
  defaults.set("fahrenheit", "yes");  // the wrong type is skipped, not fatal
  // The older key holds a single display, not a list; "fans" has to come out as a list with
  // fanSpeeds as its one entry.
  defaults.set("menuDisplay", "fans");
  defaults.set("curve", ZQJSON::parse(R"({"sensor":"TC0P","lowerTemperature":50,"upperTemperature":70,"lowerPercent":30})"));
  const auto older = ZQFanPreferencesStore::legacyPreferences(defaults);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->language, ZQFanLanguage::japanese);
  EXPECT_FALSE(older->fahrenheit);
  EXPECT_EQ(older->menuDisplays(), std::vector{ZQFanMenuDisplay::fanSpeeds});
  EXPECT_EQ(older->curve, (ZQFanCurve{"TC0P", 50, 70, 30}));
}
