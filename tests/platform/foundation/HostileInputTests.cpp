// Documents and files from outside: every JSON and property-list reader refuses what nests deeper
// or is larger than a real document, cleanly and without recursion, and every file read refuses
// anything but a regular file of bounded size without waiting on it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ZQBundle.h"
#include "ZQFileIO.h"
#include "ZQHostileInput.h"
#include "ZQJSONCoding.h"
#include "ZQLocalizedString.h"
#include "ZQPropertyListShape.h"
#include "ZQTestSupport.h"
#include "ZQUserDefaults.h"

namespace fs = std::filesystem;

namespace {

// Counts the containers along the chain of first elements, in a loop so that depth costs no stack.
// An empty container still counts one: [[]] gives 2. Later siblings are not visited, so [[],[[]]]
// gives 2 as well; use it only on values that nest through their first element.
std::size_t depthOf(const ZQJson& value) {
  std::size_t depth = 0;
  for (const ZQJson* node = &value; node && node->is_structured(); node = node->empty() ? nullptr : &node->front())
    ++depth;
  return depth;
}

}  // namespace

TEST(BoundedJSON, RefusesDeepAndOversizedDocumentsAndKeepsTheBoundItself) {
  for (const auto& [name, text] : ZQTest::hostileJSONDocuments())
    EXPECT_THROW(ZQJSON::parse(text), ZQDecodingError) << name;
  // Arrays and objects are tried separately, one level past the bound and then exactly at it. At
  // the bound the dump must equal the input, which shows that no level was lost.
  EXPECT_THROW(ZQJSON::parse(ZQTest::nestedJSONArrays(ZQJSON::kMaxDepth + 1)), ZQDecodingError);
  EXPECT_THROW(ZQJSON::parse(ZQTest::nestedJSONObjects(ZQJSON::kMaxDepth + 1)), ZQDecodingError);
  EXPECT_EQ(ZQJSON::parse(ZQTest::nestedJSONArrays(ZQJSON::kMaxDepth)).dump(), ZQTest::nestedJSONArrays(ZQJSON::kMaxDepth));
  EXPECT_EQ(ZQJSON::parse(ZQTest::nestedJSONObjects(ZQJSON::kMaxDepth)).dump(), ZQTest::nestedJSONObjects(ZQJSON::kMaxDepth));

  // Leading spaces are legal JSON, so only the length can be the reason for refusing this.
  EXPECT_THROW(ZQJSON::parse(std::string(ZQJSON::kMaxDocumentBytes + 1, ' ') + "1"), ZQDecodingError);
  // The text has 7 bytes: a limit of 6 refuses it and a limit of 7 accepts it, so the limit is
  // inclusive.
  EXPECT_THROW(ZQJSON::parse("[1,2,3]", 6), ZQDecodingError);
  EXPECT_EQ(ZQJSON::parse("[1,2,3]", 7).size(), 3u);
}

TEST(BoundedJSON, RefusesMoreValuesThanTheReaderAllowsHoweverFewBytesTheyTake) {
  // Every scalar, array and object counts one.
  EXPECT_EQ(ZQJSON::parse("[{},[],1,\"a\"]", 100, 5).size(), 4u);
  // The text holds five values, the outer array and its four elements, so a limit of 4 is one too
  // few.
  EXPECT_THROW(ZQJSON::parse("[{},[],1,\"a\"]", 100, 4), ZQDecodingError);
  // Three values: two objects and a number. Member names are not counted.
  EXPECT_THROW(ZQJSON::parse(R"({"a":{"b":1}})", 100, 2), ZQDecodingError);

  // By default, kMaxValues: the array and one empty object fewer fit, one more does not.
  std::string wide = "[";
  // Runs kMaxValues - 2 times. With the final {} that makes kMaxValues - 1 elements, and the array
  // around them brings the count to exactly kMaxValues; the line after next adds one more.
  for (std::size_t i = 0; i + 2 < ZQJSON::kMaxValues; ++i) wide += "{},";
  EXPECT_EQ(ZQJSON::parse(wide + "{}]").size(), ZQJSON::kMaxValues - 1);
  EXPECT_THROW(ZQJSON::parse(wide + "{},{}]"), ZQDecodingError);
}

