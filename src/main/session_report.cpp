// The session report: everything the pages need to decide what to show, in
// one call. A set of separate readings, each under its own lock at most.
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/desk/sending.hpp"
#include "store/waiting_items.hpp"

namespace app::cmd {

base::Answer session(Call& call) {
  Desk& desk = *call.desk;
  const api::Tokens& tokens = desk.service->tokens;

  auto user = tokens.get(api::Tokens::user);
  // A visit delivered whose folder could not be deleted waits no more.
  base::Json waiting = store::waiting_items(visit::to_send(desk), user);
  bool signed_in = tokens.get(api::Tokens::token).has_value();
  bool unsent = !waiting.empty();
  bool recording = desk.live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
  bool sending = desk.sender.is_sending.load();
  bool recovered = desk.was_recovered.load();
  std::size_t expired = desk.expired_count.load();
  bool locked = desk.local_store.locked;
  std::size_t unreadable = store::unreadable_count(desk.local_store);
  auto last_sent = desk.last_sent.get();
  auto disk_encrypted = desk.disk_encrypted.get();
  auto update = desk.updater.pending.with([](const std::optional<PendingUpdate>& pending) {
    return pending ? std::optional<std::string>(pending->version) : std::nullopt;
  });

  return base::Json{
      {"diskEncrypted", disk_encrypted ? base::Json(*disk_encrypted) : base::Json(nullptr)},
      {"expired", expired},
      {"lastSent", last_sent ? base::Json(*last_sent) : base::Json(nullptr)},
      {"locked", locked},
      {"recording", recording},
      {"recovered", recovered},
      {"sending", sending},
      {"signedIn", signed_in},
      {"unreadable", unreadable},
      {"unsent", unsent},
      {"update", update ? base::Json(*update) : base::Json(nullptr)},
      {"waiting", std::move(waiting)},
  };
}

}  // namespace app::cmd
