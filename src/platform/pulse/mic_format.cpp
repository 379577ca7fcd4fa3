#include "platform/pulse/mic_format.hpp"

#include "rec/mics.hpp"

namespace platform::pulse {

std::expected<MicFormat, std::string> mic_format(const pa_sample_spec& source) {
  if (pa_sample_format_valid(source.format) == 0) return std::unexpected(rec::kFormatUnsupported);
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
    return std::unexpected(rec::kFormatUnsupported);
  return format;
}

}  // namespace platform::pulse
