/*
 * Runs the fan service against scripted surroundings on one Qt event loop with virtual time.
 * FakePlatform hands out workers, connections and bridge clients that are thin fronts for state it
 * keeps itself, so scripts, logs and counters carry over when the service replaces one of them.
 * Calls are logged first and then answered, mostly by a posted event or when the test asks. A
 * QCoreApplication must therefore exist, and a test has to pump with settle() or advance() before
 * it looks at results.
 */
#include "ZQFanServiceFakes.h"

#include <algorithm>
#include <thread>

#include <QAbstractEventDispatcher>

#include <gtest/gtest.h>

#include "ZQExternalTool.h"
#include "ZQFanHelperIdentity.h"
#include "ZQLocalIPC.h"
#include "ZQFanReplyGate.h"
#include "ZQFanServiceErrors.h"

namespace ZQFanServiceTest {

// One idle pass is not trusted: a pass that handled anything resets the count, since its handlers
// may have posted more, and only three idle passes in a row end the loop. Work that keeps posting
// itself would never let it return.
void settle() {
  for (int quiet = 0; quiet < 3;)
    quiet = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents) ? 0 : quiet + 1;
}

void FakeScheduler::after(Duration delay, std::function<void()> fire, Clock clock) {
  delays.push_back(delay);
  clocks.push_back(clock);
  // Entries with the same due time stay in the order they were added, so they also fire in that
  // order.
  queue_.emplace(now_ + delay, Entry{clock, std::move(fire)});
}

// Timers armed along the way count as well: advancing 10 s over a timer that rearms itself every 3
// s fires at 3, 6 and 9, then leaves the clock at 10.
void FakeScheduler::advance(Duration span) {
  const Duration end = now_ + span;
  // Lets pending work arm its timers before time moves; otherwise they would be counted from a
  // later moment.
  settle();
  while (!queue_.empty() && queue_.begin()->first <= end) {
    now_ = std::max(now_, queue_.begin()->first);  // what fell due asleep fires on wake
    // Taken out of the queue before the call, because the callback may add timers of its own.
    auto fire = std::move(queue_.begin()->second.fire);
    queue_.erase(queue_.begin());
    fire();
    settle();
  }
  now_ = end;
}

// With timers due at 10 s on both clocks, sleeping 30 s from 0 moves the awake one to 40 and
// leaves the other at 10. That one fires on wake with the time at 30, and the awake one still has
// its 10 s to go.
void FakeScheduler::sleepThrough(Duration span) {
  settle();
  std::multimap<Duration, Entry> moved;
  for (auto& [due, entry] : queue_) moved.emplace(entry.clock == Clock::awake ? due + span : due, std::move(entry));
  queue_ = std::move(moved);
  now_ += span;
  // A zero span fires whatever is already overdue.
  advance(Duration{0});
}

// The flag drops and the list is emptied before the first answer, so a sample requested meanwhile
// is answered directly and does not alter the list being walked.
void FakeWorker::release() {
  holding_ = false;
  for (auto& held : std::exchange(held_, {})) held.finish();
}

namespace {

// The service owns this object, but its state is shared with the platform, so a test can still
// read the counters after the worker is destroyed.
class Worker final : public ZQFanSamplingWorker {
 public:
  explicit Worker(std::shared_ptr<FakeWorker> state) : state_(std::move(state)) {}
  QCoro::Task<ZQFanSnapshot> sample() override {
    auto gate = ZQFanReplyGate<ZQFanSnapshot>::make();
    auto sampled = gate->wait([state = state_, gate] {
      // Reads `next` when it runs, not when the sample was requested, so a held sample shows what
      // the test has set by the time of release. Abandoned samples are not counted.
      auto finish = [state, gate] {
        ++state->samples;
        ZQFanSnapshot snapshot = state->next;
        snapshot.sampledAt = ZQDate::now();
        gate->resolve(std::move(snapshot));
      };
      if (state->holding_) {
        // Release and stop both take the whole list, so only one of the two endings runs for a
        // held sample.
        state->held_.push_back({finish, [gate] {
                                  ZQFanSnapshot stopped;
                                  stopped.error = "stopped";
                                  gate->resolve(std::move(stopped));
                                }});
      } else {
        finish();
      }
    });
    co_return co_await sampled;
  }
  void stop() override {
    state_->stopped = true;
    for (auto& held : std::exchange(state_->held_, {})) held.abandon();
  }
  QCoro::Task<> verifySystemControl() override {
    ++state_->verifications;
    auto gate = ZQFanReplyGate<bool>::make();
    auto verified = gate->wait([&] { gate->resolve(true); });
    co_await verified;
    // Read after the wait and not consumed: the failure repeats at each verification until the
    // test clears it.
    if (state_->verifyFailure) throw ZQFanMessageError(*state_->verifyFailure);
  }

