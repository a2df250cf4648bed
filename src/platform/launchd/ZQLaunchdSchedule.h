#pragma once
// When the launch-daemon manager starts one daemon's program: its rules, apart from the processes and
// sockets they concern, on a clock the manager gives (seconds; the system's uptime).
//
// A daemon starts on demand: a client connects to one of its services while no instance runs. Two
// starts are at least the daemon's throttle interval apart, counted from the earlier one (a refused
// start counts too, so that a refusal is not retried sooner); a demand that comes sooner waits for
// that moment and is met then only if a client still waits. After a run ends, the daemon starts again
// when a client waits, or with nobody waiting when its plist keeps it alive after that kind of end
// (KeepAlive: after an exit with status 0, after any other end, or both); a normal end (status 0) the
// plist does not keep alive is the end of it until the next client. A daemon kept alive after some end
// also starts when the manager starts: its last run may have ended unseen, with a manager that was
// killed. A start the manager's checks refuse is tried again every throttle interval while the
// daemon's last run asks to be kept alive, with nobody waiting, so that a bundle put back is used
// within one interval. A daemon the manager stops (unregistered, replaced, or shutting down with the
// manager) has nothing more due.
//
// The manager asks `due()` for its next wake-up and calls `fire` once that moment has come.
//
// Single-threaded.

#include <functional>
#include <optional>

#include "ZQLaunchdJob.h"

class ZQLaunchdSchedule {
 public:
  using Clock = std::function<double()>;

  // The rules of `job`; its last run ended `endedNormally` (as the registry kept it), or none ran yet.
  ZQLaunchdSchedule(const ZQLaunchdJob& job, Clock clock, bool endedNormally = false);

  // The manager has started with this daemon enabled: true when a start is due now (the daemon is kept
  // alive after some end).
  bool managerStarted();
  // A client connects while no instance runs and nothing is due: true when the daemon may start now;
  // otherwise a start is due at the end of the throttle interval, for the clients that still wait then.
  bool demanded();
  // The program was started now.
  void started();
  // The manager's checks refused the start now; a retry is due while the last run asks to be kept alive.
  void refused();
  // The running instance ended, normally (status 0) or not. `restarts` is false when the manager itself
  // stopped it or stops serving the daemon (nothing more is due then); `clientsWaiting` whether a
  // client waits on its services.
  void ended(bool normally, bool restarts, bool clientsWaiting);
  // The manager stops serving the daemon (or stops its instance): nothing more is due.
  void stopped();

  // When the next start is due; none while the daemon waits for a client, or runs.
  std::optional<double> due() const { return due_; }
  // The due moment has come: true when the daemon starts now, because it is kept alive or a client
  // still waits. Nothing is due afterwards until the start's outcome is told.
  bool fire(bool clientsWaiting);

  // How its last run ended (a run in progress has not ended normally), for the registry.
  bool endedNormally() const { return endedNormally_; }

 private:
  ZQLaunchdJob job_;
  Clock clock_;
  double lastStart_;
  std::optional<double> due_;
  bool keepAlive_ = false;  // the start at `due_` happens whether or not a client waits
  bool endedNormally_;
};
