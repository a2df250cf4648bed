#pragma once
// What travels over a connection, and the interfaces that say which messages an object answers.
//
// A message is a selector and arguments; its reply is the reply block's arguments. An argument is
// nil, data or a string, so an optional string keeps "absent" (nil) apart from "" (a present, empty
// string). An interface is a selector table built for one protocol type P:
//  - on the side that exports an object of P, each entry decodes the arguments and calls the object,
//    handing it the reply block; arguments of the wrong number or types drop the message;
//  - on the calling side, the proxy factory makes an object implementing P whose methods send
//    messages through the connection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

using XPCData = std::vector<std::uint8_t>;
using XPCValue = std::variant<std::monostate, XPCData, std::string>;  // nil, data, string
using XPCArguments = std::vector<XPCValue>;

// An optional string argument: none for nil; false when the value is data.
inline bool XPCOptionalString(const XPCValue& value, std::optional<std::string>& out) {
  if (std::holds_alternative<std::monostate>(value)) {
    out.reset();
    return true;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    out = *text;
    return true;
  }
  return false;
}
inline XPCValue XPCOptionalString(const std::optional<std::string>& value) {
  return value ? XPCValue(*value) : XPCValue(std::monostate{});
}

// A reply block handed to an exported object. Copies share one state: the first call sends the
// reply and later calls are ignored; a call after the connection ended does nothing; a block that is
// never called sends nothing. Callable from any thread.
class NSXPCReply {
 public:
  struct State;
  explicit NSXPCReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(XPCArguments arguments) const;

 private:
  std::shared_ptr<State> state_;
};

enum class NSXPCConnectionError {
  interrupted = 4097,                     // the peer went away
  invalid = 4099,                         // the connection could not be made or was invalidated
  codeSigningRequirementFailure = 4102,   // the peer is not the code the requirement names
  replyInvalid = 4101,                    // the reply did not match the interface
};

// How a proxy sends one message: exactly one of `reply` or the proxy's error handler runs, never
// inside the call that sent it.
class NSXPCRemoteSender {
 public:
  virtual ~NSXPCRemoteSender() = default;
  virtual void send(std::string selector, XPCArguments arguments, std::function<void(const XPCArguments&)> reply) = 0;
  // For proxies whose reply arguments do not fit the interface.
  virtual void fail(NSXPCConnectionError error) = 0;
};

class NSXPCInterface {
 public:
  using Method = std::function<bool(void* object, const XPCArguments& arguments, const NSXPCReply& reply)>;
  using ProxyFactory = std::function<std::shared_ptr<void>(std::shared_ptr<NSXPCRemoteSender>)>;

  template <class P>
  static NSXPCInterface withProtocol(std::string name) {
    return NSXPCInterface(std::move(name), std::type_index(typeid(P)));
  }

  // Server side: `handler(P&, arguments, reply)` returns false when the arguments do not fit.
  template <class P>
  NSXPCInterface& method(std::string selector, std::function<bool(P&, const XPCArguments&, const NSXPCReply&)> handler) {
    methods_[std::move(selector)] = [handler = std::move(handler)](void* object, const XPCArguments& arguments,
                                                                   const NSXPCReply& reply) {
      return handler(*static_cast<P*>(object), arguments, reply);
    };
    return *this;
  }

  // Client side: `factory(sender)` returns a P that sends through `sender`.
  template <class P>
  NSXPCInterface& proxy(std::function<std::shared_ptr<P>(std::shared_ptr<NSXPCRemoteSender>)> factory) {
    proxyFactory_ = [factory = std::move(factory)](std::shared_ptr<NSXPCRemoteSender> sender) -> std::shared_ptr<void> {
      return factory(std::move(sender));
    };
    return *this;
  }

  const std::string& protocolName() const { return name_; }
  std::type_index protocolType() const { return type_; }
  const Method* method(const std::string& selector) const {
    const auto found = methods_.find(selector);
    return found == methods_.end() ? nullptr : &found->second;
  }
  const ProxyFactory& proxyFactory() const { return proxyFactory_; }

 private:
  NSXPCInterface(std::string name, std::type_index type) : name_(std::move(name)), type_(type) {}
  std::string name_;
  std::type_index type_;
  std::map<std::string, Method> methods_;
  ProxyFactory proxyFactory_;
};
