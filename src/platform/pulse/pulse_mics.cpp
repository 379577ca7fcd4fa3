#include "platform/pulse/pulse_mics.hpp"

#include <algorithm>

#include "platform/pulse/loop.hpp"
#include "platform/pulse/mic_format.hpp"
#include "platform/pulse/record_stream.hpp"
#include "platform/pulse/sources.hpp"
#include "platform/pulse/system_mics.hpp"
#include "rec/mic_input.hpp"
#include "rec/mixer.hpp"

namespace platform {

std::unique_ptr<rec::Mics> system_mics() { return std::make_unique<pulse::PulseMics>(); }

namespace pulse {
namespace {

constexpr rec::InputFormat call_format{rec::call_capture_rate, 1, rec::SampleFormat::F32};

class MicListener final : public Listener {
 public:
  MicListener(rec::InputFormat format, rec::CaptureSender to, rec::LostFlag lost)
      : callbacks_(format, std::move(to), std::move(lost)) {}
  void data(std::span<const std::byte> bytes) override { callbacks_.on_data(bytes); }
  void lost() override { callbacks_.on_error(); }

 private:
  rec::MicCallbacks callbacks_;
};

class CallListener final : public Listener {
 public:
  explicit CallListener(rec::CaptureSender to) : to_(std::move(to)) {}
  // A failed send means the recording has ended; the block is dropped.
  void data(std::span<const std::byte> bytes) override {
    to_.send(rec::Block{rec::Side::Call, rec::to_mono(bytes, call_format)});
  }
  // The computer's audio is never reopened during a recording: a lost
  // monitor shows only as a patient side that stays quiet.
  void lost() override {}

 private:
  rec::CaptureSender to_;
};

const Source* find_microphone(const std::vector<Source>& sources, const std::string& name) {
  for (const Source* source : microphones(sources))
    if (source->description == name) return source;
  return nullptr;
}

// The source's own channel layout, so the server does not remix channels
// before the callback takes their mean.
std::optional<pa_channel_map> own_map(const Source& source, const pa_sample_spec& spec) {
  if (pa_channel_map_valid(&source.map) == 0 || pa_channel_map_compatible(&source.map, &spec) == 0)
    return std::nullopt;
  return source.map;
}

}  // namespace

std::vector<std::string> PulseMics::names() {
  Loop& loop = Loop::shared();
  Loop::Lock lock(loop);
  const auto context = loop.context(lock);
  if (!context) return {};
  auto sources = list_sources(loop, lock, context.get());
  if (!sources) return {};
  std::vector<std::string> names;
  for (const Source* source : microphones(*sources)) names.push_back(source->description);
  return names;
}

std::optional<std::string> PulseMics::default_name() {
  Loop& loop = Loop::shared();
  Loop::Lock lock(loop);
  const auto context = loop.context(lock);
  if (!context) return std::nullopt;
  auto defaults = server_defaults(loop, lock, context.get());
  if (!defaults || defaults->source.empty()) return std::nullopt;
  auto sources = list_sources(loop, lock, context.get());
  if (!sources) return std::nullopt;
  auto found = std::find_if(sources->begin(), sources->end(),
                            [&](const Source& source) { return source.name == defaults->source; });
  if (found == sources->end() || found->monitor) return std::nullopt;
  return found->description;
}

std::expected<rec::OpenedMic, std::string> PulseMics::open(const std::string& name, rec::CaptureSender to,
                                                           rec::LostFlag lost, bool tone) {
  (void)tone;  // only the simulated microphone plays a tone
  Loop& loop = Loop::shared();
  Loop::Lock lock(loop);
  const auto context = loop.context(lock);
  if (!context) return std::unexpected(rec::no_microphone);
  auto sources = list_sources(loop, lock, context.get());
  if (!sources) return std::unexpected(rec::no_microphone);
  const Source* source = find_microphone(*sources, name);
  if (source == nullptr) return std::unexpected(rec::no_microphone);
  auto format = mic_format(source->spec);
  if (!format) return std::unexpected(format.error());

  auto stream = RecordStream::open(
      loop, lock, context.get(),
      StreamRequest{.title = "Microphone", .source = source->name, .spec = format->spec,
                    .map = own_map(*source, format->spec)},
      std::make_unique<MicListener>(format->input, std::move(to), std::move(lost)));
  if (!stream) return std::unexpected(rec::mic_not_allowed);
  return rec::OpenedMic{std::move(stream), format->input.rate};
}

std::expected<rec::Stream, std::string> PulseMics::open_system(rec::CaptureSender to) {
  // Deliberately absent: a screen-recording permission (the sound server
  // lets any of the user's clients record a monitor, so there is nothing to
  // ask for), and leaving the app's own sounds out of the capture (the core
  // never plays a sound, so the monitor holds none of ours).
  Loop& loop = Loop::shared();
  Loop::Lock lock(loop);
  const auto context = loop.context(lock);
  if (!context) return std::unexpected(rec::screen_permission);
  auto defaults = server_defaults(loop, lock, context.get());
  if (!defaults || defaults->sink.empty()) return std::unexpected(rec::screen_permission);
  auto monitor = monitor_of(loop, lock, context.get(), defaults->sink);
  if (!monitor) return std::unexpected(rec::screen_permission);

  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rec::call_capture_rate, 1};
  auto stream = RecordStream::open(loop, lock, context.get(),
                                   StreamRequest{.title = "Computer audio", .source = *monitor, .spec = spec, .map = std::nullopt},
                                   std::make_unique<CallListener>(std::move(to)));
  if (!stream) return std::unexpected(rec::screen_permission);
  return rec::Stream(std::move(stream));
}

}  // namespace pulse
}  // namespace platform
