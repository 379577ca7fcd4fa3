/*
 * Turns PulseAudio's callback-style queries into plain return values. Each query keeps an answer
 * struct on its stack, passes its address to a callback as user data, and has Loop::complete see
 * the operation through before reading the struct. The callbacks copy the strings they keep,
 * because PulseAudio's info structs last only as long as the callback. Picking out microphones
 * works on a list already fetched and asks the server nothing.
 */
#include "platform/pulse/sources.hpp"

#include <pulse/utf8.h>

namespace platform::pulse {
namespace {

struct Listing {
  std::vector<Source> sources;
  bool failed = false;
};

// Descriptions reach the pages as JSON text; one that is not UTF-8 could
// not be shown or chosen, so it counts as unreadable.
bool readable(const char* text) { return text != nullptr && pa_utf8_valid(text) != nullptr; }

// Runs once per source with eol 0, then a last time with eol positive at the end of the list or
// negative on an error. Only the negative one sets failed, so a server without sources gives an
// empty list rather than nothing.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol < 0) listing->failed = true;
  if (eol != 0 || info == nullptr || !readable(info->description) || info->name == nullptr) return;
  listing->sources.push_back(Source{
      .name = info->name,
      .description = info->description,
      .monitor = info->monitor_of_sink != PA_INVALID_INDEX,
      .spec = info->sample_spec,
      .map = info->channel_map,
  });
}

struct ServerAnswer {
  std::optional<Defaults> defaults;
};

// A null info leaves defaults unset, so the query answers nothing; a missing default name becomes
// an empty string within a real answer.
void on_server(pa_context*, const pa_server_info* info, void* data) {
  if (info == nullptr) return;
  static_cast<ServerAnswer*>(data)->defaults = Defaults{
      .source = info->default_source_name != nullptr ? info->default_source_name : "",
      .sink = info->default_sink_name != nullptr ? info->default_sink_name : "",
  };
}

struct SinkAnswer {
  std::optional<std::string> monitor;
};

// An unknown sink comes as a call with a negative eol, which leaves the answer empty.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
  auto* answer = static_cast<SinkAnswer*>(data);
  if (!answer->monitor) answer->monitor = info->monitor_source_name;
}

}  // namespace

std::optional<std::vector<Source>> list_sources(Loop& loop, const Loop::Lock& lock, pa_context* context) {
  Listing listing;
  if (!loop.complete(lock, pa_context_get_source_info_list(context, on_source, &listing)) || listing.failed)
    return std::nullopt;
  // The move is needed: a member of a local is not moved implicitly on return, so the whole list
  // would be copied.
  return std::move(listing.sources);
}

std::optional<Defaults> server_defaults(Loop& loop, const Loop::Lock& lock, pa_context* context) {
  ServerAnswer answer;
  if (!loop.complete(lock, pa_context_get_server_info(context, on_server, &answer))) return std::nullopt;
  return answer.defaults;
}

std::optional<std::string> monitor_of(Loop& loop, const Loop::Lock& lock, pa_context* context,
                                      const std::string& sink) {
  SinkAnswer answer;
  if (!loop.complete(lock, pa_context_get_sink_info_by_name(context, sink.c_str(), on_sink, &answer)))
    return std::nullopt;
  return answer.monitor;
}

// The pointers lead into `sources`, so that vector must outlive the result and stay unchanged;
// passing a temporary would leave them dangling.
std::vector<const Source*> microphones(const std::vector<Source>& sources) {
  std::vector<const Source*> mics;
  for (const Source& source : sources)
    if (!source.monitor) mics.push_back(&source);
  return mics;
}

}  // namespace platform::pulse
