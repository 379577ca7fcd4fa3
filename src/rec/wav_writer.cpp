#include "rec/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/folder.hpp"
#include "base/posix_file.hpp"
#include "rec/wav_header.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rec {
namespace {

// to_pcm16 over a run of samples. The compiler will not vectorise the
// scalar form (its comparisons may trap on NaN), so on x86-64 it is spelled
// out: NaN masked to 0, clamped, scaled, truncated; the same values.
void convert(const float* in, std::int16_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  auto four = [&](const float* p) {
    __m128 x = _mm_loadu_ps(p);
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, lo), hi);
    return _mm_cvttps_epi32(_mm_mul_ps(x, scale));
  };
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four(in + i), four(in + i + 4)));
#endif
  for (; i < n; ++i) out[i] = to_pcm16(in[i]);
}

// Room for a few passes' worth of blocks before a vector has to grow.
constexpr std::size_t blocks_reserved = 16;

}  // namespace

std::expected<Writer, std::string> Writer::with_limit(const std::filesystem::path& path,
                                                      std::shared_ptr<Stats> stats, std::uint64_t limit_seconds,
                                                      base::SyncFn sync) {
  const std::string name = path.filename().string();
  // Owner-only, and never through a link planted in the file's place.
  base::Fd folder = base::open_parent(path);
  if (folder.get() < 0) return std::unexpected(base::errno_text("create " + name));
  base::Fd file = base::open_in(folder.get(), name, O_WRONLY | O_CREAT | O_TRUNC);
  if (file.get() < 0) return std::unexpected(base::errno_text("create " + name));
  const auto header = wav_header(0);
  if (base::pwrite_all(file.get(), header, 0) != header.size())
    return std::unexpected(base::errno_text("write " + name));
  return Writer(std::move(file), name, std::move(stats), limit_seconds * sample_rate, std::move(sync));
}

Writer::Writer(base::Fd fd, std::string name, std::shared_ptr<Stats> stats, std::uint64_t max_samples,
               base::SyncFn sync)
    : fd_(std::move(fd)),
      name_(std::move(name)),
      stats_(std::move(stats)),
      sync_(std::move(sync)),
      max_samples_(max_samples) {
  pcm_.reserve(blocks_reserved * samples_per_block);
  bytes_.reserve(blocks_reserved * block_bytes);
}

std::uint64_t Writer::accepted() const {
  return std::uint64_t{data_bytes_} / block_bytes * samples_per_block + pcm_.size();
}

void Writer::take(std::span<const float> samples) {
  const std::uint64_t room = max_samples_ > accepted() ? max_samples_ - accepted() : 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), room));
  if (n < samples.size()) stats_->limit.store(true);
  const std::size_t at = pcm_.size();
  pcm_.resize(at + n);
  convert(samples.data(), pcm_.data() + at, n);
}

ImaJob Writer::job(std::size_t block) {
  if (bytes_.size() < (block + 1) * block_bytes) bytes_.resize((block + 1) * block_bytes);
  return ImaJob{&ima_, pcm_.data() + block * samples_per_block, bytes_.data() + block * block_bytes};
}

void encode_together(std::span<Writer* const> writers) {
  std::vector<ImaJob> jobs;
  for (bool more = true; more;) {
    // One round: the next waiting block of each writer, all of different files.
    jobs.clear();
    more = false;
    for (Writer* w : writers) {
      if (w->encoded_ < w->whole_blocks()) {
        jobs.push_back(w->job(w->encoded_++));
        more = true;
      }
    }
    encode_blocks(jobs);
  }
}

std::expected<void, std::string> Writer::commit() {
  auto done = write_blocks();
  // Reported once the blocks are in the file, so a reader of `samples` never
  // runs ahead of what the recording thread has done with them.
  stats_->samples.store(accepted());
  if (!done) return done;
  if (unsynced_bytes_ >= sync_every_bytes) return fix_header();
  return {};
}

std::expected<void, std::string> Writer::write_blocks() {
  const std::size_t blocks = whole_blocks();
  if (blocks > 0) {
    for (; encoded_ < blocks; ++encoded_) {
      const ImaJob one = job(encoded_);
      encode_blocks(std::span(&one, 1));
    }
    const off_t at = static_cast<off_t>(header_bytes + data_bytes_);
    const std::size_t wrote = base::pwrite_all(fd_.get(), {bytes_.data(), blocks * block_bytes}, at);
    const std::size_t kept = wrote / block_bytes;
    data_bytes_ += static_cast<std::uint32_t>(kept * block_bytes);
    unsynced_bytes_ += static_cast<std::uint32_t>(kept * block_bytes);
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(kept * samples_per_block));
    encoded_ = 0;
    if (kept < blocks) {
      auto error = base::errno_text("write " + name_);
      // A block cut short by a full disk would shift every later block: cut
      // it off so the file stays whole blocks. The samples of the blocks not
      // written stay taken, so a later commit (or finish) tries them again.
      // Should the cut fail too, the write's error is still the one to report.
      if (::ftruncate(fd_.get(), static_cast<off_t>(header_bytes + data_bytes_)) != 0) {
      }
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

std::expected<void, std::string> Writer::write(std::span<const float> samples) {
  take(samples);
  return commit();
}

std::expected<void, std::string> Writer::fix_header() {
  const auto header = wav_header(data_bytes_);
  if (base::pwrite_all(fd_.get(), header, 0) != header.size())
    return std::unexpected(base::errno_text("write " + name_));
  unsynced_bytes_ = 0;
  if (!base::sync_file(fd_.get(), sync_)) return std::unexpected(name_ + " " + base::errno_text("sync"));
  return {};
}

std::expected<void, std::string> Writer::finish() {
  // The padding is no recorded audio: `samples` keeps the count without it.
  if (pending() > 0) pcm_.resize(pcm_.size() + samples_per_block - pending(), 0);
  if (auto written = write_blocks(); !written) return written;
  return fix_header();
}

}  // namespace rec
