/*
 * Assembles the steps that setup runs in the real program: where data lives, which service to talk
 * to, and the background jobs to start.
 */
#include "api/base_url.hpp"
#include "main/background.hpp"
#include "shell_core/data_dir.hpp"
#include "main/desk/sending.hpp"
#include "main/setup.hpp"

namespace app {
namespace {

// Until the system's devices are wired in, the machine shows no microphone.
class NoMics final : public rec::Mics {
 public:
  std::vector<std::string> names() override { return {}; }
  std::optional<std::string> default_name() override { return std::nullopt; }
};

}  // namespace

// Only `service_url` is worked out here; the other members are callables, so their work waits
// until setup calls them in its own order.
Startup production_startup() {
  return Startup{
      .data_dir = shell_core::data_dir,
      .service_url = api::base_url(),
      .system_mics = [] { return std::unique_ptr<rec::Mics>(std::make_unique<NoMics>()); },
      .tray = [](Core&) -> std::expected<void, std::string> { return {}; },
      .kick = visit::kick,
      .check_disk_encryption = start_disk_check,
      .check_update = check_update,
  };
}

}  // namespace app
