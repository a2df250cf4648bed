#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "ZQFileIO.h"
#include "ZQFileWatch.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

// What the watch reports: waits up to `seconds` for a first report, then takes whatever follows
// within a short quiet spell, so one change's several events count once.
std::set<int> reports(ZQFileWatch& watch, double seconds) {
  std::set<int> ids;
  pollfd ready{watch.descriptor(), POLLIN, 0};
  int wait = int(seconds * 1000);
  while (::poll(&ready, 1, wait) == 1) {
    for (const int id : watch.take()) ids.insert(id);
    wait = 100;
  }
  return ids;
}

}  // namespace

TEST(FileWatch, ReportsWhatChangesAWatchedFileAndNothingElseOfItsFolder) {
  ZQTest::TemporaryFolder folder;
  const fs::path file = folder.path() / "prefs" / "preferences.json";
  const fs::path sibling = file.parent_path() / "other.json";
  fs::create_directories(file.parent_path());
  ZQFileWatch watch;
  const int id = watch.add(file);
  const int siblingId = watch.add(sibling);
  ASSERT_TRUE(watch.watching(id));

  struct Row {
    const char* what;
    std::function<void()> act;
    std::set<int> reported;
  };
  const Row rows[] = {
      {"created by an atomic replace", [&] { ZQWriteFileAtomically(file, "a"); }, {id}},
      {"replaced again", [&] { ZQWriteFileAtomically(file, "b"); }, {id}},
      {"written in place", [&] { std::ofstream(file) << "c"; }, {id}},
      {"read", [&] { ZQReadFile(file); }, {}},
      {"its attributes changed", [&] { ::chmod(file.c_str(), 0600); }, {id}},
      {"another file of the folder written", [&] { ZQWriteFileAtomically(sibling, "d"); }, {siblingId}},
      {"a file of another name in the folder", [&] { std::ofstream(file.parent_path() / "unrelated") << "e"; }, {}},
      {"deleted", [&] { fs::remove(file); }, {id}},
      {"its folder deleted", [&] { fs::remove_all(file.parent_path()); }, {id, siblingId}},
      {"its folder made again, with the file", [&] {
         fs::create_directories(file.parent_path());
         ZQWriteFileAtomically(file, "f");
       }, {id, siblingId}},
      {"replaced in the new folder", [&] { ZQWriteFileAtomically(file, "g"); }, {id}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.act();
    // A change is awaited; for "nothing", a short spell shows that nothing came.
    EXPECT_EQ(reports(watch, row.reported.empty() ? 0.3 : 5), row.reported);
  }
}

TEST(FileWatch, AFileWhoseFoldersDoNotExistYetIsReportedOnceItAppears) {
  ZQTest::TemporaryFolder folder;
  const fs::path file = folder.path() / "a" / "b" / "c" / "preferences.json";
  ZQFileWatch watch;
  const int id = watch.add(file);
  ASSERT_TRUE(watch.watching(id)) << "through the deepest folder that exists";

  // The folders appear one by one, the file last: every step may be reported, the file must be.
  fs::create_directories(file.parent_path().parent_path());
  reports(watch, 0.3);
  fs::create_directories(file.parent_path());
  ZQWriteFileAtomically(file, "a");
  EXPECT_EQ(reports(watch, 5), std::set<int>{id});
  // Now watched in its own folder.
  ZQWriteFileAtomically(file, "b");
  EXPECT_EQ(reports(watch, 5), std::set<int>{id});
  // The whole path made at once, after it went.
  fs::remove_all(folder.path() / "a");
  EXPECT_EQ(reports(watch, 5), std::set<int>{id});
  fs::create_directories(file.parent_path());
  ZQWriteFileAtomically(file, "c");
  EXPECT_EQ(reports(watch, 5), std::set<int>{id});
  ZQWriteFileAtomically(file, "d");
  EXPECT_EQ(reports(watch, 5), std::set<int>{id});
}
