#include "main/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace app {

void limit_core_dumps(bool development_build) {
  if (development_build) return;
  // The limit, unlike the dumpable flag, survives exec: WebKit's web and
  // network processes, which hold the pages' text, start with it. Lowering
  // both values keeps any of them from raising it again. Neither call can
  // fail for these values; nothing to do if a kernel ever says no.
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace app
