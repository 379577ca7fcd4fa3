#include "platform/pulse/record_stream.hpp"

namespace platform::pulse {
namespace {

// A stream given up before the server confirmed it: disconnect it as soon as
// the server does, so no source output is left behind. Needs no owner.
void on_orphan_state(pa_stream* stream, void*) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
  if (!PA_STREAM_IS_GOOD(state)) pa_stream_set_state_callback(stream, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<RecordStream> RecordStream::open(Loop& loop, const Loop::Lock& lock, pa_context* context,
                                                 const StreamRequest& request, std::unique_ptr<Listener> listener) {
  std::unique_ptr<RecordStream> self(new RecordStream(loop, std::move(listener)));
  self->stream_ = pa_stream_new(context, request.title, &request.spec, request.map ? &*request.map : nullptr);
  if (self->stream_ == nullptr) return nullptr;
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  pa_stream_set_read_callback(self->stream_, on_read, self.get());

  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &request.spec));
  // Pinned: without DONT_MOVE the server would quietly carry the stream to
  // another source (even a monitor) when this one goes away.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(self->stream_, request.source.c_str(), &attr, flags) < 0) {
    self->close(lock);
    return nullptr;
  }
  pa_stream* stream = self->stream_;
  loop.wait(
      lock,
      [stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      reply_timeout);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    self->close(lock);
    return nullptr;
  }
  return self;
}

RecordStream::~RecordStream() {
  if (stream_ == nullptr) return;
  Loop::Lock lock(loop_);
  close(lock);
}

void RecordStream::close(const Loop::Lock&) {
  if (stream_ == nullptr) return;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  switch (pa_stream_get_state(stream_)) {
    case PA_STREAM_READY:
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      break;
    case PA_STREAM_CREATING:
      pa_stream_set_state_callback(stream_, on_orphan_state, nullptr);
      break;
    default:
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      break;
  }
  pa_stream_unref(stream_);
  stream_ = nullptr;
  running_ = false;
}

void RecordStream::on_state(pa_stream* stream, void* data) {
  auto* self = static_cast<RecordStream*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) self->running_ = true;
  if (!PA_STREAM_IS_GOOD(state) && self->running_) {
    self->running_ = false;
    try {
      self->listener_->lost();
    } catch (...) {
    }
  }
  self->loop_.wake();
}

void RecordStream::on_read(pa_stream* stream, std::size_t, void* data) {
  auto* self = static_cast<RecordStream*>(data);
  const void* bytes = nullptr;
  std::size_t size = 0;
  while (pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
    // A null pointer with a size is a hole in the stream: nothing to hand on.
    if (bytes != nullptr) {
      try {
        self->listener_->data(std::span(static_cast<const std::byte*>(bytes), size));
      } catch (...) {
        // Out of memory for one block: drop it, keep the stream.
      }
    }
    pa_stream_drop(stream);
  }
}

}  // namespace platform::pulse
