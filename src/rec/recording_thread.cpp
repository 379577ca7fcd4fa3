/*
 * Opens what a recording needs, reports the result, then loops until it has to end. Each pass
 * drains captured blocks into the mixer, writes the mix to the tracks and, unless it is the last,
 * lets MicWatch check the device. start hands its results over in a Running, whose microphone
 * stream moves on to MicWatch.
 */
#include "rec/recording_thread.hpp"

#include "rec/choose.hpp"
#include "rec/mic_watch.hpp"
#include "rec/mixer.hpp"
#include "rec/open_mic.hpp"
#include "rec/wav_header.hpp"

namespace rec {
namespace {

// Everything the start opened, handed to the loop.
struct Running {
  Tracks tracks;
  CaptureReceiver blocks;
  CaptureSender keep_open;  // the thread's own sender: the channel never reads as closed
  LostFlag lost;
  OpenedNamed mic;
  std::optional<std::string> note;
  std::vector<std::string> names;
  std::optional<std::string> default_name;
  std::optional<std::string> seen_preferred;
  Stream system;
};

std::expected<Running, std::string> start(ThreadArgs& a) {
  auto tracks = Tracks::open(a.paths, a.stats, a.tuning.limits, a.tuning.sync);
  if (!tracks) return std::unexpected(tracks.error());

  auto [sender, receiver] = channel<Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);

  auto names = a.mics->names();
  auto default_name = a.mics->default_name();
  std::optional<std::string> seen_preferred;
  // The preference is noted and used under one lock, so MicWatch later compares against exactly
  // the value this choice was made from.
  const auto choice = a.preferred->with([&](const std::optional<std::string>& preferred) {
    seen_preferred = preferred;
    // names and known are the same list and nothing is open yet, so no device is presented as new
    // or current.
    return choose(ChoiceInput{.preferred = preferred,
                              .names = names,
                              .known = names,
                              .default_now = default_name,
                              .known_default = default_name,
                              .current = std::nullopt});
  });
  if (!choice) return std::unexpected(no_microphone);

  auto mic = open_with_fallback(choice->name, names, *a.mics, sender, lost, a.tone);
  if (!mic) return std::unexpected(mic.error());
  a.stats->set_device(mic->name);
  a.stats->set_note(choice->note);

  Stream system;
  if (a.video) {
    auto opened = a.mics->open_system(sender);
    if (!opened) return std::unexpected(screen_permission);  // the microphone closes with `mic`
    system = std::move(*opened);
  }
  return Running{std::move(*tracks), std::move(receiver), std::move(sender), std::move(lost),
                 std::move(*mic),    choice->note,        std::move(names),  std::move(default_name),
                 seen_preferred,     std::move(system)};
}

// A closed channel counts as a stop too, so the loop also ends when nobody is left to ask.
bool stop_asked(Receiver<StopMessage>& stop) { return stop.try_receive().has_value() || stop.disconnected(); }

}  // namespace

std::expected<void, std::string> recording_thread(ThreadArgs a) {
  auto started = start(a);
  if (!started) {
    a.started.send(std::unexpected(started.error()));
    return std::unexpected(started.error());
  }
  // Recording::start is blocked on this report, so it has to go out before the loop.
  a.started.send({});
  Running& r = *started;
  base::Clock& clock = *a.tuning.clock;
  const Timing& timing = a.tuning.timing;

  // Without video no computer audio is opened, but the call resampler still needs a rate above 0.
  Mixer mixer(a.stats, r.mic.rate, a.video ? call_capture_rate : sample_rate);
  MicWatch watch(MicWatch::Start{r.mic.name, std::move(r.mic.stream), r.names, r.default_name, r.seen_preferred},
                 *a.mics, *a.stats, *a.preferred, r.keep_open, r.lost, a.tone, timing, clock);
  MixedBlocks out;

  for (;;) {
    // Read before the drain: a stop that arrives during it is met on the next pass, whose drain
    // ends at the current time instead of waiting.
    const bool stopping = stop_asked(*a.stop);
    // After a stop, everything already delivered is still written.
    for (const Block& block : r.blocks.drain_at(stopping ? clock.now() : clock.now() + timing.pass, clock)) {
      if (block.side == Side::Mic) watch.heard_mic();
      mixer.take(block.side, block.samples);
    }

    out.clear();
    mixer.mix(out);
    const WriteOutcome wrote = r.tracks.write(out);
    if (wrote != WriteOutcome::ok) {
      // Leaving the loop still finishes the files, so the thread can return success after a failed
      // write; this flag is what tells.
      a.stats->disk_full.store(true);
      break;
    }
    // Checked after the write, so the last blocks reach the tracks and no microphone is reopened
    // on the way out.
    if (stopping || a.stats->limit.load()) break;
    watch.run(mixer);
  }

  watch.close();
  auto finished = r.tracks.finish();
  r.system.reset();
  if (!finished) return std::unexpected(save_failed);
  return {};
}

}  // namespace rec
