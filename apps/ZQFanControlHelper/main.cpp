// The privileged fan-control helper. The launch-daemon manager starts it as root, with no arguments,
// from the fan application's bundle (Contents/MacOS/ZQFanControlHelper) when a client first connects
// to its Mach service. It returns only when start-up is refused; every other exit is the daemon's.

#include "ZQFanHelper.h"
#include "ZQProcessOutput.h"

int main() {
  ZQIgnoreClosedOutput();
  ZQFanHelperDaemon::run();
  return 0;
}
