// The page tests' host (tests/pages/host) still reaches the pages' server by
// its former place and name; this header goes once the host includes
// shell_core/serve.hpp.
#pragma once

#include "shell_core/serve.hpp"

namespace app {

using shell_core::headers;
using shell_core::serve;
using shell_core::Served;

}  // namespace app
