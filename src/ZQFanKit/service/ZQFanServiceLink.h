#pragma once
// The fan service's two ways of reaching the fans, behind one interface; private to the service's
// own sources. The service keeps its published state, `busy`, polling, sleep and wake; a link does
// what only its side can: sample (or report), read the helper's status, prepare a switch, switch
// the helper on and off, and own the connection its messages travel over.
//
// LocalLink: the service's own sampling worker, the helper's XPC connection and the launch-daemon
// registration. HostedLink: the fan application at a bundle, reached over its bridge.
//
// A link is owned by its service and lives exactly as long; it publishes through the service's
// private setters. Threading: main thread only, like the service.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZQFanError.h"
#include "ZQFanReplyGate.h"
#include "ZQFanService.h"
#include "ZQFanServiceErrors.h"

class ZQFanService::Link {
 public:
  explicit Link(ZQFanService& service) : service_(service) {}
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The body of one sampling pass, the pass already marked as running. Publishes nothing once
  // `token` is cancelled or the service shuts down.
  virtual QCoro::Task<> refresh(Token token) = 0;
  // Publishes the helper's status where this side reads it itself; otherwise the last one stands.
  virtual void readHelperStatus() = 0;
  // Whether the helper's status published is one that was read (a host that never reached the fan
  // application has none, only the reason it did not reach it).
  virtual bool knowsHelperStatus() const = 0;
  // Publishes a fresh sample for a switch to be computed from. Throws.
  virtual QCoro::Task<> sampleForSwitch() = 0;
  // Whatever must hold before a switch is sent. Throws.
  virtual QCoro::Task<> prepareSwitch() = 0;
  // A switch failed and the fans were handed back.
  virtual void switchFailed() = 0;
  // Whether a call may reach a helper at all: false when nothing would start one (no launch daemon of
  // the helper is registered), so that a hand-back can only be read from the controller.
  virtual bool helperCanStart() { return true; }
  // A call that was to hand the fans back failed with `failure` (none: the connection ended while a
  // mode was held, or the helper ended that mode on its own): publishes the doubt this side keeps
  // about them, if any.
  virtual void doubtHandBack(const std::exception_ptr& failure) = 0;
  // A restore was answered, or there was nothing to hand back: publishes what this side knows of the
  // fans now. Never throws.
  virtual QCoro::Task<> handedBack() = 0;
  // The work of enableHelper (`enabled`) or disableHelper, while `busy` (which the service sets and
  // clears): failures are published, never thrown.
  virtual QCoro::Task<> switchHelper(bool enabled) = 0;

  // Makes the connection messages travel over unless there is one. Throws ZQFanError.
  virtual void peer() = 0;
  // The receiver of one message on the current connection; its transport failure, if the receiver
  // reports one, calls `failed`. Null when there is no connection.
  virtual std::shared_ptr<ZQFanHelperProtocol> proxy(std::function<void()> failed) = 0;
  virtual bool connected() const = 0;
  // Ends the connection at once; the other side sees its client leave.
  virtual void drop() = 0;
  // Final, at the service's shutdown: ends every wait of this side that the connection's drop does
  // not end.
  virtual void stop() {}

 protected:
  ZQFanService& service_;
};

class ZQFanService::LocalLink final : public ZQFanService::Link {
 public:
  explicit LocalLink(ZQFanService& service);

  QCoro::Task<> refresh(Token token) override;
  void readHelperStatus() override;
  bool knowsHelperStatus() const override { return true; }
  QCoro::Task<> sampleForSwitch() override;
  QCoro::Task<> prepareSwitch() override { return prepareControlService(); }
  void switchFailed() override;
  bool helperCanStart() override;
  void doubtHandBack(const std::exception_ptr& failure) override;
  // The reading decides: every fan the system's ends any doubt, a fan forced is `forcedElsewhere`.
  QCoro::Task<> handedBack() override;
  QCoro::Task<> switchHelper(bool enabled) override { return enabled ? enableHelper() : disableHelper(); }

  void peer() override;
  std::shared_ptr<ZQFanHelperProtocol> proxy(std::function<void()> failed) override;
  bool connected() const override { return connection_ != nullptr; }
  void drop() override;
  void stop() override {
    monitor_->stop();
    if (reaching_) reaching_->cancel();
  }

 private:
  using HeartbeatReply = std::pair<std::optional<std::string>, std::optional<std::string>>;

