/*
 * Turns a visit record into JSON text and back. Writing joins the fields in a fixed key order,
 * with strings escaped by the JSON library. Reading feeds the text through an event handler that
 * fills a Meta as it goes and ends the parse at the first event it refuses. The handler knows
 * where it is from the nesting depth and the index of the latest top-level key, and its result is
 * used only after the whole parse has succeeded.
 */
#include "store/meta.hpp"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

namespace store {
namespace {

using Json = nlohmann::json;

// A name's position here is its field number in the reader. The two constants below and the cases
// of text_field depend on it, so a change of order must be made in all three.
constexpr std::array<std::string_view, 8> field_names = {
    "patient_id", "patient_name", "appointment_id", "consent", "consent_at", "mode", "template_id", "owner",
};
constexpr int consent_field = 3;
constexpr int consent_at_field = 4;

std::string json_string(const std::string& s) {
  // Replacing bad UTF-8 keeps writing a record from ever failing.
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const std::optional<std::string>& s) { return s ? json_string(*s) : "null"; }

// Gives nullptr for 3 and 4, which are not optional strings. string() handles consent before
// asking here, so a text value for consent_at ends up refused.
std::optional<std::string>* text_field(Meta& m, int field) {
  switch (field) {
    case 0: return &m.patient_id;
    case 1: return &m.patient_name;
    case 2: return &m.appointment_id;
    case 5: return &m.mode;
    case 6: return &m.template_id;
    case 7: return &m.owner;
    default: return nullptr;
  }
}

// Reads the record as a stream of parse events, so that a repeated key is
// seen (a tree would silently keep one of them) and unknown values of any
// shape are skipped without being built.
class MetaReader : public nlohmann::json_sax<Json> {
 public:
  std::optional<Meta> result() const {
    // A record without consent is refused even when its JSON is well formed; any other missing key
    // just leaves its field empty.
    if (!complete_ || !seen_[consent_field]) return std::nullopt;
    return meta_;
  }

  // Null leaves an optional field empty, just as a missing key does. consent is not optional, so
  // null is refused there.
  bool null() override { return scalar([&](int f) { return f != consent_field; }); }
  bool boolean(bool) override { return scalar([](int) { return false; }); }
  // The parser reports whole numbers without a minus sign through number_unsigned, so a value such
  // as -5 arrives here and is refused.
  bool number_integer(number_integer_t v) override {
    return scalar([&](int f) {
      if (f != consent_at_field || v < 0) return false;
      meta_.consent_at = static_cast<std::uint64_t>(v);
      return true;
    });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([&](int f) {
      if (f != consent_at_field) return false;
      meta_.consent_at = v;
      return true;
    });
  }
  bool number_float(number_float_t, const string_t&) override { return scalar([](int) { return false; }); }
  bool string(string_t& v) override {
    return scalar([&](int f) {
      if (f == consent_field) {
        meta_.consent = v;
        return true;
      }
      if (auto* field = text_field(meta_, f)) {
        *field = v;
        return true;
      }
      return false;
    });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open_container(true); }
  bool start_array(std::size_t) override { return open_container(false); }
  bool end_object() override { return close_container(); }
  bool end_array() override { return close_container(); }

  bool key(string_t& k) override {
    // Keys of nested objects must not touch current_ or seen_: in {"x":{"consent":1}} the inner
    // consent comes at depth 2, so it is neither type-checked nor counted as the record's consent.
    if (depth_ != 1) return true;
    current_ = -1;
    for (int f = 0; f < static_cast<int>(field_names.size()); ++f) {
      if (k != field_names[f]) continue;
      if (seen_[f]) return false;
      seen_[f] = true;
      current_ = f;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value directly under the top object: known keys check their type;
  // unknown keys and anything nested deeper are skipped.
  template <class Accept>
  bool scalar(Accept&& accept) {
    if (depth_ == 0) return false;  // the record must be an object
    if (depth_ > 1 || current_ < 0) return true;
    return accept(current_);
  }

  bool open_container(bool is_object) {
    if (depth_ == 0 && !is_object) return false;
    if (depth_ == 1 && current_ >= 0) return false;  // no known key holds a container
    ++depth_;
    return true;
  }

  bool close_container() {
    if (--depth_ == 0) complete_ = true;
    return true;
  }

  Meta meta_;
  std::array<bool, field_names.size()> seen_{};
  int depth_ = 0;
  // Index into field_names of the latest top-level key, or -1 when that key is unknown and its
  // value is to be skipped.
  int current_ = -1;
  bool complete_ = false;
};

}  // namespace

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Meta default_meta(std::uint64_t now) {
  Meta m;
  m.consent = "verbal";
  m.consent_at = now;
  return m;
}

std::string meta_json(const Meta& m) {
  std::string out = "{";
  out += "\"patient_id\":" + json_text(m.patient_id);
  out += ",\"patient_name\":" + json_text(m.patient_name);
  out += ",\"appointment_id\":" + json_text(m.appointment_id);
  out += ",\"consent\":" + json_string(m.consent);
  out += ",\"consent_at\":" + (m.consent_at ? std::to_string(*m.consent_at) : std::string("null"));
  out += ",\"mode\":" + json_text(m.mode);
  out += ",\"template_id\":" + json_text(m.template_id);
  out += ",\"owner\":" + json_text(m.owner);
  out += "}";
  return out;
}

std::optional<Meta> parse_meta(std::string_view text) {
  MetaReader reader;
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
  return reader.result();
}

}  // namespace store
