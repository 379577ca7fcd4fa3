// The body of one service request, and the methods the client uses.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace api {

using Bytes = std::vector<std::uint8_t>;

enum class Method { Get, Post, Patch };

struct Body {
  struct None {};
  // Sent as compact JSON, object keys in ascending byte order.
  struct Json {
    nlohmann::json value;
  };
  // The mixed recording, as application/octet-stream.
  struct Bytes {
    api::Bytes bytes;
  };
  // The two side tracks of a video visit: the part "mic", then "call".
  struct Multipart {
    api::Bytes mic;
    api::Bytes call;
  };

  std::variant<None, Json, Bytes, Multipart> kind;

  static Body none() { return {None{}}; }
  static Body json(nlohmann::json value) { return {Json{std::move(value)}}; }
  static Body bytes(api::Bytes bytes) { return {Bytes{std::move(bytes)}}; }
  static Body multipart(api::Bytes mic, api::Bytes call) { return {Multipart{std::move(mic), std::move(call)}}; }

  // The audio upload alone may take long: it gets the long time-out.
  bool is_upload() const { return std::holds_alternative<Bytes>(kind) || std::holds_alternative<Multipart>(kind); }
};

}  // namespace api
