// The body of one service request, and the methods the client uses.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace api {

using Bytes = std::vector<std::uint8_t>;
// Audio the body reads in place: a recording is never copied to be sent,
// however often it is tried again.
using ByteView = std::span<const std::uint8_t>;

enum class Method { Get, Post, Patch };

// A body of audio views bytes its caller owns, which must outlive every
// request made with it. Copying a body copies only the views.
struct Body {
  struct None {};
  // Sent as compact JSON, object keys in ascending byte order.
  struct Json {
    nlohmann::json value;
  };
  // The mixed recording, as application/octet-stream.
  struct Bytes {
    ByteView bytes;
  };
  // The two side tracks of a video visit: the part "mic", then "call".
  struct Multipart {
    ByteView mic;
    ByteView call;
  };

  std::variant<None, Json, Bytes, Multipart> kind;

  static Body none() { return {None{}}; }
  static Body json(nlohmann::json value) { return {Json{std::move(value)}}; }
  static Body bytes(ByteView bytes) { return {Bytes{bytes}}; }
  static Body multipart(ByteView mic, ByteView call) { return {Multipart{mic, call}}; }

  // The audio upload alone may take long: it gets the long time-out.
  bool is_upload() const { return std::holds_alternative<Bytes>(kind) || std::holds_alternative<Multipart>(kind); }
};

}  // namespace api
