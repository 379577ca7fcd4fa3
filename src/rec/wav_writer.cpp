#include "rec/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "rec/wav_header.hpp"

namespace rec {
namespace {

// Writes all of `bytes` at `offset`, going on after a short write.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, bytes, n, offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += done;
    n -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

}  // namespace

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(clamped * 32767.0f);
}

std::expected<Writer, std::string> Writer::with_limit(const std::filesystem::path& path,
                                                      std::shared_ptr<Stats> stats, std::uint64_t limit_seconds,
                                                      SyncFn sync) {
  const std::string name = path.filename().string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error("create " + name));
  const auto header = wav_header(0);
  if (!write_all(fd, header.data(), header.size(), 0)) {
    auto error = io_error("write " + name);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return Writer(fd, name, std::move(stats), limit_seconds * kSampleRate, std::move(sync));
}

Writer::Writer(int fd, std::string name, std::shared_ptr<Stats> stats, std::uint64_t max_samples, SyncFn sync)
    : fd_(fd), name_(std::move(name)), stats_(std::move(stats)), sync_(std::move(sync)), max_samples_(max_samples) {}

Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      stats_(std::move(other.stats_)),
      sync_(std::move(other.sync_)),
      ima_(other.ima_),
      pending_(other.pending_),
      pending_count_(other.pending_count_),
      max_samples_(other.max_samples_),
      data_bytes_(other.data_bytes_),
      unsynced_bytes_(other.unsynced_bytes_) {}

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    stats_ = std::move(other.stats_);
    sync_ = std::move(other.sync_);
    ima_ = other.ima_;
    pending_ = other.pending_;
    pending_count_ = other.pending_count_;
    max_samples_ = other.max_samples_;
    data_bytes_ = other.data_bytes_;
    unsynced_bytes_ = other.unsynced_bytes_;
  }
  return *this;
}

Writer::~Writer() { close(); }

void Writer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint64_t Writer::accepted() const {
  return std::uint64_t{data_bytes_} / kBlockBytes * kSamplesPerBlock + pending_count_;
}

std::expected<void, std::string> Writer::write_block() {
  ImaBlock block;
  ima_.block(std::span<const std::int16_t, kSamplesPerBlock>(pending_), block);
  const off_t at = static_cast<off_t>(kHeaderBytes + data_bytes_);
  if (!write_all(fd_, block.data(), block.size(), at)) {
    auto error = io_error("write " + name_);
    // A block cut short by a full disk would shift every later block; drop
    // it so the file stays whole blocks. `pending` keeps its samples.
    (void)::ftruncate(fd_, at);
    return std::unexpected(std::move(error));
  }
  pending_count_ = 0;
  data_bytes_ += kBlockBytes;
  unsynced_bytes_ += kBlockBytes;
  return {};
}

std::expected<void, std::string> Writer::write(std::span<const float> samples) {
  // A block whose write failed earlier is still waiting: write it first.
  if (pending_count_ == kSamplesPerBlock) {
    if (auto done = write_block(); !done) return done;
  }
  const std::uint64_t room = max_samples_ > accepted() ? max_samples_ - accepted() : 0;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), room));
  if (take < samples.size()) stats_->limit.store(true);

  for (std::size_t i = 0; i < take;) {
    const std::size_t n = std::min(take - i, kSamplesPerBlock - pending_count_);
    for (std::size_t k = 0; k < n; ++k) pending_[pending_count_ + k] = to_pcm16(samples[i + k]);
    pending_count_ += n;
    i += n;
    if (pending_count_ == kSamplesPerBlock) {
      if (auto done = write_block(); !done) {
        stats_->samples.store(accepted());
        return done;
      }
    }
  }
  stats_->samples.store(accepted());
  if (unsynced_bytes_ >= kSyncEveryBytes) return fix_header();
  return {};
}

std::expected<void, std::string> Writer::fix_header() {
  const auto header = wav_header(data_bytes_);
  if (!write_all(fd_, header.data(), header.size(), 0)) return std::unexpected(io_error("write " + name_));
  unsynced_bytes_ = 0;
  if (auto synced = sync_file(fd_, sync_); !synced) return std::unexpected(name_ + " " + synced.error());
  return {};
}

std::expected<void, std::string> Writer::finish() {
  if (pending_count_ > 0) {
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_), pending_.end(), std::int16_t{0});
    pending_count_ = kSamplesPerBlock;
    if (auto done = write_block(); !done) return done;
  }
  return fix_header();
}

}  // namespace rec
