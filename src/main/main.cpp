// Placeholder entry until the desktop shell lands.
#include <cstdio>

int main() {
  std::fputs("Tallowmere failed to start: the desktop shell is not built yet\n", stderr);
  return 1;
}
