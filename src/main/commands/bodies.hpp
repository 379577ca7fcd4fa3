// The bodies of the 35 commands the pages may invoke. Most are defined in this
// folder, one file per concern; the rest beside what they act on (session in
// session_report.cpp, open_privacy, open_link, copy_note and quit_now in
// main/, install_update in main/update). The table in command_table.cpp
// routes to them.
#pragma once

#include "base/answer.hpp"
#include "base/handle.hpp"
#include "main/args.hpp"

namespace app {

struct Desk;

// One invocation as a body sees it. `desk` is null for the bodies that run
// without the managed state (copy_note, open_main, open_link, open_privacy,
// e2e_log).
struct Call {
  Handle& app;
  Desk* desk;
  Args& args;
};

using Body = Answer (*)(Call&);

namespace cmd {
// The windows and the shell around them.
Answer session(Call&);
Answer mics(Call&);
Answer open_main(Call&);
Answer e2e_log(Call&);
Answer open_privacy(Call&);
Answer open_link(Call&);
Answer copy_note(Call&);
Answer quit_now(Call&);
Answer install_update(Call&);
// Recording.
Answer rec_stats(Call&);
Answer set_mic(Call&);
Answer resume_capture(Call&);
Answer mic_check_level(Call&);
Answer mic_check_stop(Call&);
Answer mic_check_start(Call&);
Answer start_recording(Call&);
Answer stop_recording(Call&);
Answer discard(Call&);
// Store.
Answer claim_visit(Call&);
// Service.
Answer send_unsent(Call&);
Answer sign_in(Call&);
Answer sign_out(Call&);
Answer delete_account(Call&);
Answer me(Call&);
Answer visits(Call&);
Answer patients(Call&);
Answer templates(Call&);
Answer visit(Call&);
Answer status(Call&);
Answer save_note(Call&);
Answer sign_note(Call&);
Answer retry(Call&);
Answer ask(Call&);
Answer ask_answer(Call&);
Answer ask_latest(Call&);
}  // namespace cmd

}  // namespace app
