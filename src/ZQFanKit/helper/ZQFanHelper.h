#pragma once
// The privileged fan-control helper: the daemon behind the Mach service
// "com.quillmere.Ventora.fan-control" and its start-up.
//
// Every accepted connection becomes a peer with a random identifier. At most one peer, the owner,
// controls the fans: the first to apply a request while nobody owns them (it stays owner even when
// applying fails) until it restores successfully or disconnects, or the session hands the fans back
// on its own (watchdog, failed re-application); the others get the conflict text. An owner whose
// control the session ended hears "system" and the reason on its heartbeats until it acts again.
// All control work is the session's, driven by a 0.25 s tick. When the owner disconnects, the fans go
// back to the system; when the last peer has gone and that succeeds, the process exits 0, and so it
// does when no peer has been there for `idleInterval`; while the hand-back fails it keeps serving and
// retries every second. SIGTERM hands the fans back and exits 0 once they are; while that fails it
// serves no more requests, retries every second for `terminationRetryInterval` (or until the
// manager's SIGKILL) and then exits with `unfinishedHandBackStatus`: never a normal end, so the
// launch-daemon manager starts a helper again, which hands back what this one left.
//
// Threading: one serial queue ("com.quillmere.Ventora.fan-control.hardware") runs the tick, SIGTERM,
// every request and every disconnect; the session, hardware and controller are touched only there,
// without locks. The XPC stand-in calls the accept delegate, the peers and the connection handlers on
// threads of its own; they only schedule work on the queue (the delegate waits for its one insert).
// Replies are sent from the queue. Work items hold the daemon weakly: one that finds it gone replies
// "控制服务已退出。" (heartbeats: no mode and that text); a peer whose daemon is gone drops the call
// without any reply.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "NSXPCListener.h"
#include "ZQDate.h"
#include "ZQFanControlSession.h"
#include "ZQFanHelperProtocol.h"

// The controller cannot be opened or read while fans a helper left forced may still be: the note
// names fans of a helper that has ended, or is damaged. The helper then ends with
// `ZQFanHelperDaemon::unfinishedHandBackStatus`, never a normal end, so that the launch-daemon manager
// starts one again (once a throttle interval has passed), until one can hand them back.
class ZQFanHandBackPending final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the helper asks of the system. The shipped helper uses `standard()`; tests replace members.
struct ZQFanHelperEnvironment {
  std::function<uid_t()> effectiveUserID;
  // The uid of the user at the console; 0 when nobody is logged in (or it cannot be told).
  std::function<uid_t()> consoleUser;
  // The pinned code requirement of the application containing the helper; none when it is unsigned.
  std::function<std::optional<std::string>()> applicationRequirement;
  // Opens the controller with writes allowed and builds the hardware layer over it; throws when the
  // controller cannot be opened. The shipped one records every take-over (ZQFanTakeoverRecord), first
  // hands back what a helper that died left forced (else writes its empty note, keeping the room for
  // later ones), and throws when that helper still runs. It throws ZQFanHandBackPending when the
  // controller cannot be opened or read while the note says fans may have been left forced.
  std::function<std::shared_ptr<ZQFanHardwareControl>()> openHardware;
  // How the listener checks clients' code (null: the platform's code signing).
  std::shared_ptr<const NSXPCCodeSigning> codeSigning;
  // Ends the process (the shipped one flushes the log and never returns).
  std::function<void(int status)> exitProcess;
  // The clock the helper's timing runs on (the idle exit, the session's watchdog and ramp), in seconds.
  std::function<double()> uptime = ZQSystemUptime;

  static ZQFanHelperEnvironment standard();
};

class ZQFanHelperDaemon final : public NSXPCListenerDelegate, public std::enable_shared_from_this<ZQFanHelperDaemon> {
 public:
  using PeerID = std::array<std::uint8_t, 16>;
  static constexpr std::size_t maximumRequestSize = 16384;
  static constexpr double tickInterval = 0.25;  // seconds between the session's ticks
  static constexpr double idleInterval = 10;   // seconds without a peer before the helper ends
  static constexpr double terminationRetryInterval = 15;  // seconds a stopping helper retries a hand-back
  static constexpr int unfinishedHandBackStatus = 3;      // the exit status of a helper stopped so

  ZQFanHelperDaemon(std::unique_ptr<ZQFanControlSession> session, ZQFanHelperEnvironment environment = ZQFanHelperEnvironment::standard());
  ~ZQFanHelperDaemon() override;

  // The program: starts the helper and serves until it ends; returns only when start-up is refused
  // (the reason is logged), before anything is controlled; a start-up that leaves a hand-back pending
  // ends the process with `unfinishedHandBackStatus` instead. The hardware is opened (which hands back
  // what a helper that died left forced) before the application's signature is checked.
  static void run();
  static void run(ZQFanHelperEnvironment environment);

  // A started helper, for tests: what run() keeps alive while it serves.
  struct Running {
    std::shared_ptr<ZQFanHelperDaemon> daemon;
    std::shared_ptr<NSXPCListener> listener;
    std::unique_ptr<DispatchSourceSignal> termination;
    Running() = default;
    Running(Running&&) = default;
    Running& operator=(Running&&) = default;
    ~Running();  // stops serving: SIGTERM acts by default again and every connection ends
  };
  // Start-up without serving: none when refused (after the environment's exitProcess, when a hand-back
  // is left pending).
  static std::optional<Running> start(ZQFanHelperEnvironment environment);

  bool shouldAcceptNewConnection(NSXPCListener& listener, const std::shared_ptr<NSXPCConnection>& connection) override;
  // Whether `uid` may connect at all: only the user at the console (never root, never nobody).
  bool admitsUser(uid_t uid) const;

  const ZQFanControlSession& session() const { return *session_; }

 private:
  friend class ZQFanHelperPeer;
  friend struct ZQFanHelperTestAccess;  // queues work as a peer would, without a connection's timing
  void apply(std::vector<std::uint8_t> data, PeerID id, ZQFanHelperProtocol::TextReply reply);
  void heartbeat(PeerID id, ZQFanHelperProtocol::HeartbeatReply reply);
  void restore(PeerID id, ZQFanHelperProtocol::TextReply reply);
  void disconnected(PeerID id);
  void startTimer();
  void tick();
  void endWhenIdle(double now);
  void contacted();
  void terminate();
  void retryTermination(double now);

  ZQFanHelperEnvironment environment_;
  DispatchQueue queue_{"com.quillmere.Ventora.fan-control.hardware"};
  std::unique_ptr<ZQFanControlSession> session_;
  std::optional<PeerID> owner_;
  // The last owner whose control the session ended, and why.
  struct Released {
    PeerID peer;
    std::optional<std::string> reason;
  };
  std::optional<Released> released_;
  std::set<PeerID> peers_;
  std::optional<double> idleSince_;  // uptime since which no peer has been there
  std::optional<double> terminatingSince_;  // uptime of the SIGTERM whose hand-back is being retried
  double lastTerminationTry_ = 0;
  std::unique_ptr<DispatchSourceTimer> timer_;
};
