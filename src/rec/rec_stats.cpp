/*
 * Builds the JSON report from the live counters, turning sample counts into seconds and values
 * JSON cannot hold into null.
 */
#include "rec/rec_stats.hpp"

#include <cmath>
#include <cstdint>

#include "rec/wav_header.hpp"

namespace rec {
namespace {

// A number the pages can draw; JSON has no NaN or infinity.
base::Json finite_or_null(double v) { return std::isfinite(v) ? base::Json(v) : base::Json(nullptr); }

}  // namespace

base::Json recording_report(const Stats& stats) {
  const std::uint64_t samples = stats.samples.load();
  // One copy serves both the test and the value below, so a note changed meanwhile cannot split
  // them.
  std::optional<std::string> note = stats.note();
  // The values are read one by one while the recording goes on, so they need not belong to the
  // same instant. At 16 kHz, 160000 samples give an elapsed of 10.
  return base::Json{
      {"device", stats.device()},
      {"diskFull", stats.disk_full.load()},
      {"elapsed", finite_or_null(static_cast<double>(samples) / static_cast<double>(sample_rate))},
      {"limit", stats.limit.load()},
      {"limitAt", limit_at_secs},
      {"note", note ? base::Json(*note) : base::Json(nullptr)},
      {"patient", finite_or_null(static_cast<double>(stats.patient.load()))},
      {"patientQuietSecs", stats.quiet_run.load() / sample_rate},
      {"reconnecting", stats.reconnecting.load()},
      {"recording", true},
      {"silentSecs", stats.silent_run.load() / sample_rate},
      {"tracksCapped", stats.tracks_capped.load()},
      {"video", stats.video},
      {"warnAt", warn_at_secs},
      {"you", finite_or_null(static_cast<double>(stats.you.load()))},
  };
}

base::Json idle_report() { return base::Json{{"recording", false}}; }

}  // namespace rec
