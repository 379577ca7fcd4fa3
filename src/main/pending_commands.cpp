// Bodies whose subsystem has not landed yet. Each answers one clear error
// until its own file defines it; remove a line here when that happens.
#include "main/commands.hpp"

namespace app::cmd {
namespace {
constexpr const char* not_built = "This part of Tallowmere is not built yet.";
}


}  // namespace app::cmd
