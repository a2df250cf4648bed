// Stands in for the fan application's executable until the application itself is built, so that the
// bundle can be assembled, sealed and registered.
#include <cstdio>

int main() {
  std::fputs("Ventora: the fan application is not part of this build yet.\n", stderr);
  return 1;
}
