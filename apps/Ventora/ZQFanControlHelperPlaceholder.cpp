// Stands in for the privileged helper until the helper itself is built. Started on demand by the
// launch-daemon manager, it takes no control and exits normally.
#include <cstdio>

int main() {
  std::fputs("ZQFanControlHelper: the fan control helper is not part of this build yet.\n", stderr);
  return 0;
}
