// Bodies whose subsystem has not landed yet. Each answers one clear error
// until its own file defines it; remove a line here when that happens.
#include "main/commands.hpp"

namespace app::cmd {
namespace {
constexpr const char* not_built = "This part of Tallowmere is not built yet.";
}

Answer rec_stats(Call&) { return std::unexpected(not_built); }
Answer set_mic(Call&) { return std::unexpected(not_built); }
Answer resume_capture(Call&) { return std::unexpected(not_built); }
Answer start_recording(Call&) { return std::unexpected(not_built); }
Answer stop_recording(Call&) { return std::unexpected(not_built); }
Answer send_unsent(Call&) { return std::unexpected(not_built); }

}  // namespace app::cmd
