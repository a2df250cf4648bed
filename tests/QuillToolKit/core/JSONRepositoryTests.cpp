/*
 * Exercises a repository that keeps one JSON document in a file: load reads it, and update reads
 * it, lets a callback change it and writes it back under a lock. The tests share a small document
 * type and a factory whose check accepts version 1 alone. Many of them compare the file's bytes
 * before and after a call, because a refused or failed call must leave the file as it was. One
 * test forks, so that two processes compete for the same file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "ToolKitTestSupport.h"
#include "ZQHostileInput.h"
#include "ZQJSONRepository.h"

namespace fs = std::filesystem;

namespace {

struct Document {
  std::int64_t schemaVersion = 1;
  // Two independent fields, so that in the test with two processes each writer can own one and a
  // lost change shows.
  std::optional<std::int64_t> a, b;
  friend bool operator==(const Document&, const Document&) = default;
};

void to_json(ZQJson& json, const Document& document) {
  json = {{"schemaVersion", document.schemaVersion}};
  // An unset field is left out of the file rather than written as null, as the text expected by
  // the first test shows.
  ZQJSON::putOptional(json, "a", document.a);
  ZQJSON::putOptional(json, "b", document.b);
}

void from_json(const ZQJson& json, Document& document) {
  // The one required field: {"a":1} fails here with ZQDecodingError, which the "not a document"
  // row relies on.
  document.schemaVersion = ZQJSON::requiredInt64(json, "schemaVersion");
  document.a = ZQJSON::optionalInt64(json, "a");
  document.b = ZQJSON::optionalInt64(json, "b");
}

// A type of its own, so that a test can tell a refusal by the document's check from the
// repository's own errors.
struct UnsupportedVersion : std::runtime_error {
  UnsupportedVersion() : std::runtime_error("unsupported version") {}
};

ZQJSONRepository<Document> repositoryAt(const fs::path& url) {
  // The second argument makes the value used while there is no file; the third throws to refuse a
  // document, whether its version came from the file or from an update's body.
  return ZQJSONRepository<Document>(url, [] { return Document{}; }, [](const Document& document) {
    if (document.schemaVersion != 1) throw UnsupportedVersion();
  });
}

std::string contentsOf(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, without a failure of its own.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void writeFile(const fs::path& path, const std::string& contents) {
  // Replaces what was there, and closes the file at the end of the statement, so the next call
  // sees all the bytes.
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace

TEST(JSONRepository, AMissingDocumentReadsAsTheInitialValueAndTheFirstUpdateWritesIt) {
  TemporaryFolder folder;
  const fs::path url = folder / "Quillmere/Ventora/preferences.json";
  auto repository = repositoryAt(url);
  EXPECT_EQ(repository.load(), Document{});
  EXPECT_FALSE(fs::exists(folder / "Quillmere")) << "a read created something";

  const Document written = repository.update([](Document& document) { document.b = 2; });
  EXPECT_EQ(written, (Document{1, std::nullopt, 2}));
  // Pins the format: keys in alphabetical order, two spaces of indentation, no final newline, and
  // no "a" because it is unset.
  EXPECT_EQ(contentsOf(url), "{\n  \"b\": 2,\n  \"schemaVersion\": 1\n}");
  EXPECT_EQ(repository.load(), written);
  EXPECT_EQ(fs::directory_iterator(url.parent_path())->path(), url) << "only the document is in its folder";
}

TEST(JSONRepository, TheSizeLimitIsCheckedBeforeReading) {
  TemporaryFolder folder;
  const fs::path url = folder / "document.json";
  const std::string json = R"({"schemaVersion":1,"a":7})";
  // The general bound, and the smaller one an owner that knows its documents asks for.
  for (const std::uintmax_t bound : {ZQJSONRepositoryDetail::kMaxDocumentBytes, std::uintmax_t{1000}}) {
    // The general bound is tested through the constructor call that does not name it, so this
    // covers the default as well. The other repository has no check of its documents.
    auto repository = bound == ZQJSONRepositoryDetail::kMaxDocumentBytes
                          ? repositoryAt(url)
                          : ZQJSONRepository<Document>(url, [] { return Document{}; }, nullptr, bound);
    EXPECT_EQ(repository.maxDocumentBytes(), bound);
    for (const std::uintmax_t size : {bound, bound + 1}) {
      SCOPED_TRACE(size);
      // Spaces after the value are valid JSON, so the size is all that differs: for 1000 the 25
      // bytes of text get 975 spaces, then 976 to go one over.
      const std::string contents = json + std::string(size - json.size(), ' ');
      writeFile(url, contents);
      if (size == bound) {
        EXPECT_EQ(repository.load().a, 7);
        EXPECT_EQ(repository.update([](Document& document) { document.a = 8; }).a, 8);
      } else {
        EXPECT_THROW(repository.load(), ZQRepositoryError);
        EXPECT_THROW(repository.update([](Document& document) { document.a = 8; }), ZQRepositoryError);
        // Compared inside EXPECT_TRUE so that a failure does not print the whole document.
        EXPECT_TRUE(contentsOf(url) == contents) << "an oversized document was changed";
      }
    }
    // A sparse file far larger than memory: refused at once, so it was never read.
    writeFile(url, "");
    // Extends the empty file to 2^40 bytes, one tebibyte, without storing them.
    ASSERT_EQ(::truncate(url.c_str(), std::int64_t{1} << 40), 0);
    EXPECT_THROW(repository.load(), ZQRepositoryError);
    EXPECT_THROW(repository.update([](Document&) {}), ZQRepositoryError);
  }
}

TEST(JSONRepository, ALockAnotherProcessKeepsFailsTheCallAfterTheWaitAndTheFileStaysAsItWas) {
  TemporaryFolder folder;
  const fs::path url = folder / "shared/document.json";
  auto repository = repositoryAt(url);
  repository.update([](Document& document) { document.a = 1; });
  const std::string before = contentsOf(url);
  {
    // The lock belongs to the document's folder, not to the file, so the update above must have
    // created the folder first. The holder lets go at the end of this block.
    ZQTest::LockHolder holder(url.parent_path());
    ASSERT_TRUE(holder.holding());
    const auto locked = [](const std::function<void()>& call) {
      try {
        call();
      } catch (const std::exception& failure) {
        // A call that succeeds ends in the false below, just like one that fails for another
        // reason; true means the lock alone was in the way.
        return ZQRepositoryLockedByAnother(failure);
      }
      return false;
    };
    EXPECT_TRUE(locked([&] { repository.load(std::chrono::milliseconds(20)); }));
    EXPECT_TRUE(locked([&] { repository.update([](Document& document) { document.a = 2; }, std::chrono::milliseconds(0)); }));
    EXPECT_EQ(contentsOf(url), before);
  }
  // With the lock free again, a wait of zero is enough.
  EXPECT_EQ(repository.update([](Document& document) { document.a = 2; }, std::chrono::milliseconds(0)).a, 2);
  EXPECT_FALSE(ZQRepositoryLockedByAnother(std::runtime_error("other")));
  // The same kind of exception with another error code must not pass for a held lock, so the type
  // alone cannot decide.
  EXPECT_FALSE(ZQRepositoryLockedByAnother(fs::filesystem_error("other", url, std::make_error_code(std::errc::io_error))));
}

TEST(JSONRepository, DeepDocumentsAndFilesThatAreNotRegularAreRefusedWithoutChangingThem) {
  TemporaryFolder folder;
  const fs::path url = folder / "document.json";
  auto repository = repositoryAt(url);
  for (const auto& [name, text] : ZQTest::hostileJSONDocuments()) {
    // The version is valid and comes first, so it is the value of "a" that gets the document
    // refused.
    const std::string contents = R"({"schemaVersion":1,"a":)" + text + "}";
    writeFile(url, contents);
    EXPECT_THROW(repository.load(), ZQDecodingError) << name;
    EXPECT_THROW(repository.update([](Document& document) { document.a = 8; }), ZQDecodingError) << name;
    EXPECT_TRUE(contentsOf(url) == contents) << name;
  }
  fs::remove(url);
  ZQTest::makeFIFO(url);
  // Opening a FIFO for reading normally blocks until a writer comes, so a repository that simply
  // opened the path would hang here.
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(url, [&] { EXPECT_ANY_THROW(repository.load()); }));
  EXPECT_TRUE(ZQTest::returnsWithoutWaiting(url, [&] { EXPECT_ANY_THROW(repository.update([](Document&) {})); }));
  struct stat info {};
  // lstat looks at the entry without opening it or following a link, so it shows whether the
  // update put a regular file in its place.
  EXPECT_TRUE(::lstat(url.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

TEST(JSONRepository, AFailingStepLeavesTheFileByteForByte) {
  TemporaryFolder folder;
  const fs::path url = folder / "document.json";
  auto repository = repositoryAt(url);
  struct Row {
    const char* name;
    std::string contents;
    // Each row carries its own assertion because EXPECT_THROW needs the exception type at compile
    // time.
    std::function<void()> expectThrow;
  };
  // The spacing is unlike what the repository writes, so even a rewrite with equal values would
  // change the bytes.
  const std::string good = "{ \"schemaVersion\" : 1, \"a\" : 1 }";
  auto setA = [](Document& document) { document.a = 5; };
  const Row rows[] = {
      {"version not accepted", R"({"schemaVersion":2})", [&] { EXPECT_THROW(repository.update(setA), UnsupportedVersion); }},
      {"changed value not accepted", good, [&] { EXPECT_THROW(repository.update([](Document& d) { d.schemaVersion = 3; }), UnsupportedVersion); }},
      {"body throws", good, [&] {
         // The field is changed before the throw, so a repository that saved the half-finished
         // document would be caught.
         EXPECT_THROW(repository.update([](Document& d) { d.a = 9; throw std::logic_error("no"); }), std::logic_error);
       }},
      {"not JSON", "{\"schemaVersion\":", [&] { EXPECT_THROW(repository.update(setA), ZQDecodingError); }},
      {"not a document", R"({"a":1})", [&] { EXPECT_THROW(repository.update(setA), ZQDecodingError); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(url, row.contents);
    row.expectThrow();
    EXPECT_EQ(contentsOf(url), row.contents);
  }
  // The file still holds the last row's {"a":1}, which load must refuse as update did.
  EXPECT_THROW(repository.load(), ZQDecodingError);
}

TEST(JSONRepository, ConcurrentUpdatesFromTwoProcessesKeepEachOthersChanges) {
  TemporaryFolder folder;
  const fs::path url = folder / "shared/document.json";
  constexpr int rounds = 200;
  auto updateOwnField = [&](bool first) {
    // Made inside the lambda, after the fork, so the two processes share nothing but the file.
    auto repository = repositoryAt(url);
    // The other process holds the lock only for its own update, however slowly the disk syncs.
    for (int i = 1; i <= rounds; ++i)
      repository.update([&](Document& document) { (first ? document.a : document.b) = i; }, std::chrono::minutes(1));
  };
  const pid_t child = ::fork();
  // The child must leave through _exit: returning would run the remaining tests twice and let its
  // copy of the folder object clean up under the parent.
  if (child == 0) {
    try {
      updateOwnField(false);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  updateOwnField(true);
  int status = 0;
  // The result counts only once the child is done and has reported success; an exception in it
  // gives status 1.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Had one side finished by writing back a stale copy, the other's field would be below 200.
  EXPECT_EQ(repositoryAt(url).load(), (Document{1, rounds, rounds}));
}

TEST(JSONRepository, ApplicationDocumentsLiveInTheUsersApplicationSupportFolder) {
  TemporaryFolder folder;
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  // The base folder comes from XDG_DATA_HOME, set just above; the "Quillmere" level is added by
  // the repository.
  EXPECT_EQ(ZQJSONRepository<Document>::applicationURL("Ventora", "preferences.json"),
            folder / "Quillmere/Ventora/preferences.json");
}
