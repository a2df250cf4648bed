// zq-vsmcctl: drives the simulated Mac served by zq-vsmcd. The daemon takes these requests from root only.
//
//   zq-vsmcctl [--socket PATH] dump [--json]
//   zq-vsmcctl set KEY VALUE [--type TYPE]       sets a key (a temperature stays there)
//   zq-vsmcctl remove KEY
//   zq-vsmcctl load PERCENT                      how hard the machine works
//   zq-vsmcctl profile NAME                      a fresh intel, intel-t2 or apple-silicon machine
//   zq-vsmcctl hold FAN                          forces a fan as another program would
//   zq-vsmcctl fault KEY COMMAND KIND [VALUE] [--count N]
//   zq-vsmcctl fault index I KIND [VALUE] [--count N]
//   zq-vsmcctl fault clear
// Fault kinds: firmware BYTE, kernel CODE, size BYTES (the reported output size), offset DELTA (a read
// answers its value plus DELTA), nonascii-type (key information), nonascii-name (key at an index).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZQAppleSMCProtocol.h"
#include "ZQAppleSMCSocketBackend.h"
#include "ZQJSONCoding.h"
#include "ZQProcessOutput.h"

namespace {

// Ends the program with status 2 for a bad command line, while a failed or refused request ends
// with 1. Callers rely on it never returning: faultRequest dereferences its lookup result right
// after calling this for an unknown kind.
[[noreturn]] void usage() {
  std::fputs(
      "usage: zq-vsmcctl [--socket PATH] COMMAND\n"
      "  dump [--json] | set KEY VALUE [--type TYPE] | remove KEY | load PERCENT | profile NAME | hold FAN\n"
      "  fault KEY COMMAND KIND [VALUE] [--count N] | fault index I KIND [VALUE] [--count N] | fault clear\n"
      "  kinds: firmware BYTE, kernel CODE, size BYTES, offset DELTA, nonascii-type, nonascii-name\n",
      stderr);
  std::exit(2);
}

// Takes the text only if it is a number to its last character: "0x84" gives 132, while "12abc"
// leaves `end` at the "a" and ends in usage(). Callers therefore need no check of their own.
double parseNumber(const std::string& text) {
  char* end = nullptr;
  // Base prefixes are accepted for result bytes and kernel codes ("0x84", "0xE00002C1").
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  // A 32-bit kernel code survives the conversion, since a double holds integers up to 2^53
  // exactly: 0xE00002C1 becomes 3758097089.
  const double value = hex ? double(std::strtoull(text.c_str(), &end, 16)) : std::strtod(text.c_str(), &end);
  // Empty text needs its own test: the conversion stops at once on the terminator, which would
  // otherwise pass for a complete number.
  if (text.empty() || *end != '\0') usage();
  return value;
}

// Builds the whole request from the words after "fault". For example, KEY 5 firmware 0x84 --count
// 3 loses its last two words, then gives key KEY, command 5, kind firmware, value 132 and count 3.
// The words are taken by value because the option is cut out of them.
ZQJson faultRequest(std::vector<std::string> words) {
  if (words.size() == 1 && words[0] == "clear") return ZQJson{{"command", "fault"}, {"clear", true}};
  ZQJson fault{{"count", 1}};
  // Written as i + 1 < size so that an empty list does not wrap around and a word always follows
  // the option.
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "--count") {
      fault["count"] = std::int64_t(parseNumber(words[i + 1]));
      // Removing the option with its number keeps the positions read below the same wherever it
      // stood.
      words.erase(words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i) + 2);
      break;
    }
  // Counted after the option is gone, so words[0] to words[2] exist in both forms below.
  if (words.size() < 3) usage();
  std::string kind;
  // This form sends no command number, because an index by itself selects command 8.
  if (words[0] == "index") {
    fault["index"] = std::int64_t(parseNumber(words[1]));
    kind = words[2];
  } else {
    fault["key"] = words[0];
    fault["command"] = std::int64_t(parseNumber(words[1]));
    kind = words[2];
  }
  // Command-line spellings on the left, the names sent in the request on the right.
  static const std::map<std::string, std::string> kinds{
      {"firmware", "firmware"}, {"kernel", "kernel"},          {"size", "outputSize"},
      {"offset", "readBackOffset"}, {"nonascii-type", "nonASCIIType"}, {"nonascii-name", "nonASCIIName"}};
  const auto found = kinds.find(kind);
  if (found == kinds.end()) usage();
  fault["kind"] = found->second;
  // `kind` still holds the command-line spelling here, not the name sent to the daemon.
  const bool takesValue = kind != "nonascii-type" && kind != "nonascii-name";
  // A kind with a value needs exactly four words, which makes words[3] valid on the next line.
  if (takesValue != (words.size() == 4)) usage();
  if (takesValue) fault["value"] = parseNumber(words[3]);
  return ZQJson{{"command", "fault"}, {"fault", fault}};
}

