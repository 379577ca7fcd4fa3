// Shell forwards to its GTK side, which only src/platform/shell sees.
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/shell.hpp"

namespace platform::shell {

// The header only declares GtkShell, so the constructor and destructor must be defined here, where
// the type is complete and unique_ptr can delete it.
Shell::Shell(Options options) : impl_(std::make_unique<GtkShell>(std::move(options))) {}
Shell::~Shell() = default;

// impl_ is set by the constructor and Shell can be neither copied nor moved, so the forwarding
// calls need no null check.
int Shell::run() { return impl_->run(); }
std::expected<bool, std::string> Shell::launch() { return impl_->launch(); }
base::Handle& Shell::handle() { return impl_->handle(); }
WebKitWebView* Shell::view(std::string_view label) const { return impl_->view(label); }
GtkWindow* Shell::window(std::string_view label) const { return impl_->window(label); }
bool Shell::pages_loaded() const { return impl_->pages_loaded(); }
std::optional<int> Shell::exit_code() const { return impl_->exit_code(); }
const std::optional<std::string>& Shell::failure() const { return impl_->failure(); }
const RefusingPort* Shell::proxy_port() const { return impl_->proxy_port(); }
void Shell::on_exit_request() { impl_->on_exit_request(); }
void Shell::request_exit(int code) { impl_->request_exit(code); }
// The view and the string are passed on by reference, so both must stay valid for the length of
// the call.
void Shell::deliver_event(std::string_view event, const std::string& payload_json) {
  impl_->deliver_event(event, payload_json);
}

}  // namespace platform::shell
