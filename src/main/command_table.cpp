/*
 * Holds the fixed list of commands a page can call and finds one by its name. Each row ties a name
 * to the arguments it accepts, whether it runs synchronously, whether it needs the desk, and the
 * body in cmd that does the work. The argument lists are declared first and shared by rows that
 * take the same keys.
 */
#include "main/command_table.hpp"

#include <algorithm>
#include <array>

namespace app {
namespace {

// Both columns are plain bool, so a row with the two swapped still compiles; these names keep the
// order readable.
constexpr bool sync = true;
constexpr bool async = false;
constexpr bool desk = true;
constexpr bool no_desk = false;

// A third value of true marks an argument as optional: it may be absent or null. Without it the
// key is required.
constexpr std::array<ArgSpec, 0> none{};
constexpr std::array id_opt{ArgSpec{"id", Type::string, true}};
constexpr std::array id{ArgSpec{"id", Type::string}};
constexpr std::array line{ArgSpec{"line", Type::string}};
constexpr std::array what{ArgSpec{"what", Type::string}};
constexpr std::array url{ArgSpec{"url", Type::string}};
// A call without "cut", or with null, reads as false in copy_note and so is a copy.
constexpr std::array copy{ArgSpec{"text", Type::string}, ArgSpec{"cut", Type::boolean, true}};
constexpr std::array name_opt{ArgSpec{"name", Type::string, true}};
constexpr std::array start{
    ArgSpec{"video", Type::boolean},          ArgSpec{"consent", Type::string},
    ArgSpec{"template", Type::string, true},  ArgSpec{"mic", Type::string, true},
    ArgSpec{"patientId", Type::string, true}, ArgSpec{"patientName", Type::string, true},
};
constexpr std::array send_now{ArgSpec{"sendNow", Type::boolean}};
constexpr std::array credentials{ArgSpec{"email", Type::string}, ArgSpec{"password", Type::string}};
constexpr std::array note{ArgSpec{"id", Type::string}, ArgSpec{"note", Type::string}};
constexpr std::array question{ArgSpec{"question", Type::string}};
constexpr std::array known_opt{ArgSpec{"known", Type::string, true}};

// copy_note must stay sync, since an asynchronous command gets a thread of its own and the
// clipboard belongs to the main thread. The names stop_recording, sign_out and delete_account are
// repeated in own_slot_commands: renamed only here, they would draw from the shared slots.
const std::array<Command, 35> table{{
    {"session", none, sync, desk, cmd::session},
    {"mics", none, sync, desk, cmd::mics},
    {"discard", id_opt, sync, desk, cmd::discard},
    {"open_main", none, sync, no_desk, cmd::open_main},
    {"e2e_log", line, sync, no_desk, cmd::e2e_log},
    {"open_privacy", what, sync, no_desk, cmd::open_privacy},
    {"open_link", url, sync, no_desk, cmd::open_link},
    {"copy_note", copy, sync, desk, cmd::copy_note},
    {"quit_now", none, sync, desk, cmd::quit_now},
    {"rec_stats", none, sync, desk, cmd::rec_stats},
    {"set_mic", name_opt, sync, desk, cmd::set_mic},
    {"resume_capture", none, sync, desk, cmd::resume_capture},
    {"mic_check_level", none, sync, desk, cmd::mic_check_level},
    {"mic_check_stop", none, sync, desk, cmd::mic_check_stop},
    {"mic_check_start", name_opt, async, desk, cmd::mic_check_start},
    {"start_recording", start, async, desk, cmd::start_recording},
    {"stop_recording", send_now, async, desk, cmd::stop_recording},
    {"send_unsent", none, async, desk, cmd::send_unsent},
    {"claim_visit", id, async, desk, cmd::claim_visit},
    {"install_update", none, async, desk, cmd::install_update},
    {"sign_in", credentials, async, desk, cmd::sign_in},
    {"sign_out", none, async, desk, cmd::sign_out},
    {"delete_account", none, async, desk, cmd::delete_account},
    {"me", none, async, desk, cmd::me},
    {"visits", known_opt, async, desk, cmd::visits},
    {"patients", known_opt, async, desk, cmd::patients},
    {"templates", none, async, desk, cmd::templates},
    {"visit", id, async, desk, cmd::visit},
    {"status", id, async, desk, cmd::status},
    {"save_note", note, async, desk, cmd::save_note},
    {"sign_note", id, async, desk, cmd::sign_note},
    {"retry", id, async, desk, cmd::retry},
    {"ask", question, async, desk, cmd::ask},
    {"ask_answer", id, async, desk, cmd::ask_answer},
    {"ask_latest", none, async, desk, cmd::ask_latest},
}};

}  // namespace

std::span<const Command> command_table() { return table; }

// Matches the exact name, case included, and gives null for an unknown one. Were a name listed
// twice, the first row would win. The pointer leads into the table itself, so the caller must not
// free it.
const Command* find_command(std::string_view name) {
  auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
}

}  // namespace app
