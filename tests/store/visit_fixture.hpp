// Helpers for the store tests: a store in a temporary folder, files written
// and read back, cut recordings, and kept visits made to order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "rec/wav_header.hpp"
#include "store/files.hpp"
#include "store/key.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace storetest {

namespace fs = std::filesystem;
using store::Bytes;

inline constexpr std::size_t block = 256;

inline Bytes noise(std::size_t n, std::uint32_t seed = 1) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

inline void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& p, const std::string& text) { write_file(p, Bytes(text.begin(), text.end())); }

inline Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline store::Key test_key_bytes(std::uint8_t fill) {
  store::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

inline store::SharedKey test_key(std::uint8_t fill) {
  auto key = store::locked_key();
  *key = test_key_bytes(fill);
  return key;
}

// A recording cut off mid-block: a header that no longer matches, `blocks`
// whole blocks and `extra` bytes of a block never finished. Returns the
// data bytes that a repair keeps.
inline Bytes write_cut_wav(const fs::path& p, std::size_t blocks, std::size_t extra, std::uint32_t seed = 7) {
  auto stale = rec::wav_header(0);
  Bytes file(stale.begin(), stale.end());
  Bytes data = noise(blocks * block + extra, seed);
  file.insert(file.end(), data.begin(), data.end());
  write_file(p, file);
  data.resize(blocks * block);
  return data;
}

// What the repaired file of `data` holds: a fresh header and the data.
inline Bytes repaired_wav(const Bytes& data) {
  auto header = rec::wav_header(static_cast<std::uint32_t>(data.size()));
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline store::Meta record(std::optional<std::string> owner = std::nullopt, std::optional<std::uint64_t> at = 1700000000,
                          std::optional<std::string> name = "Ada Park") {
  store::Meta m;
  m.patient_name = std::move(name);
  m.consent = "written";
  m.consent_at = at;
  m.mode = "person";
  m.owner = std::move(owner);
  return m;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A store in a fresh temporary folder, with helpers to lay visits out.
class StoreTest : public ::testing::Test {
 protected:
  support::TempDir temp;
  store::Store store{temp.path() / "visits", test_key(1), false};

  fs::path folder(const std::string& id) {
    fs::path p = store.dir / id;
    fs::create_directories(p);
    return p;
  }
  store::Unsent unsent(const std::string& id) { return store::Unsent(folder(id), store.key); }

  // A visit waiting for upload: sealed audio and a sealed record.
  store::Unsent kept(const std::string& id, const store::Meta& meta = record()) {
    store::Unsent v = unsent(id);
    auto sealed = v.seal(noise(600, 3));
    EXPECT_TRUE(sealed.has_value());
    write_file(v.dir() / store::files::visit_sealed, *sealed);
    EXPECT_TRUE(v.save(meta).has_value());
    return v;
  }

  std::vector<std::string> ids(const std::vector<store::Unsent>& visits) {
    std::vector<std::string> out;
    for (auto& v : visits) out.push_back(v.id());
    return out;
  }
};

}  // namespace storetest
