#include "rec/rec_stats.hpp"

#include <cmath>
#include <cstdint>

namespace rec {
namespace {

constexpr std::uint64_t samples_per_sec = 16000;

// A number the pages can draw; JSON has no NaN or infinity.
app::Json finite_or_null(double v) { return std::isfinite(v) ? app::Json(v) : app::Json(nullptr); }

}  // namespace

app::Json recording_report(const Stats& stats) {
  const std::uint64_t samples = stats.samples.load();
  std::optional<std::string> note = stats.note();
  return app::Json{
      {"device", stats.device()},
      {"diskFull", stats.disk_full.load()},
      {"elapsed", finite_or_null(static_cast<double>(samples) / static_cast<double>(samples_per_sec))},
      {"limit", stats.limit.load()},
      {"limitAt", limit_at_secs},
      {"note", note ? app::Json(*note) : app::Json(nullptr)},
      {"patient", finite_or_null(static_cast<double>(stats.patient.load()))},
      {"patientQuietSecs", stats.quiet_run.load() / samples_per_sec},
      {"reconnecting", stats.reconnecting.load()},
      {"recording", true},
      {"silentSecs", stats.silent_run.load() / samples_per_sec},
      {"tracksCapped", stats.tracks_capped.load()},
      {"video", stats.video},
      {"warnAt", warn_at_secs},
      {"you", finite_or_null(static_cast<double>(stats.you.load()))},
  };
}

app::Json idle_report() { return app::Json{{"recording", false}}; }

}  // namespace rec
