// Bodies whose subsystem has not landed yet. Each answers one clear error
// until its own file defines it; remove a line here when that happens.
#include "main/commands.hpp"

namespace app::cmd {
namespace {
constexpr const char* not_built = "This part of Tallowmere is not built yet.";
}

Answer session(Call&) { return std::unexpected(not_built); }
Answer open_privacy(Call&) { return std::unexpected(not_built); }
Answer open_link(Call&) { return std::unexpected(not_built); }
Answer copy_note(Call&) { return std::unexpected(not_built); }
Answer install_update(Call&) { return std::unexpected(not_built); }
Answer rec_stats(Call&) { return std::unexpected(not_built); }
Answer set_mic(Call&) { return std::unexpected(not_built); }
Answer resume_capture(Call&) { return std::unexpected(not_built); }
Answer mic_check_level(Call&) { return std::unexpected(not_built); }
Answer mic_check_stop(Call&) { return std::unexpected(not_built); }
Answer mic_check_start(Call&) { return std::unexpected(not_built); }
Answer start_recording(Call&) { return std::unexpected(not_built); }
Answer stop_recording(Call&) { return std::unexpected(not_built); }
Answer claim_visit(Call&) { return std::unexpected(not_built); }
Answer send_unsent(Call&) { return std::unexpected(not_built); }
Answer sign_in(Call&) { return std::unexpected(not_built); }
Answer sign_out(Call&) { return std::unexpected(not_built); }
Answer delete_account(Call&) { return std::unexpected(not_built); }
Answer me(Call&) { return std::unexpected(not_built); }
Answer visits(Call&) { return std::unexpected(not_built); }
Answer patients(Call&) { return std::unexpected(not_built); }
Answer templates(Call&) { return std::unexpected(not_built); }
Answer visit(Call&) { return std::unexpected(not_built); }
Answer status(Call&) { return std::unexpected(not_built); }
Answer save_note(Call&) { return std::unexpected(not_built); }
Answer sign_note(Call&) { return std::unexpected(not_built); }
Answer retry(Call&) { return std::unexpected(not_built); }
Answer ask(Call&) { return std::unexpected(not_built); }
Answer ask_answer(Call&) { return std::unexpected(not_built); }
Answer ask_latest(Call&) { return std::unexpected(not_built); }

}  // namespace app::cmd
