/*
 * Tests the foundation helpers one by one: Base64, JSON coding, user defaults, the folder lock,
 * folder creation, notifications and bundles. Each test builds its own inputs, and those that need
 * files work in a temporary folder of their own. Most pair an accepted value with its nearest
 * refused neighbours, so that the bounds themselves are pinned. The lock and defaults tests also
 * need a second process to hold the folder's lock, and the folder test changes the process-wide
 * umask for a moment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "ZQBase64.h"
#include "ZQBundle.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQNotificationCenter.h"
#include "ZQTestSupport.h"
#include "ZQUserDefaults.h"

namespace fs = std::filesystem;

namespace {
// mkdtemp writes the generated name over the X's, so the pattern has to be a writable array and
// not a pointer to a literal. The caller removes the folder.
fs::path makeTemporaryFolder() {
  char pattern[] = "/tmp/zq-foundation-XXXXXX";
  return fs::path(mkdtemp(pattern));
}
}  // namespace

TEST(Base64, RoundTripsAndRejectsNonCanonicalText) {
  // Lengths 0 to 6 go twice through the padding cases: one byte left over gives two '=', two bytes
  // give one, three give none. The last text needs its explicit length because it starts with a
  // NUL.
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto decoded = ZQBase64Decode(ZQBase64Encode(text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  EXPECT_EQ(ZQBase64Encode(std::string_view("foobar")), "Zm9vYmFy");
  // Besides bad padding, whitespace and the URL alphabet, this holds two texts with stray bits: in
  // "Zh==" the h is 100001, of which only the top two bits belong to the byte, and the other four
  // are not zero. "Zg==" is the one spelling of that byte.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z=g=", "Zm9v\n", "Zm9v YmFy", "Zh==", "Zm9=", "Zm-v", "=Zm9"})
    EXPECT_FALSE(ZQBase64Decode(bad)) << bad;
}

TEST(JSONCoding, IntegersAreStrict) {
  // A number written as 3.0 passes because its value is whole; the form of the text does not
  // matter.
  EXPECT_EQ(ZQJSON::int64(ZQJSON::parse("3")), 3);
  EXPECT_EQ(ZQJSON::int64(ZQJSON::parse("3.0")), 3);
  EXPECT_EQ(ZQJSON::int64(ZQJSON::parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(ZQJSON::int64(ZQJSON::parse("9223372036854775807")), INT64_MAX);
  // 9223372036854775808 is one more than INT64_MAX, and 18446744073709551615 would turn into -1 if
  // it were merely cast. Neither may wrap, nor may 3.7 be cut to 3.
  for (const char* bad : {"3.7", "9223372036854775808", "18446744073709551615", "1e19", "\"3\"", "true", "null"})
    EXPECT_THROW(ZQJSON::int64(ZQJSON::parse(bad)), ZQDecodingError) << bad;
}

TEST(JSONCoding, OptionalMembersTreatNullAsAbsentAndRequiredMembersDoNot) {
  const auto object = ZQJSON::parse(R"({"a":1,"b":null})");
  EXPECT_EQ(ZQJSON::optionalInt64(object, "a"), 1);
  EXPECT_EQ(ZQJSON::optionalInt64(object, "b"), std::nullopt);
  EXPECT_EQ(ZQJSON::optionalInt64(object, "c"), std::nullopt);
  EXPECT_THROW(ZQJSON::required(object, "b"), ZQDecodingError);
  EXPECT_THROW(ZQJSON::required(object, "c"), ZQDecodingError);
  // A value that is not an object gives the same error as a missing member.
  EXPECT_THROW(ZQJSON::required(ZQJSON::parse("[]"), "a"), ZQDecodingError);
}

TEST(JSONCoding, RefusesRepeatedMembersInvalidTextAndNonFiniteNumbers) {
  EXPECT_THROW(ZQJSON::parse(R"({"a":1,"a":2})"), ZQDecodingError);
  EXPECT_THROW(ZQJSON::parse(R"({"x":{"a":1,"a":2}})"), ZQDecodingError);
  // Names have to be unique within one object only; siblings may share them.
  EXPECT_NO_THROW(ZQJSON::parse(R"([{"a":1},{"a":2}])"));
  EXPECT_THROW(ZQJSON::parse("{"), ZQDecodingError);
  // The byte 0xff occurs nowhere in valid UTF-8. The same byte is refused on the way out, below,
  // with the encoding error.
  EXPECT_THROW(ZQJSON::parse("\"\xff\""), ZQDecodingError);
  EXPECT_THROW(ZQJSON::finite(std::nan("")), ZQEncodingError);
  EXPECT_THROW(ZQJSON::finite(std::numeric_limits<double>::infinity()), ZQEncodingError);
  EXPECT_THROW(ZQJSON::dump(ZQJson(std::string("\xff"))), ZQEncodingError);
}

TEST(JSONCoding, IdMapsUseCanonicalDecimalNames) {
  const auto map = ZQJSON::idMap(ZQJSON::parse(R"({"0":60,"-2":1.5,"12":100})"));
  EXPECT_EQ(map, (std::map<std::int64_t, double>{{-2, 1.5}, {0, 60}, {12, 100}}));
  // idMap works in both directions. The whole number 60 comes back as 60.0 because the map holds
  // doubles.
  EXPECT_EQ(ZQJSON::dump(ZQJSON::idMap(map)), R"({"-2":1.5,"0":60.0,"12":100.0})");
  // "01", "+1", " 1" and "-0" are other spellings of ids that already have a name; accepting them
  // would let two members stand for one id. The name made of twenty nines does not fit 64 bits.
  for (const char* bad : {R"({"a":1})", R"({"1.0":1})", R"({" 1":1})", R"({"+1":1})", R"({"01":1})",
                          R"({"-0":1})", R"({"":1})", R"({"99999999999999999999":1})", R"({"1":"x"})", "[]"})
    EXPECT_THROW(ZQJSON::idMap(ZQJSON::parse(bad)), ZQDecodingError) << bad;
}

TEST(JSONCoding, DatesRoundTripExactly) {
  // The literal has more digits than a double keeps. It is rounded once, here, and the text must
  // then carry enough digits to give back that very double.
  const ZQDate date{787654321.123456789};
  EXPECT_EQ(ZQJSON::date(ZQJSON::parse(ZQJSON::dump(ZQJSON::date(date)))), date);
}

TEST(UserDefaults, WritesReadBackAndDomainsStaySeparate) {
  const fs::path folder = makeTemporaryFolder();
  ZQUserDefaults app(folder, "com.example.App");
  EXPECT_FALSE(app.object("k"));
  EXPECT_TRUE(app.set("k", "v"));
  EXPECT_TRUE(app.set("list", ZQJson::array({"ja", "fr"})));
  EXPECT_EQ(app.string("k"), "v");
  EXPECT_EQ(app.stringArray("list"), (std::vector<std::string>{"ja", "fr"}));
  // A domain can be read by name through an instance opened for another one, while object(), on
  // the next line, looks only in the instance's own.
  EXPECT_EQ(ZQUserDefaults(folder, "other").persistentDomain("com.example.App")->at("k"), "v");
  EXPECT_FALSE(ZQUserDefaults(folder, "other").object("k"));
  EXPECT_TRUE(app.removeObject("k"));
  EXPECT_FALSE(app.string("k"));

  app.set("mixed", ZQJson::array({"ja", 3}));
  // One element that is not a string makes the whole list unavailable; the strings are not picked
  // out.
  EXPECT_FALSE(app.stringArray("mixed"));
  // Domain names become file names in the folder, so one that would climb out of it is refused for
  // writing and, below, for reading.
  EXPECT_FALSE(ZQUserDefaults(folder, "../escape").set("k", 1));
  EXPECT_FALSE(app.persistentDomain("../com.example.App"));
  fs::remove_all(folder);
}

TEST(UserDefaults, ADomainItCannotReadIsRefusedAndNeverWrittenOver) {
  ZQTest::TemporaryFolder folder;
  ZQUserDefaults app(folder.path(), "com.example.App");
  const fs::path file = folder / "com.example.App.json";
  // Builds a valid object of exactly size bytes: the head takes 6 and the tail 2, leaving size - 8
  // for the x's. A document over the bound is thus refused for its size alone. The size must be at
  // least 8, or the subtraction wraps.
  const auto padded = [](std::uintmax_t size) {
    const std::string head = R"({"k":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Row {
    const char* what;
    std::string contents;
  };
  const Row rows[] = {
      {"one byte over the bound", padded(ZQUserDefaults::maximumDomainBytes + 1)},
      {"not JSON", R"({"k": )"},
      {"not an object", "[1, 2]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(ZQWriteFileAtomically(file, row.contents, 0600));
    EXPECT_FALSE(app.persistentDomain("com.example.App"));
    EXPECT_FALSE(app.set("other", 1));
    EXPECT_FALSE(app.removeObject("k"));
    // Compared inside EXPECT_TRUE, so a failure does not print two whole documents.
    EXPECT_TRUE(ZQReadFile(file) == row.contents) << "the domain was written over";
  }
  ASSERT_TRUE(ZQWriteFileAtomically(file, padded(ZQUserDefaults::maximumDomainBytes), 0600));
  EXPECT_TRUE(app.object("k")) << "a domain of exactly the bound is read";
  EXPECT_TRUE(app.set("other", 1));
}

TEST(UserDefaults, AWriteGivesUpOnALockAnotherProcessKeepsAndSucceedsOnceItIsFree) {
  ZQTest::TemporaryFolder folder;
  ZQUserDefaults app(folder.path(), "com.example.App");
  ASSERT_TRUE(app.set("k", 1));
  ZQTest::LockHolder holder(folder.path());
  ASSERT_TRUE(holder.holding());
  // Returns false after a bounded wait and leaves the stored value at 1, as the read below
  // confirms.
  EXPECT_FALSE(app.set("k", 2));
  EXPECT_EQ(app.object("k"), ZQJson(1)) << "reads take no lock";
  holder.release();
  EXPECT_TRUE(app.set("k", 2));
  EXPECT_EQ(app.object("k"), ZQJson(2));
}

TEST(FileLock, WaitsABoundedTimeForAnotherProcessThenSaysWhy) {
  ZQTest::TemporaryFolder folder;
  {
    ZQTest::LockHolder holder(folder.path());
    ASSERT_TRUE(holder.holding());
    for (const auto mode : {ZQFileLock::Mode::shared, ZQFileLock::Mode::exclusive}) {
      // A wait of zero must fail like a short one, with the same error.
      for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
        ZQFileLock lock(folder.path(), mode, wait);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.error(), EWOULDBLOCK);
      }
    }
    // Let go once a waiter has found the lock taken and waits to try again: the waiter gets it.
    std::atomic<pid_t> waiting{0};
    bool held = false;
    std::thread waiter([&] {
      // Published before the lock is tried, so that the test can look up this thread; zero means
      // it has not started yet.
      waiting = ::gettid();
      held = ZQFileLock(folder.path(), ZQFileLock::Mode::exclusive, std::chrono::seconds(30)).held();
    });
    // Sleeping shows that the waiter has already failed once. This has to be EXPECT: an ASSERT
    // would return with the thread still joinable, and destroying such a std::thread ends the
    // program.
    EXPECT_TRUE(ZQTest::eventually([&] { return waiting && ZQTest::blockedIn(waiting, {SYS_nanosleep, SYS_clock_nanosleep}); }))
        << "the waiter never paused between tries";
    holder.release();
    // held is a plain bool, so it may be read only after the join.
    waiter.join();
    EXPECT_TRUE(held);
  }
  ZQFileLock missing(folder / "missing", ZQFileLock::Mode::shared, std::chrono::milliseconds(0));
  EXPECT_FALSE(missing.held());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(CreateFolders, MakesEachMissingFolderWithExactlyTheModeWhateverTheUmask) {
  ZQTest::TemporaryFolder folder;
  ASSERT_EQ(::mkdir((folder / "open").c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, 0777 to 0755 under 022, so the mode is set again
  // explicitly.
  ASSERT_EQ(::chmod((folder / "open").c_str(), 0777), 0);
  // The umask belongs to the whole process. Both results are stored and the old mask restored
  // before anything is asserted, so a failure cannot leave it changed. A mask of 0 would let too
  // many bits through, and 0777 would strip them all, leaving a parent in which nothing can be
  // created.
  const mode_t saved = ::umask(0);
  const bool made = ZQCreateFolders(folder / "open/a/b", 0755);
  ::umask(0777);
  const bool madePrivate = ZQCreateFolders(folder / "private/c", 0700);
  ::umask(saved);
  ASSERT_TRUE(made);
  ASSERT_TRUE(madePrivate);
  // Gives 0 for a path that is not there, which matches none of the expected modes.
  const auto mode = [&](const char* name) {
    struct stat info {};
    return ::lstat((folder / name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode("open"), 0777u) << "an existing folder is left as it is";
  EXPECT_EQ(mode("open/a"), 0755u);
  EXPECT_EQ(mode("open/a/b"), 0755u);
  EXPECT_EQ(mode("private"), 0700u);
  EXPECT_EQ(mode("private/c"), 0700u);
  EXPECT_TRUE(ZQCreateFolders(folder / "open/a/b", 0700)) << "all there already";
  EXPECT_EQ(mode("open/a/b"), 0755u);

  ASSERT_TRUE(ZQWriteFileAtomically(folder / "file", "x"));
  EXPECT_FALSE(ZQCreateFolders(folder / "file/d", 0755));
  // errno has to be read straight after the call, before another one can overwrite it.
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(NotificationCenter, PostsSynchronouslyUntilTheObserverIsGone) {
  ZQNotificationCenter center;
  int calls = 0;
  {
    auto observer = center.addObserver("Changed", [&] { ++calls; });
    // Adds 100 so that a call to the wrong observer would show in the sum as 101.
    auto other = center.addObserver("Other", [&] { calls += 100; });
    center.post("Changed");
    EXPECT_EQ(calls, 1);
  }
  // Both observers went out of scope with the block, which is what unregisters them.
  center.post("Changed");
  EXPECT_EQ(calls, 1);

  // A block that removes a later observer stops it from running in the same post.
  ZQNotificationCenter::Observer second;
  // Captures second by reference and before it is assigned: second must be registered later, yet
  // already exist for this block to remove it.
  auto first = center.addObserver("N", [&] { second.remove(); });
  second = center.addObserver("N", [&] { ++calls; });
  center.post("N");
  EXPECT_EQ(calls, 1);
}

TEST(Bundle, ReadsInfoPlistAndFindsItsPieces) {
  const fs::path folder = makeTemporaryFolder();
  const fs::path app = folder / "Tool.app";
  fs::create_directories(app / "Contents/MacOS");
  fs::create_directories(app / "Contents/Resources");
  ASSERT_TRUE(ZQWritePropertyList(app / "Contents/Info.plist",
                                  ZQJson{{"CFBundleIdentifier", "com.example.Tool"},
                                         {"CFBundleExecutable", "Tool"},
                                         {"Version", 1},
                                         {"Ratio", 0.5},
                                         {"Flag", true},
                                         {"List", {"a", "b"}}}));
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // bundle looks for it.
  std::ofstream(app / "Contents/Resources/Catalog.json") << "{}";

  auto bundle = ZQBundle::at(app);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.Tool");
  EXPECT_EQ(bundle->executablePath(), app / "Contents/MacOS/Tool");
  // Integer, real and boolean values must each keep their type through the property list.
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Version")->is_number_integer());
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Ratio"), 0.5);
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Flag"), true);
  EXPECT_EQ(bundle->pathForResource("Catalog", "json"), app / "Contents/Resources/Catalog.json");
  EXPECT_FALSE(bundle->pathForResource("Missing", "json"));
  EXPECT_EQ(ZQBundle::containing(app / "Contents/MacOS/Tool")->bundlePath(), app);
  // Being inside Contents is not enough; the executable has to lie in Contents/MacOS.
  EXPECT_FALSE(ZQBundle::containing(app / "Contents/Tool"));
  EXPECT_FALSE(ZQBundle::at(folder));
  fs::remove_all(folder);
}
