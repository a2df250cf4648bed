// The folders of the fan kit's interface stand on one another: each file includes headers of its own
// folder and of the floors below it only, and the shared controls know nothing of the sources a page
// follows. Read from the source tree, so the check runs wherever the tests do.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path uiRoot = fs::path(ZQ_TEST_SOURCE_DIR).parent_path() / "src" / "ZQFanKit" / "ui";

// Floors from the bottom; folders on one floor do not include each other either.
const std::map<std::string, int> floors = {{"support", 0}, {"motion", 0}, {"presenters", 1}, {"controls", 2},
                                           {"popover", 3}, {"status", 3}, {"window", 4},     {"gallery", 5}};

struct Source {
  std::string folder;
  fs::path path;
};

std::vector<Source> sources() {
  std::vector<Source> found;
  for (const auto& [folder, floor] : floors)
    for (const auto& entry : fs::directory_iterator(uiRoot / folder))
      if (entry.path().extension() == ".h" || entry.path().extension() == ".cpp") found.push_back({folder, entry.path()});
  return found;
}

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string where(const Source& source, std::size_t line) {
  return source.folder + "/" + source.path.filename().string() + ":" + std::to_string(line + 1);
}

TEST(FanInterfaceLayers, IncludesRunOnlyDownTheFloors) {
  const auto all = sources();
  ASSERT_GT(all.size(), 20u) << "the check reads the folders it is meant to: " << uiRoot;
  std::map<std::string, std::string> folderOf;  // header name -> its folder
  for (const Source& source : all)
    if (source.path.extension() == ".h") folderOf[source.path.filename().string()] = source.folder;

  const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<std::string> upwards;
  for (const Source& source : all) {
    const auto text = lines(source.path);
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(text[i], match, include)) continue;
      const auto target = folderOf.find(fs::path(match[1].str()).filename().string());
      if (target == folderOf.end() || target->second == source.folder) continue;
      if (floors.at(target->second) >= floors.at(source.folder))
        upwards.push_back(where(source, i) + " includes " + target->second + "/" + match[1].str());
    }
  }
  EXPECT_EQ(upwards, std::vector<std::string>{});
}

TEST(FanInterfaceLayers, SharedControlsNameNoSourceAPageFollows) {
  const std::regex source(R"(\b(ZQFanService|ZQFanPreferencesStore|ZQFanLanguageEvents)\b)");
  std::vector<std::string> named;
  for (const Source& file : sources()) {
    if (file.folder != "controls") continue;
    const auto text = lines(file.path);
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::smatch match;
      if (std::regex_search(text[i], match, source)) named.push_back(where(file, i) + " names " + match[1].str());
    }
  }
  EXPECT_EQ(named, std::vector<std::string>{});
}

// A control shows the texts its page gives it: none looks one up in the interface language (the catalog,
// a format, a localized name or title). The files listed still do and are being moved onto texts given
// as values; the list only shrinks.
TEST(FanInterfaceLayers, SharedControlsLookNoTextUpInTheLanguage) {
  const std::set<std::string> notYetMoved = {"ZQFanSpeedCard.cpp"};
  const std::regex lookup(
      R"(\b(lookup|ZQFanLocalization|ZQFanViewKit::format|ZQFanViewKit::locale|format)\b\s*(\(|::|;)|localizedName\(\)|\.title\(\))");
  std::vector<std::string> found;
  std::set<std::string> stillLooking;
  for (const Source& file : sources()) {
    if (file.folder != "controls") continue;
    const auto text = lines(file.path);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto code = text[i].substr(0, text[i].find("//"));
      std::smatch match;
      if (!std::regex_search(code, match, lookup)) continue;
      const std::string name = file.path.filename().string();
      if (notYetMoved.count(name)) stillLooking.insert(name);
      else found.push_back(where(file, i) + " looks up " + match[0].str());
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
  // A file moved onto given texts leaves the list.
  EXPECT_EQ(stillLooking, notYetMoved);
}

}  // namespace
