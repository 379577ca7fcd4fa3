/*
 * Spreads each batch of mixed audio over the recording's writers and keeps their failures apart.
 * `open` creates the mix before the side files, `write` takes, encodes and commits, and `finish`
 * closes what is left. Once the sides are closed they stay closed, and later writes touch the mix
 * alone.
 */
#include "rec/tracks.hpp"

namespace rec {

std::expected<Tracks, std::string> Tracks::open(const TrackPaths& paths, std::shared_ptr<Stats> stats,
                                                const Limits& limits, const base::SyncFn& sync) {
  auto mixed = Writer::with_limit(paths.mixed, stats, limits.mixed_seconds, sync);
  if (!mixed) return std::unexpected(no_space);
  auto side_stats = std::make_shared<Stats>(stats->video);
  std::optional<Sides> sides;
  if (paths.sides) {
    auto mic = Writer::with_limit(paths.sides->first, side_stats, limits.side_seconds, sync);
    if (!mic) return std::unexpected(no_space);
    auto call = Writer::with_limit(paths.sides->second, side_stats, limits.side_seconds, sync);
    if (!call) return std::unexpected(no_space);
    sides.emplace(Sides{std::move(*mic), std::move(*call)});
  }
  return Tracks(std::move(stats), std::move(*mixed), std::move(sides), std::move(side_stats));
}

WriteOutcome Tracks::write(const MixedBlocks& blocks) {
  // Every file takes its samples first, so that the blocks of the three
  // files can be encoded side by side; then each is written, in order.
  mixed_.take(blocks.mixed);
  if (sides_) {
    sides_->mic.take(blocks.mic);
    sides_->call.take(blocks.call);
    Writer* const all[] = {&sides_->mic, &sides_->call, &mixed_};
    encode_together(all);
  }

  bool side_failed = false;
  if (sides_) {
    side_failed = !sides_->mic.commit() || !sides_->call.commit();
    // `take` raises this flag when it has to drop samples, so sides filled exactly to the limit
    // stay open until the next samples come. Checked after the commits, so the accepted whole
    // blocks have had their write before the files are finished.
    if (side_stats_->limit.load()) {
      close_sides();
      stats_->tracks_capped.store(true);
    }
  }
  // Without side files nothing has been encoded yet; `commit` then encodes the waiting blocks
  // itself.
  if (!mixed_.commit()) return WriteOutcome::mixed_failed;
  return side_failed ? WriteOutcome::side_failed : WriteOutcome::ok;
}

void Tracks::close_sides() {
  if (!sides_) return;
  (void)sides_->mic.finish();
  (void)sides_->call.finish();
  sides_.reset();
}

std::expected<void, std::string> Tracks::finish() {
  close_sides();
  return mixed_.finish();
}

}  // namespace rec
