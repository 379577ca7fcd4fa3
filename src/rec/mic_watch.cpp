/*
 * Checks the running microphone between passes and reopens one when needed. run returns early when
 * nothing is due; otherwise it lists the devices, lets choose pick one and hands a needed change
 * to reopen. What a check saw becomes the baseline for the next one.
 */
#include "rec/mic_watch.hpp"

#include "rec/choose.hpp"
#include "rec/open_mic.hpp"

namespace rec {

MicWatch::MicWatch(Start start, Mics& mics, Stats& stats, const Preferred& preferred, CaptureSender to,
                   LostFlag lost, bool tone, const Timing& timing, base::Clock& clock)
    : mics_(mics),
      stats_(stats),
      preferred_(preferred),
      to_(std::move(to)),
      lost_(std::move(lost)),
      tone_(tone),
      timing_(timing),
      clock_(clock),
      current_(std::move(start.current)),
      stream_(std::move(start.stream)),
      last_mic_(clock.now()),
      next_check_(clock.now() + timing.check_every),
      known_names_(std::move(start.known_names)),
      known_default_(std::move(start.known_default)),
      seen_preferred_(std::move(start.seen_preferred)) {}

void MicWatch::run(Mixer& mixer) {
  const auto preferred = preferred_.get();
  // Both are taken on every pass, so one request leads to one check.
  const bool recheck = stats_.take_recheck();
  const bool lost = lost_->exchange(false);
  const auto now = clock_.now();
  const bool stalled = lost || now - last_mic_ > timing_.stall_after;

  // A recheck request or a changed preference skips the wait. Returning here leaves the known
  // names and default alone, so changes are measured against the last check, not the last pass.
  if (!recheck && preferred == seen_preferred_ && now < next_check_) return;
  next_check_ = now + (stalled ? timing_.check_stalled : timing_.check_every);

  auto names = mics_.names();
  auto default_now = mics_.default_name();
  // Back to the automatic choice: the device in use gets no favour.
  const bool back_to_automatic = !preferred && seen_preferred_;
  const auto choice = choose(ChoiceInput{
      .preferred = preferred,
      .names = names,
      .known = known_names_,
      .default_now = default_now,
      .known_default = known_default_,
      .current = back_to_automatic ? std::nullopt : std::optional<std::string>(current_),
      .stalled = stalled,
  });
  // A healthy device that is chosen again is left running; a stall or a recheck reopens it even
  // under the same name.
  if (choice && (choice->name != current_ || stalled || recheck)) reopen(choice->name, choice->note, names, mixer);

  // Moved only now, since choose and reopen both read the list.
  known_names_ = std::move(names);
  known_default_ = std::move(default_now);
  seen_preferred_ = preferred;
}

void MicWatch::reopen(const std::string& name, const std::optional<std::string>& note,
                      const std::vector<std::string>& names, Mixer& mixer) {
  stats_.reconnecting.store(true);
  // The old stream is let go before another is opened. If none opens, current_ keeps its name and
  // reconnecting stays true until a later reopening succeeds.
  stream_.reset();
  auto opened = open_with_fallback(name, names, mics_, to_, lost_, tone_);
  if (!opened) return;  // still stalled: the next check comes within check_stalled

  const bool changed = opened->name != current_;
  current_ = opened->name;
  stream_ = std::move(opened->stream);
  mixer.restart_mic(opened->rate);
  // Gives the new device a full stall_after before missing blocks count as a stall.
  last_mic_ = clock_.now();
  stats_.reconnecting.store(false);
  stats_.set_device(current_);
  if (changed) stats_.set_note(note ? *note : "Using " + current_);
}

}  // namespace rec
