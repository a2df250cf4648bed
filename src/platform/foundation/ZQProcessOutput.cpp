/*
 * Sets the process's SIGPIPE action to ignore, without keeping the previous one.
 */
#include "ZQProcessOutput.h"

#include <signal.h>

void ZQIgnoreClosedOutput() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}
