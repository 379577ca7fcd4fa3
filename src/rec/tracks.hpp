// The files of one recording: the mix, and for a video visit one file per
// side. The side files have their own, shorter limit; when they reach it
// both close at the same length and the mix goes on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rec/mixer.hpp"
#include "rec/wav_writer.hpp"

namespace rec {

struct Limits {
  std::uint64_t mixed_seconds = 10800;  // three hours
  std::uint64_t side_seconds = 6000;
};

struct TrackPaths {
  std::filesystem::path mixed;
  // recording-mic.wav and recording-call.wav, for a video visit.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sides;
};

inline constexpr const char* no_space =
    "The recording couldn't be saved. Check that this computer has free space.";

enum class WriteOutcome { ok, mixed_failed, side_failed };

class Tracks {
 public:
  // Any file that cannot be created gives no_space; files already open close.
  static std::expected<Tracks, std::string> open(const TrackPaths& paths, std::shared_ptr<Stats> stats,
                                                 const Limits& limits, const base::SyncFn& sync);

  // The side blocks first (call only after mic succeeded), then the cap,
  // then the mix. A side failure does not keep the mix from being written.
  WriteOutcome write(const MixedBlocks& blocks);
  // Side files (errors ignored), then the mix, whose error is returned.
  std::expected<void, std::string> finish();

  bool sides_open() const { return sides_.has_value(); }

 private:
  struct Sides {
    Writer mic;
    Writer call;
  };
  Tracks(std::shared_ptr<Stats> stats, Writer mixed, std::optional<Sides> sides, std::shared_ptr<Stats> side_stats)
      : stats_(std::move(stats)), mixed_(std::move(mixed)), sides_(std::move(sides)), side_stats_(std::move(side_stats)) {}
  void close_sides();

  std::shared_ptr<Stats> stats_;
  Writer mixed_;
  std::optional<Sides> sides_;
  // Private to the side writers: their count and limit never reach the pages.
  std::shared_ptr<Stats> side_stats_;
};

}  // namespace rec
