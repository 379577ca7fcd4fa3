// visits, patients and templates: lists read from the service for the pages.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "api/service.hpp"
#include "base/hex.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app::cmd {
namespace {

std::string digest_of(const std::string& text) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned size = 0;
  if (EVP_Digest(text.data(), text.size(), md.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  return base::hex(std::span(md.data(), size));
}

// A window reads its lists again each time it comes back, and a clinic's
// visits and patients are thousands of rows each: carried across whole every
// time, unchanged, they cost the core, the shell's script engine and the
// page megabytes of text and objects that each lets go of only slowly. A page
// that names the digest of the list it holds (`known`) is answered the
// digest alone while the list is the same, else the digest with the rows;
// one that names none gets the list as it is.
base::Answer listed(Call& call, base::Answer list) {
  auto known = call.args.opt_str("known");
  if (!list || !known) return list;
  std::string digest = digest_of(list->dump());
  if (digest.empty()) return list;
  if (digest == *known) return base::Json{{"digest", std::move(digest)}};
  return base::Json{{"digest", std::move(digest)}, {"rows", std::move(*list)}};
}

}  // namespace

base::Answer visits(Call& call) {
  return listed(call, api::answer(api::visit_list(*call.desk->service, call.app.runtime())));
}

base::Answer patients(Call& call) { return listed(call, api::answer(api::patients(*call.desk->service))); }

base::Answer templates(Call& call) { return api::answer(api::templates(*call.desk->service)); }

}  // namespace app::cmd
