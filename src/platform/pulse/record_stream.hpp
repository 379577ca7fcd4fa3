// One record stream on the shared loop, as a capture guard: its callbacks
// hand every fragment to a listener until the guard is destroyed.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/pulse/loop.hpp"
#include "rec/capture.hpp"

namespace platform::pulse {

// Runs on the loop's thread with the loop locked: it must only hand data
// on, never wait or take the loop's lock.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void data(std::span<const std::byte> bytes) = 0;
  // The stream died under a running capture: its source went away, or the
  // server did.
  virtual void lost() = 0;
};

// The server hands audio over in fragments of about 50 ms: two for every
// pass of the recording thread (100 ms), so each pass has fresh samples and
// a fresh level, while the loop's thread wakes 20 times a second per stream
// instead of the 50 that 20 ms fragments cost during a whole visit.
inline constexpr pa_usec_t fragment = 50 * PA_USEC_PER_MSEC;

struct StreamRequest {
  const char* title;   // what the server shows for the stream
  std::string source;  // the server's name of the source
  pa_sample_spec spec{};
  std::optional<pa_channel_map> map;
};

class RecordStream final : public rec::StreamGuard {
 public:
  // With the loop locked: connects the stream and waits until it runs.
  // Nothing when the server refuses it or does not start it in time. The
  // stream is pinned to its source: when the source goes away the server
  // ends the stream instead of moving it elsewhere, and the listener hears
  // lost().
  static std::unique_ptr<RecordStream> open(Loop& loop, const Loop::Lock& lock, pa_context* context,
                                            const StreamRequest& request, std::unique_ptr<Listener> listener);

  // Stops the stream; no callback runs once this returns.
  ~RecordStream() override;

  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

 private:
  RecordStream(Loop& loop, std::unique_ptr<Listener> listener) : loop_(loop), listener_(std::move(listener)) {}
  void close(const Loop::Lock&);

  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t, void* self);

  Loop& loop_;
  std::unique_ptr<Listener> listener_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;  // reached READY: a later failure is a loss
};

}  // namespace platform::pulse