  ZQFanHelperStatus status();
  QCoro::Task<HeartbeatReply> heartbeat(std::chrono::milliseconds timeout);
  // The helper is gone (`failure` says how; none: its end of the connection went away): the fans go
  // back to the system, by the helper's own hand-back or a successor's, so the service shows system
  // with the reason, and doubts it until a helper answers.
  void helperLost(const std::exception_ptr& failure);
  // Whether the controller, read without writing, shows the system controlling every fan; false when
  // it cannot be read.
  QCoro::Task<bool> systemControlsEveryFan();
  // The reading shows every fan back: the doubt ends, and an error that spoke of the hand-back goes.
  void fansBack();
  // The reading shows a fan forced that no mode of the service holds.
  void forcedElsewhere();
  // A sample shows a fan forced while no mode is held and nothing is doubted: the reading decides.
  QCoro::Task<> noticeForcedFans(const ZQFanSnapshot& sample);
  // Reaches a helper while the hand-back is in doubt, unless a reach is under way: an answer ends the
  // doubt once the reading shows every fan back; a failure says why none answers, unless something
  // else ended the doubt meanwhile.
  void reachOnce();
  static QCoro::Task<> reachHelper(std::shared_ptr<ZQFanService> service, std::shared_ptr<void> running);
  // Checks the reading every 2 s while the doubt lasts, and reaches for a helper after each check that
  // shows a fan forced (none while `forcedElsewhere`: no mode of the service holds that fan).
  void reachWhileInDoubt();
  static QCoro::Task<> reachLoop(std::weak_ptr<ZQFanService> service, Token token,
                                 std::shared_ptr<ZQFanScheduler> scheduler, std::shared_ptr<void> running);
  // The helper's end of connection number `generation` went away.
  void interrupted(std::uint64_t generation);

  // Registration.
  QCoro::Task<> enableHelper();
  QCoro::Task<> disableHelper();
  QCoro::Task<> prepareControlService();
  QCoro::Task<> registerService();
  QCoro::Task<> retireLegacyService();
  QCoro::Task<> unregister(std::string_view plist);

  ZQFanServicePlatform& platform_;
  std::unique_ptr<ZQFanSamplingWorker> monitor_;
  std::shared_ptr<ZQFanHelperConnection> connection_;
  std::uint64_t generation_ = 0;  // counts the connections made
  Token reaching_;  // the reach loop's, while one runs
  bool reachUnderWay_ = false;
  // The helper's launch daemon was read enabled, and this link has not unregistered it since.
  bool registered_ = false;
};

class ZQFanService::HostedLink final : public ZQFanService::Link {
 public:
  HostedLink(ZQFanService& service, std::filesystem::path bundle);

  QCoro::Task<> refresh(Token token) override;
  void readHelperStatus() override {}
  bool knowsHelperStatus() const override { return connected(); }
  QCoro::Task<> sampleForSwitch() override;
  QCoro::Task<> prepareSwitch() override { co_return; }
  void switchFailed() override {}
  // The fan application keeps the doubt about its own helper, and its reports carry the words.
  void doubtHandBack(const std::exception_ptr&) override {}
  QCoro::Task<> handedBack() override {
    service_.setHandBack(ZQFanHandBack::confirmed);
    co_return;
  }
  // Asks the fan application to switch its helper, then reports.
  QCoro::Task<> switchHelper(bool enabled) override;

  void peer() override;
  std::shared_ptr<ZQFanHelperProtocol> proxy(std::function<void()>) override { return peer_; }
  bool connected() const override { return peer_ != nullptr; }
  void drop() override;

 private:
  // Launches or reaches the fan application and connects a bridge client to it. Throws the failure,
  // or ZQFanCancelled when `token` is cancelled (or the service shuts down) first.
  QCoro::Task<> prepare(Token token);
  QCoro::Task<std::vector<std::uint8_t>> report();
  QCoro::Task<> controlService(bool enabled);
  // A call whose body sends a bridge message over `peer_`, the receiver `call` hands its body.
  template <class T, class Body>
  QCoro::Task<T> bridgeCall(std::chrono::milliseconds timeout, Body body);

  ZQFanServicePlatform& platform_;
  std::filesystem::path bundle_;
  std::shared_ptr<ZQFanBridgeProxy> peer_;
};

// `body(proxy, gate)` sends one message whose reply block resolves the gate.
template <class T, class Body>
QCoro::Task<T> ZQFanService::call(std::chrono::milliseconds timeout, Body body) {
  if (shuttingDown_) throw ZQFanError(ZQFanError::unavailable);
  link_->peer();
  auto gate = ZQFanReplyGate<T>::make();
  // Ends the time-out with the call, however it ends.
  struct Ended {
    std::shared_ptr<ZQFanCancellation> token = std::make_shared<ZQFanCancellation>();
    ~Ended() { token->cancel(); }
  } ended;
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    auto answered = gate->wait([&] {
      const auto proxy = link_->proxy([gate] { gate->fail(ZQFanError(ZQFanError::controlConnection)); });
      if (!proxy) {
        gate->fail(ZQFanError(ZQFanError::controlConnection));
        return;
      }
      body(*proxy, gate);
      scheduler_->afterUnlessCancelled(
          timeout, ended.token, [gate] { gate->fail(ZQFanCallTimedOut()); },
          ZQFanScheduler::Clock::awake);
    });
    result.emplace(co_await answered);
  } catch (const ZQFanError& error) {
    if (error.kind() == ZQFanError::controlConnection) link_->drop();
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}
