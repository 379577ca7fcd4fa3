#include "platform/pulse/mic_format.hpp"

#include <cstring>
#include <type_traits>

#include "rec/mics.hpp"

namespace platform::pulse {
namespace {

// A server newer than this library may report a format the enum does not
// name; reading such a value as the enum is undefined, so it is read as the
// integer it is and range-checked first.
bool known_format(const pa_sample_spec& spec) {
  std::underlying_type_t<pa_sample_format_t> raw;
  static_assert(sizeof raw == sizeof spec.format);
  std::memcpy(&raw, &spec.format, sizeof raw);
  return raw >= 0 && raw < PA_SAMPLE_MAX;
}

}  // namespace

std::expected<MicFormat, std::string> mic_format(const pa_sample_spec& source) {
  if (!known_format(source)) return std::unexpected(rec::format_unsupported);
  MicFormat format;
  format.spec = source;
  switch (source.format) {
    case PA_SAMPLE_FLOAT32NE:
      format.input.format = rec::SampleFormat::F32;
      break;
    case PA_SAMPLE_S16NE:
      format.input.format = rec::SampleFormat::S16;
      break;
    default:
      format.spec.format = PA_SAMPLE_FLOAT32NE;
      format.input.format = rec::SampleFormat::F32;
      break;
  }
  format.input.rate = source.rate;
  format.input.channels = source.channels;
  if (!rec::check_format(format.input) || !pa_sample_spec_valid(&format.spec))
    return std::unexpected(rec::format_unsupported);
  return format;
}

}  // namespace platform::pulse
