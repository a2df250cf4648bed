#pragma once
// Internal to the XPC stand-in: the JSON payloads of the frames.
//   announcement: {"hello":{"cdhash":"<hex>","nonce":"<text>"}}  (cdhash left out when the server is unsigned)
//   answer:       {"hello":{"nonce":"<text>"}}                   (the client's first frame, echoing the nonce)
//   request:      {"id":N,"selector":"apply:reply:","arguments":[...]}
//   reply:        {"reply":N,"arguments":[...]}
// An argument is null (nil), {"data":"<base64>"} or {"string":"..."}. Encoding throws when a string
// is not UTF-8; decoding gives none for anything else (the connection then ends).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "NSXPCInterface.h"

namespace XPCWire {

struct Hello {
  std::optional<std::string> cdhash;
  std::optional<std::string> nonce;
};
struct Request {
  std::uint64_t id = 0;
  std::string selector;
  XPCArguments arguments;
};
struct Reply {
  std::uint64_t id = 0;
  XPCArguments arguments;
};
using Message = std::variant<Hello, Request, Reply>;

std::string encodeHello(const std::optional<std::string>& cdhash, const std::optional<std::string>& nonce);
std::string encodeRequest(std::uint64_t id, const std::string& selector, const XPCArguments& arguments);
std::string encodeReply(std::uint64_t id, const XPCArguments& arguments);
std::optional<Message> decode(const std::string& payload);

}  // namespace XPCWire