 private:
  std::shared_ptr<FakeWorker> state_;
};

class FakeProxy final : public ZQFanHelperProtocol {
 public:
  FakeProxy(std::shared_ptr<FakeConnection> connection, FakeHelper& helper)
      : connection_(std::move(connection)), helper_(helper) {}
  void apply(std::vector<std::uint8_t> request, TextReply reply) override {
    helper_.requests.emplace_back(request.begin(), request.end());
    send("apply", std::string(request.begin(), request.end()), [reply](Texts texts) { reply(texts.first); });
  }
  void heartbeat(HeartbeatReply reply) override {
    send("heartbeat", {}, [reply](Texts texts) { reply(texts.first, texts.second); });
  }
  void restore(TextReply reply) override {
    send("restore", {}, [reply](Texts texts) { reply(texts.first); });
  }

 private:
  // Without a responder the message waits for FakeHelper::answer(). With one, it is answered from
  // a posted event, so the reply never runs inside the caller's own call.
  void send(std::string selector, std::string request, std::function<void(Texts)> reply) {
    // Logged before the connection is checked, so messages on an invalidated connection appear in
    // the log too.
    helper_.sent.push_back(selector);
    FakeHelper::Message message{std::move(selector), std::move(request), std::move(reply), connection_};
    if (connection_->invalidated) return;  // the error handler has already run or will
    if (!helper_.responder) {
      helper_.unanswered.push_back(std::move(message));
      return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&helper = helper_, message = std::move(message)]() mutable {
          // Called when the event runs, so the responder must still be set then. If it returns
          // nothing, the message joins the unanswered ones.
          if (auto texts = helper.responder(message)) {
            message.reply(*texts);
          } else {
            helper.unanswered.push_back(std::move(message));
          }
        },
        Qt::QueuedConnection);
  }

  std::shared_ptr<FakeConnection> connection_;
  FakeHelper& helper_;
};

}  // namespace

// `taken_` is an index into `sent`: after apply and heartbeat were taken it is 2, and a later
// restore comes back alone. Clearing `sent` by hand would leave it past the end.
std::vector<std::string> FakeHelper::take() {
  std::vector<std::string> result(sent.begin() + static_cast<std::ptrdiff_t>(taken_), sent.end());
  taken_ = sent.size();
  return result;
}

// Needs at least one unanswered message. It is removed before the reply, which may send another.
void FakeHelper::answer(Texts texts) {
  auto message = std::move(unanswered.front());
  unanswered.pop_front();
  message.reply(std::move(texts));
}

// On an invalidated connection the handler runs at once, before the proxy is returned. Otherwise
// it is kept until the connection breaks, even if the proxy's message has been answered by then.
std::shared_ptr<ZQFanHelperProtocol> FakeConnection::remoteObjectProxyWithErrorHandler(std::function<void()> errorHandler) {
  if (invalidated) {
    errorHandler();
  } else {
    errorHandlers_.push_back(std::move(errorHandler));
  }
  return std::make_shared<FakeProxy>(shared_from_this(), helper_);
}

void FakeConnection::invalidate() {
  // Set first, so a handler that asks for another proxy fails immediately. breakConnection() alone
  // leaves the flag, and later proxies work.
  invalidated = true;
  breakConnection();
}

void FakeConnection::breakConnection() {
  for (auto& handler : std::exchange(errorHandlers_, {})) handler();
}

void FakeConnection::helperEnded() {
  invalidated = true;
  breakConnection();
  // Runs at most once. The join makes its effects visible on return, but a handler that waits for
  // the calling thread would deadlock.
  if (auto handler = std::exchange(interrupted, nullptr)) std::thread(std::move(handler)).join();
}

// Both plists need an entry, since serviceStatus() looks them up without checking that they were
// found.
FakePlatform::FakePlatform() {
  statuses[std::string(ZQFanHelperIdentity::plist)] = 1;
  statuses[std::string(ZQFanHelperIdentity::legacyPlist)] = 0;
}

ZQFanHelperStatus FakePlatform::serviceStatus(std::string_view plist) {
  ++statusReads;
  return static_cast<ZQFanHelperStatus>(statuses.find(plist)->second);
}

// Queued failures are used up one per call and leave the status alone: with two queued, the third
// call succeeds.
std::optional<SMAppServiceError> FakePlatform::registerService(std::string_view) {
  registrations.push_back("register");
  if (onRegister) onRegister();
  if (!registerFailures.empty()) {
    auto failure = registerFailures.front();
    registerFailures.pop_front();
    return failure;
  }
  statuses[std::string(ZQFanHelperIdentity::plist)] = statusAfterRegister;
  return std::nullopt;
}

void FakePlatform::unregisterService(std::string_view plist,
                                     std::function<void(std::optional<SMAppServiceError>)> completion) {
  registrations.push_back("unregister " + std::string(plist));
  // Changed before the completion runs, so a status read from there already sees the result.
  if (!unregisterFailure) statuses[std::string(plist)] = 0;
  // The manager answers from a thread of its own.
  std::thread([completion = std::move(completion), failure = unregisterFailure] { completion(failure); }).join();
}

void FakePlatform::openSystemSettingsLoginItems() { registrations.push_back("loginItems"); }

std::optional<std::string> FakePlatform::defaultsString(std::string_view key) {
  const auto found = defaults.find(key);
  return found == defaults.end() ? std::nullopt : std::optional(found->second);
}

