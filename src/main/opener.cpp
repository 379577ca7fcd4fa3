#include "base/system/opener.hpp"

#include <atomic>

namespace base {
namespace {

// Set once at start, read by the main thread afterwards; the shared_ptr keeps
// it alive for the rest of the process.
std::atomic<std::shared_ptr<Opener>>& registered() {
  static std::atomic<std::shared_ptr<Opener>> instance;
  return instance;
}

}  // namespace

void install_opener(std::shared_ptr<Opener> opener) { registered().store(std::move(opener)); }

std::shared_ptr<Opener> opener() { return registered().load(); }

}  // namespace base