TEST(BoundedJSON, ManyContainersAndMembersKeepEveryRule) {
  std::string many = "[";
  // With the last object and its contents the document holds 160005 values, so the default limit
  // on values must not fall below that.
  for (int i = 0; i < 160000; ++i) many += "{},";
  // The name a appears again inside b, which is a different object and therefore no repetition.
  many += R"({"a":1,"b":{"a":2}}])";
  const ZQJson parsed = ZQJSON::parse(many);
  ASSERT_EQ(parsed.size(), 160001u);
  EXPECT_EQ(parsed.back(), (ZQJson{{"a", 1}, {"b", {{"a", 2}}}}));

  // A name repeated among many members, deep inside a long array, fails the whole document.
  std::string members = "{";
  // Leaves the object open after a comma, so that each use below can add its own last member.
  for (int i = 0; i < 50000; ++i) members += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_EQ(ZQJSON::parse(members + "\"last\":0}").size(), 50001u);
  // m4711 is already among m0 to m49999. The repetition must be found however far apart the two
  // members are.
  EXPECT_THROW(ZQJSON::parse("[" + members + "\"m4711\":0}]"), ZQDecodingError);

  struct Case {
    const char* text;
    bool valid;
  };
  // Numbers too large for a double are refused and do not become infinity. A lone surrogate escape
  // is refused too, as is 0xc3 followed by a byte that cannot continue it.
  for (const auto& [text, valid] : std::initializer_list<Case>{
           {R"({"a":{"b":1},"b":{"b":2}})", true},
           {R"({"a":{"b":1,"b":2}})", false},
           {R"([{"a":1},{"a":1}])", true},
           {R"({"":1,"":2})", false},
           {"1e999", false},
           {"-1e999", false},
           {"[1,]", false},
           {"[1] 2", false},
           {"/*c*/1", false},
           {"\"\\ud800\"", false},
           {"\"\xc3\x28\"", false},
       })
    EXPECT_EQ(([&] {
                // Turns the outcome into a bool for the comparison. Only ZQDecodingError counts as
                // a refusal; any other exception leaves the lambda and fails the test.
                try {
                  ZQJSON::parse(text);
                  return true;
                } catch (const ZQDecodingError&) {
                  return false;
                }
              })(),
              valid)
        << text;
  EXPECT_EQ(ZQJSON::parse("9223372036854775807").get<std::int64_t>(), INT64_MAX);
  // The largest unsigned 64-bit number parses and stays unsigned; it is ZQJSON::int64 that refuses
  // it when a signed value is asked for.
  EXPECT_TRUE(ZQJSON::parse("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(ZQJSON::parse("-0").is_number_integer());
}

TEST(BoundedPropertyList, RefusesDeepSharedAndCyclicListsAndKeepsRealOnes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Forty arrays in the file, but array i appears 2^i times once the references are followed,
  // which adds up to 2^40 - 1 values. A reader has to count what the references expand to, not the
  // objects stored.
  std::vector<std::vector<std::uint32_t>> doubling(40);  // each level refers twice to the next
  for (std::uint32_t i = 0; i + 1 < doubling.size(); ++i) doubling[i] = {i + 1, i + 1};
  const std::string xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // The XML cases vary the depth and hide tags where a plain text scan and an XML parser would
  // disagree about them. The binary ones vary the depth and the references between objects, where
  // each inner list gives the indexes one array refers to and the first array is the top. Each
  // bound has a case at it and one just past it.
  const std::vector<Case> cases = {
      {"XML, 300000 levels", ZQTest::nestedXMLPropertyList(300000), false},
      {"XML, one past the bound", ZQTest::nestedXMLPropertyList(ZQJSON::kMaxDepth + 1), false},
      {"XML, at the bound", ZQTest::nestedXMLPropertyList(ZQJSON::kMaxDepth), true},
      {"XML, dictionaries 300000 levels",
       [] {
         // Built in a loop because each level needs a key before the next dictionary. The value at
         // the bottom keeps the innermost key from standing alone.
         std::string text = "<plist>";
         for (int i = 0; i < 300000; ++i) text += "<dict><key>a</key>";
         text += "<true/>";
         for (int i = 0; i < 300000; ++i) text += "</dict>";
         return text + "</plist>";
       }(),
       false},
      {"XML, closes hidden in a comment",
       xmlHead + [] {
         std::string text;
         // The elements really nest 100 deep, but a scan that also counted the closing tags inside
         // the comments would never see more than one open.
         for (int i = 0; i < 100; ++i) text += "<array><!-- </array> -->";
         for (int i = 0; i < 100; ++i) text += "</array>";
         return text;
       }() + "</plist>",
       false},
      {"XML, closes hidden in a string", xmlHead + "<array><string></array></string></array></plist>", false},
      {"XML, closes hidden in an attribute", xmlHead + "<array a='</array>'></array></plist>", false},
      {"XML, a tag ended inside quotes", xmlHead + "<array a=\">\"/></plist>", false},
      {"XML, CDATA", xmlHead + "<string><![CDATA[</array>]]></string></plist>", false},
      {"XML, a document type subset", "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><true/></plist>", false},
      {"XML, unclosed", xmlHead + "<array><array></array>", false},
      {"binary, 300000 levels", ZQTest::nestedBinaryPropertyList(300000), false},
      {"binary, one past the bound", ZQTest::nestedBinaryPropertyList(ZQJSON::kMaxDepth + 1), false},
      {"binary, at the bound", ZQTest::nestedBinaryPropertyList(ZQJSON::kMaxDepth), true},
      {"binary, shared objects expanding to 2^40 values", ZQTest::binaryPropertyList(doubling), false},
      {"binary, a cycle", ZQTest::binaryPropertyList({{1}, {0}}), false},
      {"binary, a reference past the objects", ZQTest::binaryPropertyList({{7}}), false},
      {"binary, truncated", ZQTest::nestedBinaryPropertyList(3).substr(0, 30), false},
      {"binary, shared objects once per reference", ZQTest::binaryPropertyList({{1, 1, 2}, {2, 2}, {}}), true},
      {"binary, a string", ZQTest::binaryPropertyListOfString("ab"), true},
      {"binary, a string holding NUL", ZQTest::binaryPropertyListOfString(std::string("a\0b", 3)), false},
      {"XML, a string holding NUL", xmlHead + std::string("<string>a\0b</string></plist>", 28), false},
  };
  for (const auto& [name, bytes, valid] : cases) {
    const auto parsed = ZQPropertyListFromBytes(bytes);
    // Only acceptance is compared here; the lines below check the contents of some accepted lists.
    EXPECT_EQ(parsed.has_value(), valid) << name;
  }
  // Object 2 is [], object 1 refers to it twice and becomes [[],[]], and object 0 holds object 1
  // twice and object 2 once. A shared object is therefore copied out at each reference.
  EXPECT_EQ(ZQPropertyListFromBytes(ZQTest::binaryPropertyList({{1, 1, 2}, {2, 2}, {}}))->dump(), "[[[],[]],[[],[]],[]]");
  EXPECT_EQ(ZQPropertyListFromBytes(ZQTest::binaryPropertyListOfString("ab")), ZQJson("ab"));
  // Accepting the list is not enough: each of its levels must also arrive in the value.
  EXPECT_EQ(depthOf(*ZQPropertyListFromBytes(ZQTest::nestedXMLPropertyList(ZQJSON::kMaxDepth))), ZQJSON::kMaxDepth);
  EXPECT_FALSE(ZQPropertyListFromBytes(std::string(kMaxPropertyListBytes + 1, ' ')));

  // What the writer produces reads back, comments and the document type included.
  ZQTest::TemporaryFolder folder;
  // The identifier holds characters that XML must escape, and the list mixes number types with an
  // empty object and an empty array, which must stay distinct.
  const ZQJson record{{"CFBundleIdentifier", "a<b>&c"}, {"List", {1, 2.5, true, ZQJson::object(), ZQJson::array()}}};
  ASSERT_TRUE(ZQWritePropertyList(folder / "Info.plist", record));
  EXPECT_EQ(ZQReadPropertyList(folder / "Info.plist"), record);
  // The entity comes back as a plain <, and the tag-like text in the comment must not count as an
  // element.
  EXPECT_EQ(ZQPropertyListFromBytes(xmlHead + "<!-- a <comment> --><dict><key>k</key><string>v &lt; w</string></dict></plist>"),
            (ZQJson{{"k", "v < w"}}));
}

TEST(BoundedFiles, ReadsOnlyRegularFilesOfBoundedSizeWithoutWaiting) {
  ZQTest::TemporaryFolder folder;
  // Eight bytes long, so the limit of 8 in the table just fits and 7 is one short.
  std::ofstream(folder / "regular") << "contents";
  // Opening a FIFO for reading normally blocks until a writer appears, which is the wait these
  // tests look for.
  ZQTest::makeFIFO(folder / "fifo");
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "regular", folder / "link");
  fs::create_symlink(folder / "fifo", folder / "link-to-fifo");

  struct Case {
    fs::path path;
    std::uintmax_t maxBytes;
    ZQSymlinks symlinks;
    std::optional<std::string> expected;
  };
  // /dev/zero never ends, so it has to be refused for not being a regular file; reading it until
  // the end would not finish. The same link is accepted or refused depending only on the
  // ZQSymlinks value.
  for (const auto& [path, maxBytes, symlinks, expected] : std::initializer_list<Case>{
           {folder / "regular", 8, ZQSymlinks::follow, "contents"},
           {folder / "regular", 7, ZQSymlinks::follow, std::nullopt},
           {folder / "link", 8, ZQSymlinks::follow, "contents"},
           {folder / "link", 8, ZQSymlinks::refuse, std::nullopt},
           {folder / "fifo", 8, ZQSymlinks::follow, std::nullopt},
           {folder / "link-to-fifo", 8, ZQSymlinks::follow, std::nullopt},
           {folder / "folder", 8, ZQSymlinks::follow, std::nullopt},
           {"/dev/zero", 8, ZQSymlinks::follow, std::nullopt},
           {folder / "missing", 8, ZQSymlinks::follow, std::nullopt},
       }) {
    // Empty from the start, which looks just like a refusal. The check that the call returned
    // without waiting is therefore needed beside the comparison of the result.
    std::optional<std::string> read;
    EXPECT_TRUE(ZQTest::returnsWithoutWaiting(folder / "fifo", [&] { read = ZQReadFile(path, maxBytes, symlinks); }))
        << path;
    EXPECT_EQ(read, expected) << path;
  }
}

TEST(BoundedFiles, EveryFoundationReaderRefusesAFIFOWithoutWaiting) {
  ZQTest::TemporaryFolder folder;
  const fs::path app = folder / "Tool.app";
  fs::create_directories(app / "Contents/Resources/fr.lproj");
  ASSERT_TRUE(ZQWritePropertyList(app / "Contents/Info.plist", ZQJson{{"CFBundleIdentifier", "com.example.Tool"}}));
  // Has to be loaded while Info.plist is still a regular file: the localisation reader below needs
  // a bundle, and the plist is then replaced by a FIFO.
  const auto bundle = ZQBundle::at(app);
  ASSERT_TRUE(bundle);
  ZQTest::makeFIFO(app / "Contents/Resources/fr.lproj/Localizable.json");
  fs::create_directories(folder / "defaults");
  ZQTest::makeFIFO(folder / "defaults/com.example.Tool.json");
  // mkfifo does not replace an existing file, so the name has to be freed first.
  fs::remove(app / "Contents/Info.plist");
  ZQTest::makeFIFO(app / "Contents/Info.plist");

  // Each reader is paired with the FIFO it will meet. Refusal shows differently: no bundle, no
  // list, no stored value, or, for a localised string, the key itself.
  const std::vector<std::pair<fs::path, std::function<void()>>> readers = {
      {app / "Contents/Info.plist", [&] { EXPECT_FALSE(ZQBundle::at(app)); }},
      {app / "Contents/Info.plist", [&] { EXPECT_FALSE(ZQReadPropertyList(app / "Contents/Info.plist")); }},
      {folder / "defaults/com.example.Tool.json",
       [&] { EXPECT_FALSE(ZQUserDefaults(folder / "defaults", "com.example.Tool").object("k")); }},
      {app / "Contents/Resources/fr.lproj/Localizable.json",
       [&] { EXPECT_EQ(ZQLocalizedString(*bundle, "key", "Localizable", {"fr"}), "key"); }},
  };
  for (const auto& [fifo, read] : readers) EXPECT_TRUE(ZQTest::returnsWithoutWaiting(fifo, read)) << fifo;
}

TEST(BoundedFiles, DeepDocumentsInFilesAreRefusedByTheirReaders) {
  ZQTest::TemporaryFolder folder;
  const fs::path app = folder / "Tool.app";
  fs::create_directories(app / "Contents/Resources/fr.lproj");
  std::ofstream(app / "Contents/Info.plist") << ZQTest::nestedXMLPropertyList(300000);
  EXPECT_FALSE(ZQBundle::at(app));
  // The same path now holds the binary form, so both formats are refused through the same entry
  // point.
  std::ofstream(app / "Contents/Info.plist", std::ios::trunc) << ZQTest::nestedBinaryPropertyList(300000);
  EXPECT_FALSE(ZQBundle::at(app));

  // A valid plist has to be back before the loop, which dereferences the bundle without checking
  // it.
  ASSERT_TRUE(ZQWritePropertyList(app / "Contents/Info.plist", ZQJson{{"CFBundleIdentifier", "com.example.Tool"}}));
  fs::create_directories(folder / "defaults");
  for (const auto& [name, text] : ZQTest::hostileJSONDocuments()) {
    // The stream is a temporary and closes with the statement, so the reader on the next line sees
    // the complete document.
    std::ofstream(app / "Contents/Resources/fr.lproj/Localizable.json", std::ios::trunc) << text;
    // The bundle is opened anew for each document, so nothing kept by an earlier bundle object can
    // answer for it.
    EXPECT_EQ(ZQLocalizedString(*ZQBundle::at(app), "key", "Localizable", {"fr"}), "key") << name;
    std::ofstream(folder / "defaults/com.example.Tool.json", std::ios::trunc) << text;
    // A refused domain is reported as absent and not as an empty one.
    EXPECT_FALSE(ZQUserDefaults(folder / "defaults", "com.example.Tool").persistentDomain("com.example.Tool")) << name;
  }
}
