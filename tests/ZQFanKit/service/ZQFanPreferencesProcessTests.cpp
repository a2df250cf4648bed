#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "ZQFanPreferences.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"

// Two processes share the preferences file at the default location: each changes another field at
// nearly the same moment, and each must see the other's change once the file system tells it of the
// other's write (with no timed re-read at all, as both files are sound), with both changes in the file.
TEST(FanPreferencesProcesses, TwoProcessesConvergeWithinOneRereadPeriod) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  ZQTest::TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / "meeting");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_DATA_HOME", QString::fromStdString((folder.path() / "data").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
  QProcess peers[2];
  const char* fields[] = {"fahrenheit", "language"};
  for (int i = 0; i < 2; ++i) {
    peers[i].setProcessEnvironment(environment);
    peers[i].start(ZQ_PREFERENCES_PEER,
                   {QString::fromStdString((folder.path() / "meeting").string()), QString(fields[i])});
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(fields[i]);
    ASSERT_TRUE(peers[i].waitForFinished(120'000));
    const std::string output = peers[i].readAllStandardOutput().toStdString();
    EXPECT_EQ(peers[i].exitCode(), 0) << output << peers[i].readAllStandardError().toStdString();
    const ZQJson report = ZQJSON::parse(output);
    EXPECT_EQ(report["rereads"].get<int>(), 0) << "the file system told of the change, no timer";
  }

  const auto bytes = ZQReadFile(folder.path() / "data" / "Quillmere" / "Ventora" / "preferences.json");
  ASSERT_TRUE(bytes);
  const auto document = ZQFanDocument::fromJSON(ZQJSON::parse(*bytes));
  EXPECT_TRUE(document.preferences.fahrenheit);
  EXPECT_EQ(document.preferences.language, ZQFanLanguage::german);
}