void FakePlatform::setDefaultsString(std::string_view key, const std::string& value) { defaults[std::string(key)] = value; }

void FakePlatform::removeDefaultsObject(std::string_view key) { defaults.erase(std::string(key)); }

std::shared_ptr<ZQFanHelperConnection> FakePlatform::connectToHelper(const std::string&, std::function<void()> interrupted) {
  ++helper.connectionsMade;
  connections.push_back(std::make_shared<FakeConnection>(helper));
  connections.back()->interrupted = std::move(interrupted);
  return connections.back();
}

namespace {

// Defers a reply until the caller has returned to the event loop.
void later(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

class FakeBridgeClient final : public ZQFanBridgeProxy {
 public:
  explicit FakeBridgeClient(FakeApplication& application) : application_(application) {}
  void apply(std::vector<std::uint8_t>, TextReply reply) override { answer("apply", std::move(reply)); }
  void heartbeat(HeartbeatReply reply) override {
    application_.sent.push_back("heartbeat");
    later([reply = std::move(reply)] { reply(std::nullopt, std::nullopt); });
  }
  void restore(TextReply reply) override { answer("restore", std::move(reply)); }
  void controlService(bool enabled, TextReply reply) override {
    answer(enabled ? "controlService:true" : "controlService:false", std::move(reply));
  }
  void report(ReportReply reply) override {
    application_.sent.push_back("report");
    // The answer is fixed at the time of the call and only its delivery is delayed. Without a
    // script it is the error "no report".
    auto answer = application_.report ? application_.report() : std::pair(std::optional<std::vector<std::uint8_t>>(), std::optional<std::string>("no report"));
    later([reply = std::move(reply), answer = std::move(answer)] { reply(answer.first, answer.second); });
  }
  void checkConnection(std::function<void(std::exception_ptr)> done) override {
    application_.sent.push_back("check");
    // Counts across all clients: with failingChecks at 2, the first two checks see 0 and 1 and
    // fail, the third sees 2 and passes.
    const bool fails = application_.checks++ < application_.failingChecks;
    later([done = std::move(done), fails, failure = application_.checkFailure] {
      done(fails ? std::make_exception_ptr(ZQLocalIPCError(failure)) : nullptr);
    });
  }
  // Only counted; replies already posted still arrive.
  void invalidate() override { ++application_.invalidations; }

 private:
  void answer(std::string name, TextReply reply) {
    application_.sent.push_back(std::move(name));
    later([reply = std::move(reply)] { reply(std::nullopt); });
  }
  FakeApplication& application_;
};

}  // namespace

void FakePlatform::inspectTool(const std::filesystem::path&) {
  if (!application.compatible) throw ZQExternalToolError(ZQExternalToolError::incompatible);
}

void FakePlatform::openApplication(const std::filesystem::path&, const std::string& url, std::vector<std::string> arguments,
                                   std::function<void(std::optional<std::string> error)> completion) {
  application.openings.push_back(url);
  // Checked at every opening: this is the flag that makes the driver's main() serve the bridge.
  EXPECT_EQ(arguments, std::vector<std::string>{"--perch-host"});
  later([completion = std::move(completion), failure = application.openFailure] { completion(failure); });
}

std::shared_ptr<ZQFanBridgeProxy> FakePlatform::connectToBridge(const std::string&) {
  ++application.clientsMade;
  return std::make_shared<FakeBridgeClient>(application);
}

std::unique_ptr<ZQFanSamplingWorker> FakePlatform::makeSamplingWorker() { return std::make_unique<Worker>(worker); }

ZQFanReading fan(std::int64_t id, double rpm, double minimum, double maximum) {
  ZQFanReading reading;
  reading.id = id;
  reading.name = "风扇 " + std::to_string(id + 1);
  reading.rpm = rpm;
  reading.minimum = minimum;
  reading.maximum = maximum;
  // Starts the fan exactly on its target.
  reading.target = rpm;
  return reading;
}

ZQFanSnapshot sample(std::vector<ZQFanReading> fans) {
  ZQFanSnapshot snapshot;
  // Counted before the move below, which leaves `fans` without its elements.
  snapshot.fanCount = static_cast<std::int64_t>(fans.size());
  snapshot.fans = std::move(fans);
  snapshot.temperatures = {ZQTemperatureReading{"TC0P", "CPU", ZQThermalGroup::cpu, 50}};
  snapshot.uptime = 100;
  return snapshot;
}

// The connections end with the service, not with the log, and the slots hold `this`. The log must
// stay in place for as long as the service can emit.
SignalLog::SignalLog(ZQFanService& service) {
  auto record = [this](const char* name) { return [this, name] { events.emplace_back(name); }; };
  QObject::connect(&service, &ZQFanService::snapshotChanged, &service, record("snapshot"));
  QObject::connect(&service, &ZQFanService::modeChanged, &service, record("mode"));
  QObject::connect(&service, &ZQFanService::busyChanged, &service, record("busy"));
  QObject::connect(&service, &ZQFanService::errorChanged, &service, record("error"));
  QObject::connect(&service, &ZQFanService::helperStatusChanged, &service, record("helperStatus"));
}

}  // namespace ZQFanServiceTest
