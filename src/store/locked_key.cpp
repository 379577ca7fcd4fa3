// The one page the store key lives in.
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "store/key.hpp"

namespace store {
namespace {

std::size_t page_size() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

void release(Key* key) {
  OPENSSL_cleanse(key->data(), key->size());
  std::size_t size = page_size();
  ::munlock(key, size);
  ::munmap(key, size);
}

}  // namespace

std::shared_ptr<Key> locked_key() {
  std::size_t size = page_size();
  void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::bad_alloc();
  // Both are best effort: a user whose locked-memory limit is used up still
  // gets a working key, only one the kernel may swap out.
  (void)::mlock(page, size);
  (void)::madvise(page, size, MADV_DONTDUMP);
  return std::shared_ptr<Key>(new (page) Key{}, release);
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.capacity()); }

}  // namespace store
