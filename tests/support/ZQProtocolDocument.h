#pragma once
// The worked exchanges of the protocol document (docs/protocol.md) as the bytes they show, and how a
// test plays one against a real server, so that the document cannot drift from the code.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZQTest {

struct WireFrame {
  bool fromClient = false;
  std::string bytes;  // as written in the document: four length bytes, then the payload

  std::string payload() const { return bytes.substr(4); }
};

// The frames of the document's block opened by "```exchange NAME": one a line, "→ " (the client's) or
// "← " (the server's), the four length bytes in hexadecimal, two spaces and the payload to the end of
// the line. Throws std::runtime_error saying which line is wrong when the block is missing, a line does
// not have that form, or its length bytes are not its payload's length.
std::vector<WireFrame> workedExchange(const std::filesystem::path& document, std::string_view name);

// A shell block of a guide, opened by "```sh guide-WHO" (WHO being "user", "root" or "host": who runs
// it, "host" for the one block that starts the host and keeps running) and closed by "```".
struct GuideCommands {
  std::string who;
  std::string script;  // the block's lines, each ending in a line feed
  int line = 0;        // the line of the block's opening, for messages
};

// Every such block of `document`, in order. Throws std::runtime_error when the document cannot be
// read, a block is not closed, or WHO is none of the three.
std::vector<GuideCommands> guideCommands(const std::filesystem::path& document);

// Example values the document shows in a server frame, and what the server sent in their place:
// example -> value, each value as long as its example. Empty when the frame holds none; `received`
// without the document frame's shape gives the examples with values that cannot match.
using LearnValues = std::function<std::map<std::string, std::string>(const std::string& documented,
                                                                      const std::string& received)>;

// Plays `frames` against a server: `write` sends bytes to it and `read` waits for its next frame (the
// whole frame; none when the connection ended or nothing came in time). Every server frame must equal
// the document's byte for byte once the values `learn` finds in it (and in the server frames before
// it) stand where the document shows their examples; every client frame is sent with them in place.
// Returns what went wrong, or an empty text when the server said exactly what the document says.
std::string playExchange(const std::vector<WireFrame>& frames, const std::function<bool(const std::string&)>& write,
                         const std::function<std::optional<std::string>()>& read, const LearnValues& learn);

// Reads frames from bytes that grow as a program writes them (a relay's standard output): the next
// frame once it is all there, waiting at most `seconds` for it; none when it does not come.
class FrameReader {
 public:
  explicit FrameReader(std::function<std::string()> bytesSoFar) : bytesSoFar_(std::move(bytesSoFar)) {}
  std::optional<std::string> next(double seconds = 30);

 private:
  std::function<std::string()> bytesSoFar_;
  std::size_t offset_ = 0;
};

}  // namespace ZQTest
