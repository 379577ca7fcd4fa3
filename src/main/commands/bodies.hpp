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
// without the managed state (open_main, open_link, open_privacy, e2e_log).
struct Call {
  base::Handle& app;
  Desk* desk;
  Args& args;
};

using Body = base::Answer (*)(Call&);

namespace cmd {
// The windows and the shell around them.
base::Answer session(Call&);
base::Answer mics(Call&);
base::Answer open_main(Call&);
base::Answer e2e_log(Call&);
base::Answer open_privacy(Call&);
base::Answer open_link(Call&);
base::Answer copy_note(Call&);
base::Answer quit_now(Call&);
base::Answer install_update(Call&);
// Recording.
base::Answer rec_stats(Call&);
base::Answer set_mic(Call&);
base::Answer resume_capture(Call&);
base::Answer mic_check_level(Call&);
base::Answer mic_check_stop(Call&);
base::Answer mic_check_start(Call&);
base::Answer start_recording(Call&);
base::Answer stop_recording(Call&);
base::Answer discard(Call&);
// Store.
base::Answer claim_visit(Call&);
// Service.
base::Answer send_unsent(Call&);
base::Answer sign_in(Call&);
base::Answer sign_out(Call&);
base::Answer delete_account(Call&);
base::Answer me(Call&);
base::Answer visits(Call&);
base::Answer patients(Call&);
base::Answer templates(Call&);
base::Answer visit(Call&);
base::Answer status(Call&);
base::Answer save_note(Call&);
base::Answer sign_note(Call&);
base::Answer retry(Call&);
base::Answer ask(Call&);
base::Answer ask_answer(Call&);
base::Answer ask_latest(Call&);
}  // namespace cmd

}  // namespace app
