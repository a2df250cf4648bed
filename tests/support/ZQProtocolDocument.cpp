/*
 * Takes worked protocol exchanges and shell scripts out of the fenced blocks of a document, and
 * replays an exchange against a server. workedExchange checks each frame line and turns it into
 * length-prefixed bytes; playExchange then sends the client frames through one callback and
 * compares the server's with what another returns. Example values in the document are swapped for
 * those learned during the replay. FrameReader cuts frames of the same layout from a growing
 * buffer. A faulty document throws, while a failed exchange comes back as text, empty on success.
 */
#include "ZQProtocolDocument.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ZQTestSupport.h"

namespace ZQTest {

namespace {

// Each arrow takes three bytes in UTF-8, so a marker is 4 bytes long; the parser strips it by
// size(), not by characters.
constexpr std::string_view kClient = "→ ";
constexpr std::string_view kServer = "← ";

// The inner casts keep a byte of 0x80 or above from being sign-extended into the higher bits. The
// bytes 00 00 01 02 give 258. The caller must supply at least four bytes.
std::uint32_t lengthOf(std::string_view bytes) {
  return (std::uint32_t(std::uint8_t(bytes[0])) << 24) | (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[2])) << 8) | std::uint32_t(std::uint8_t(bytes[3]));
}

// "00 00 00 2a" as four bytes; none for anything else.
std::optional<std::string> lengthBytes(std::string_view hex) {
  // Four pairs and three spaces make 11 characters: pairs start at 0, 3, 6 and 9, and the spaces
  // sit at 2, 5 and 8. Only lower-case digits pass; "2a" becomes 2 * 16 + 10 = 42.
  if (hex.size() != 11) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < 11; i += 3) {
    if (i > 0 && hex[i - 1] != ' ') return std::nullopt;
    int value = 0;
    for (const char c : hex.substr(i, 2)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The search goes on behind the inserted value, so a value that contains its own example is not
// replaced again.
std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [example, value] : values)
    for (std::size_t at = text.find(example); at != std::string::npos; at = text.find(example, at + value.size()))
      text.replace(at, example.size(), value);
  return text;
}

std::string printable(const std::string& bytes) {
  std::ostringstream out;
  // Reading the bytes as unsigned keeps c >> 4 within 0 to 15, a valid index into the digits.
  // Length bytes for 42 print as \x00\x00\x00*, since 0x2a is a printable character.
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) out << c;
    else out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
  return out.str();
}

}  // namespace

std::vector<WireFrame> workedExchange(const std::filesystem::path& document, std::string_view name) {
  std::ifstream in(document);
  if (!in) throw std::runtime_error("cannot read " + document.string());
  const std::string opening = "```exchange " + std::string(name);
  std::vector<WireFrame> frames;
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inside) {
      // The whole line must match, so a block whose name merely begins with this one is not taken.
      inside = line == opening;
      continue;
    }
    if (line == "```") return frames;
    const auto wrong = [&](const std::string& why) {
      return std::runtime_error(document.filename().string() + ":" + std::to_string(number) + ": " + why + ": " + line);
    };
    WireFrame frame;
    std::string_view rest = line;
    if (rest.starts_with(kClient)) frame.fromClient = true;
    else if (!rest.starts_with(kServer)) throw wrong("a frame line starts with → or ←");
    rest.remove_prefix(frame.fromClient ? kClient.size() : kServer.size());
    const auto header = lengthBytes(rest.substr(0, 11));
    // The order matters: on a line shorter than 11 bytes lengthBytes has already failed, and
    // substr(11, 2), which would throw std::out_of_range, is not reached.
    if (!header || rest.substr(11, 2) != "  ") throw wrong("four length bytes in hexadecimal and two spaces come next");
    const std::string_view payload = rest.substr(13);
    // The size counts bytes, not characters, so a payload with non-ASCII text needs its UTF-8
    // length in the header.
    if (lengthOf(*header) != payload.size())
      throw wrong("the length bytes say " + std::to_string(lengthOf(*header)) + ", the payload has " +
                  std::to_string(payload.size()));
    frame.bytes = *header + std::string(payload);
    frames.push_back(std::move(frame));
  }
  // Reached when the block is missing and also when the document ends before its closing fence.
  throw std::runtime_error(document.string() + " has no complete block \"" + opening + "\"");
}

std::vector<GuideCommands> guideCommands(const std::filesystem::path& document) {
  std::ifstream in(document);
  if (!in) throw std::runtime_error("cannot read " + document.string());
  constexpr std::string_view opening = "```sh guide-";
  std::vector<GuideCommands> blocks;
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Inside a block only the closing fence is special; a line that looks like another opening
    // becomes part of the script.
    if (inside) {
      if (line == "```") inside = false;
      else blocks.back().script += line + "\n";
      continue;
    }
    if (!line.starts_with(opening)) continue;
    const std::string who = line.substr(opening.size());
    if (who != "user" && who != "root" && who != "host")
      throw std::runtime_error(document.filename().string() + ":" + std::to_string(number) + ": no one called \"" + who +
                               "\" runs a block");
    // The number is that of the opening fence, which the error for an unclosed block reports as
    // well.
    blocks.push_back({who, {}, number});
    inside = true;
  }
  if (inside) throw std::runtime_error(document.string() + ": the block of line " + std::to_string(blocks.back().line) + " is not closed");
  return blocks;
}

std::string playExchange(const std::vector<WireFrame>& frames, const std::function<bool(const std::string&)>& write,
                         const std::function<std::optional<std::string>()>& read, const LearnValues& learn) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const WireFrame& frame = frames[i];
    const std::string at = "frame " + std::to_string(i + 1) + ": ";
    if (frame.fromClient) {
      if (!write(replaced(frame.bytes, values))) return at + "the server no longer reads";
      continue;
    }
    const auto received = read();
    if (!received) return at + "the server sent nothing; expected " + printable(frame.bytes);
    // Learning comes before the comparison, so the frame that first shows a value is already
    // compared with the real one. Value and example must have equal length, or the length bytes
    // written in the document would no longer fit the payload after the replacement.
    for (const auto& [example, value] : learn(frame.payload(), received->substr(4))) {
      if (value.size() != example.size()) return at + "unexpected " + printable(*received);
      values[example] = value;
    }
    const std::string expected = replaced(frame.bytes, values);
    if (*received != expected) return at + "expected " + printable(expected) + "\n  received " + printable(*received);
  }
  return {};
}

std::optional<std::string> FrameReader::next(double seconds) {
  std::optional<std::string> frame;
  eventually(
      [&] {
        // The callback must return everything received since the start, because offset_ counts
        // from there. Payloads of 2 and 5 bytes move it from 0 to 6 and then to 15. It moves only
        // once a whole frame has arrived, so a call that gives up leaves a partial frame for the
        // next one.
        const std::string bytes = bytesSoFar_();
        if (bytes.size() < offset_ + 4) return false;
        const std::size_t length = lengthOf(std::string_view(bytes).substr(offset_, 4));
        if (bytes.size() < offset_ + 4 + length) return false;
        frame = bytes.substr(offset_, 4 + length);
        offset_ += 4 + length;
        return true;
      },
      seconds);
  return frame;
}

}  // namespace ZQTest
