// The folders of the fan kit's interface stand on one another: each file includes headers of its own
// folder and of the floors below it only, and the shared controls know nothing of the sources a page
// follows. Read from the source tree, so the check runs wherever the tests do.

#include <gtest/gtest.h>

#include <cctype>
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

// What reads the interface language: the catalog, a format, the string table, a localized name or
// title, the language's locale.
const std::regex& languageRead() {
  static const std::regex read(
      R"(\b(lookup|format|ZQFanLocalization|ZQFanStringTable|zqFanPercentText|ZQFanViewKit::locale)\b\s*(\(|::|;)|localized\w*\(\)|\.title\(\))");
  return read;
}

// A line without its comment and its string literals (a source text may hold a brace or "//").
std::string code(const std::string& line) {
  std::string result;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false, result += '"';
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    result += c;
  }
  return result;
}

// Whether `body` calls `name` (not a longer name that ends with it).
bool calls(const std::string& body, const std::string& name) {
  for (auto at = body.find(name); at != std::string::npos; at = body.find(name, at + 1)) {
    const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(body[at - 1])) || body[at - 1] == '_');
    const auto after = body.find_first_not_of(' ', at + name.size());
    if (starts && after != std::string::npos && body[after] == '(') return true;
  }
  return false;
}

// A function the presenters define, with the namespace it is called through ("" for none).
struct Presenter {
  std::string space;
  std::string name;
  std::string body;
  bool reads = false;
};

// The functions the presenters' sources define, each marked when it reads the language itself or
// calls one of them that does. Definitions start at the first column; braces are counted, namespaces
// not, so a body is what lies between its first brace and the one that closes it.
std::vector<Presenter> presenterFunctions() {
  std::vector<Presenter> found;
  const std::regex named(R"(([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*\($)");
  for (const Source& file : sources()) {
    if (file.folder != "presenters" || file.path.extension() != ".cpp") continue;
    std::string space;
    int depth = 0;
    for (const std::string& raw : lines(file.path)) {
      const std::string line = code(raw);
      if (depth == 0) {
        if (line.rfind("namespace ", 0) == 0) {
          const std::string rest = line.substr(10, line.find_first_of(" {", 10) - 10);
          if (!rest.empty() && rest != "{") space = rest;
          continue;
        }
        if (line.rfind("}  // namespace", 0) == 0 || line == "}") continue;
        const auto paren = line.find('(');
        if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) && line.rfind("using", 0) != 0 &&
            paren != std::string::npos) {
          std::smatch match;
          const std::string head = line.substr(0, paren + 1);
          if (std::regex_search(head, match, named)) {
            std::string name = match[1].str();
            std::string where = space;
            if (const auto colons = name.rfind("::"); colons != std::string::npos) {
              where = name.substr(0, colons);  // a member: called on its object, not through a namespace
              name = name.substr(colons + 2);
            }
            found.push_back({where, name, {}});
          }
        }
      }
      if (!found.empty() && (depth > 0 || line.find('{') != std::string::npos)) found.back().body += line + "\n";
      for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      if (depth < 0) depth = 0;  // a namespace's closing brace
    }
  }
  for (Presenter& function : found) function.reads = std::regex_search(function.body, languageRead());
  for (bool more = true; more;) {
    more = false;
    for (Presenter& function : found) {
      if (function.reads) continue;
      for (const Presenter& callee : found) {
        if (!callee.reads) continue;
        if (calls(function.body, callee.name)) {
          function.reads = more = true;
          break;
        }
      }
    }
  }
  return found;
}

// A control shows the texts its page gives it: none reads the interface language, neither itself nor
// through a presenter function that does. What a control builds as its values change, it builds with
// the text functions given with its texts.
TEST(FanInterfaceLayers, SharedControlsReadNoLanguageNeitherThemselvesNorThroughAPresenter) {
  const auto presenters = presenterFunctions();
  std::set<std::string> reading;  // "Namespace::name" or a free function's name
  for (const Presenter& function : presenters)
    if (function.reads) reading.insert(function.space.empty() ? function.name : function.space + "::" + function.name);
  // The derivation sees the presenters as they are: these read the language, the last does not.
  for (const char* known : {"ZQFanPanelPresenters::targetText", "ZQFanPanelPresenters::popoverHelperWording",
                            "ZQFanCurveEditorModel::accessibilityLabel", "ZQFanMenuDisplayPickerModel::summary",
                            "zqFanPageModel"})
    EXPECT_TRUE(reading.count(known)) << known;
  EXPECT_FALSE(reading.count("ZQFanPanelPresenters::barPercent"));

  std::vector<std::string> found;
  for (const Source& file : sources()) {
    if (file.folder != "controls") continue;
    const auto text = lines(file.path);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::string line = code(text[i]);
      std::smatch match;
      if (std::regex_search(line, match, languageRead())) found.push_back(where(file, i) + " reads " + match[0].str());
      for (const std::string& function : reading) {
        const bool qualified = function.find("::") != std::string::npos;
        const auto at = line.find(qualified ? function : function + "(");
        if (at == std::string::npos) continue;
        const bool member = at > 0 && (line[at - 1] == '.' || line[at - 1] == '>' || line[at - 1] == ':');
        const auto after = line.find_first_not_of(' ', at + function.size());
        const bool called = !qualified || (after != std::string::npos && (line[after] == '(' || line[after] == ';'));
        if (called && !(member && !qualified)) found.push_back(where(file, i) + " calls " + function);
      }
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