void printState(const ZQJson& state) {
  std::printf("profile %s, load %g %%\n\n", state["profile"].get<std::string>().c_str(), state["load"].get<double>());
  std::printf("fan  forced  actual  target  minimum  maximum\n");
  // Null prints as "-"; other speeds are rounded to the nearest whole number, so 2160.6 shows as
  // 2161.
  auto number = [](const ZQJson& v) { return v.is_null() ? std::string("-") : std::to_string(std::lround(v.get<double>())); };
  for (const auto& fan : state["fans"])
    std::printf("%-4lld %-7s %-7s %-7s %-8s %s\n", static_cast<long long>(fan["id"].get<std::int64_t>()),
                fan["forced"].get<bool>() ? "yes" : "no", number(fan["actual"]).c_str(), number(fan["target"]).c_str(),
                number(fan["minimum"]).c_str(), number(fan["maximum"]).c_str());
  std::printf("\nkey     type  bytes                    value\n");
  for (const auto& key : state["keys"]) {
    std::string hex;
    for (const auto byte : ZQJSON::bytes(key["bytes"])) {
      // Two hex digits, a space and the terminator fill this exactly.
      char text[4];
      std::snprintf(text, sizeof text, "%02x ", byte);
      hex += text;
    }
    std::string value = "-";
    if (!key["value"].is_null()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", key["value"].get<double>());
      value = text;
    }
    // The quotes make a trailing space visible, as in "FS! ", and count towards the column width.
    std::printf("%-7s %-5s %-24s %s%s\n", ("\"" + key["key"].get<std::string>() + "\"").c_str(),
                key["type"].get<std::string>().c_str(), hex.c_str(), value.c_str(),
                key["writable"].get<bool>() ? "  (writable)" : "");
  }
  for (const auto& fault : state["faults"]) std::printf("fault: %s\n", ZQJSON::dump(fault).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string socket = ZQAppleSMCSocketBackend::defaultSocketPath().string();
  // Recognised only ahead of the command; anywhere later it is treated as an ordinary argument.
  if (words.size() >= 2 && words[0] == "--socket") {
    socket = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty()) usage();
  const std::string command = words[0];
  const std::vector<std::string> rest(words.begin() + 1, words.end());

  ZQJson request;
  bool json = false;
  // Each branch checks its exact number of arguments before reading them, and anything left over
  // falls through to usage(), so a malformed command never opens a connection.
  if (command == "dump" && (rest.empty() || (rest.size() == 1 && rest[0] == "--json"))) {
    request = {{"command", "dump"}};
    json = !rest.empty();
  } else if (command == "set" && (rest.size() == 2 || (rest.size() == 4 && rest[2] == "--type"))) {
    request = {{"command", "set"}, {"key", rest[0]}, {"value", parseNumber(rest[1])}};
    if (rest.size() == 4) request["type"] = rest[3];
  } else if (command == "remove" && rest.size() == 1) {
    request = {{"command", "remove"}, {"key", rest[0]}};
  } else if (command == "load" && rest.size() == 1) {
    request = {{"command", "load"}, {"percent", parseNumber(rest[0])}};
  } else if (command == "profile" && rest.size() == 1) {
    request = {{"command", "profile"}, {"name", rest[0]}};
  } else if (command == "hold" && rest.size() == 1) {
    request = {{"command", "hold"}, {"fan", std::int64_t(parseNumber(rest[0]))}};
  } else if (command == "fault") {
    request = faultRequest(rest);
  } else {
    usage();
  }

  try {
    const auto fd = ZQAppleSMC::connectUnixSocket(socket, 10);
    // The cause is taken from errno, so no other call may come between the connection attempt and
    // this check.
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot reach zq-vsmcd at " + socket);
    std::string text = ZQJSON::dump(request);
    // The server chooses how to treat a frame by this first byte and parses only what follows it
    // as JSON.
    std::vector<std::uint8_t> payload{ZQAppleSMC::adminFrame};
    payload.insert(payload.end(), text.begin(), text.end());
    const auto answer = ZQAppleSMC::exchange(fd.get(), payload);
    const ZQJson reply = ZQJSON::parse(std::string(answer.begin(), answer.end()));
    // A refusal, such as a caller who is not root, arrives as an ordinary reply and not as an
    // exception, so it has to be looked for here.
    if (reply.contains("error")) {
      std::fprintf(stderr, "zq-vsmcctl: %s\n", reply["error"].get<std::string>().c_str());
      return 1;
    }
    // The other commands print nothing on success; their exit status 0 is the only sign.
    if (command == "dump") {
      if (json) std::cout << ZQJSON::dumpPretty(reply["state"]) << '\n';
      else printState(reply["state"]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zq-vsmcctl: %s\n", error.what());
    return 1;
  }
  return 0;
}
