// The store key in memory: one copy, in a page of its own that is locked
// and left out of core dumps, shared by the store and every visit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/fake_keychain.hpp"
#include "visit_fixture.hpp"

namespace {

using namespace storetest;

// The VmFlags of the mapping that holds `address`, as the kernel lists them.
std::set<std::string> vm_flags_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    // A mapping starts with a line such as "7f00-7f10 r--p"; the lines below it describe it until
    // the next such line. Both numbers must parse: "AnonHugePages:" begins with a hex digit but
    // has no dash after it. The end address is exclusive.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = at >= start && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      std::istringstream words(line.substr(8));
      std::set<std::string> flags;
      for (std::string w; words >> w;) flags.insert(w);
      return flags;
    }
  }
  // An empty set means no mapping held the address, which the caller must tell apart from a
  // missing flag.
  return {};
}

TEST(KeyMemory, TheStoreAndEveryVisitShareOneKey) {
  support::TempDir temp;
  fake::Keychain keychain;
  store::Store s = store::open_store(temp.path() / "visits", keychain);
  ASSERT_FALSE(s.locked);
  auto made = s.new_visit();
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->save(record("u1")));
  // waiting lists only visits with sealed audio, so without this file the at(0) on it below would
  // throw.
  write_file(made->dir() / store::files::visit_sealed, *made->seal(noise(10)));

  // Addresses are compared, not bytes: a second copy of the key would be equal and still fail.
  const store::Key* one = s.key.get();
  EXPECT_EQ(made->key().get(), one);
  EXPECT_EQ(s.all().at(0).key().get(), one);
  EXPECT_EQ(s.waiting().at(0).key().get(), one);
  EXPECT_EQ(s.visit(made->id())->key().get(), one);
  store::Unsent copied = *made;
  EXPECT_EQ(copied.key().get(), one);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers replace mlock with a call that locks nothing.
constexpr bool mlock_works = false;
#else
constexpr bool mlock_works = true;
#endif

TEST(KeyMemory, TheKeyPageIsLeftOutOfCoreDumpsAndLocked) {
  fake::Keychain keychain;
  for (bool locked_keychain : {false, true}) {
    SCOPED_TRACE(locked_keychain ? "temporary key" : "kept key");
    // The keychain stays locked from here on, so the kept key has to be tried first. The temporary
    // key that stands in must get the same page protection.
    if (locked_keychain) keychain.set_mode(fake::Keychain::Mode::locked);
    store::Store s = store::open_store("/nowhere", keychain);
    auto flags = vm_flags_of(s.key.get());
    ASSERT_FALSE(flags.empty()) << "no mapping found";
    EXPECT_TRUE(flags.contains("dd")) << "the key would be in a core dump";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    // The kernel may refuse to lock even one page when the limit is smaller than a page, so "lo"
    // is only demanded when a page fits. "dd", the mark for leaving a page out of dumps, has no
    // such condition.
    if (mlock_works && limit.rlim_cur >= static_cast<rlim_t>(::sysconf(_SC_PAGESIZE))) {
      EXPECT_TRUE(flags.contains("lo")) << "the key page may be swapped out";
    }
  }
}

TEST(KeyMemory, ATextThatIsNoKeyLeavesNoKeyBytesBehind) {
  const std::string digits64 = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  const store::Key zeros{};
  // The texts have 66, 62 and 63 characters. The first begins with 64 valid digits, enough to fill
  // the whole key before the surplus is noticed.
  for (const std::string& text : {digits64 + "ab", digits64.substr(0, 62), "zz" + digits64.substr(0, 60) + "+"}) {
    store::Key out;
    // Filled with a non-zero byte first, so the check passes only if parse_key itself clears the
    // output on failure.
    out.fill(0xee);
    EXPECT_FALSE(store::parse_key(text, out)) << text;
    EXPECT_EQ(out, zeros) << text << ": bytes of a rejected key stayed in memory";
  }
}

}  // namespace
