#include "main/core_dumps.hpp"

#include <sys/prctl.h>

namespace app {

void limit_core_dumps(bool development_build) {
  if (development_build) return;
  // Cannot fail for a value of 0; nothing to do if a kernel ever says no.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace app
