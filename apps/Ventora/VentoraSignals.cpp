/*
 * Carries a signal out of handler context into the Qt event loop through a process-wide socket
 * pair. onSignal() writes the number to one end; a notifier on the other wakes drain(), which
 * passes each byte to the callback. The pair is made before the handlers are installed and closed
 * after they are reset, so an installed handler finds an open descriptor.
 */
#include "VentoraSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace {

int pipeEnds[2] = {-1, -1};
constexpr std::array<int, 3> endingSignals = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
  // The handler may interrupt code between a failing call and its look at errno, so write must not
  // leave its own value there.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full socket buffer only drops a repeat of a signal already on its way.
  [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

VentoraSignals::VentoraSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), received_(std::move(received)) {
  if (pipeEnds[0] >= 0) throw std::logic_error("VentoraSignals exists already");
  // Both ends are non-blocking: the handler does not wait in write, and drain's loop ends when
  // read finds the socket empty.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
    throw std::runtime_error("cannot make the signal socket pair");
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : endingSignals) ::sigaction(number, &action, nullptr);
}

VentoraSignals::~VentoraSignals() {
  for (int number : endingSignals) ::signal(number, SIG_DFL);
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void VentoraSignals::drain() {
  unsigned char byte = 0;
  while (::read(pipeEnds[0], &byte, 1) == 1) received_(byte);
}
