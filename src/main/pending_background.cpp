// Background work whose subsystem has not landed yet: each does nothing until
// its own file defines it; remove a line here when that happens.
#include "main/background.hpp"

namespace app {
void start_disk_check(Handle&) {}
void check_update(Handle&) {}
}  // namespace app

namespace api {
void kick(app::Handle&) {}
}  // namespace api
