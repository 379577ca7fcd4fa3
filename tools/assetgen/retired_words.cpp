#include "retired_words.hpp"

#include <nlohmann/json.hpp>

#include "page_texts.hpp"

namespace assetgen {
namespace {

using Json = nlohmann::json;

constexpr std::string_view retired_key = "_retired";

// The vocabulary's texts, without its build notes (the keys starting "_").
void vocabulary_texts(const Json& value, std::vector<PageText>& texts) {
  if (value.is_string()) {
    texts.push_back({0, value.get<std::string>()});
  } else if (value.is_array()) {
    for (const Json& item : value) vocabulary_texts(item, texts);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) vocabulary_texts(item, texts);
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> retired_words(std::string_view strings_json) {
  Json words = Json::parse(strings_json, nullptr, false);
  if (words.is_discarded() || !words.is_object()) return std::unexpected("strings.json is not a JSON object");
  std::vector<std::string> list;
  auto found = words.find(retired_key);
  if (found == words.end()) return list;
  if (!found->is_array()) return std::unexpected("strings.json: _retired must be a list of texts");
  for (const Json& word : *found) {
    if (!word.is_string() || word.get<std::string>().empty())
      return std::unexpected("strings.json: _retired must be a list of texts");
    list.push_back(word.get<std::string>());
  }
  return list;
}

std::optional<std::string> retired_word_offence(std::string_view key, std::string_view text,
                                                const std::vector<std::string>& retired) {
  std::vector<PageText> texts;
  if (key.ends_with(".html")) {
    texts = html_texts(text);
  } else if (key.ends_with(".js") || key.ends_with(".mjs")) {
    texts = script_texts(text);
  } else if (key == "/strings.json") {
    Json words = Json::parse(text, nullptr, false);
    if (words.is_object())
      for (const auto& [name, value] : words.items())
        if (!name.starts_with('_')) vocabulary_texts(value, texts);
  }
  auto found = find_retired(texts, retired);
  if (!found) return std::nullopt;
  std::string where = found->line == 0 ? "" : "line " + std::to_string(found->line) + ": ";
  return where + "the retired word \"" + found->word + "\" (listed under _retired in strings.json)";
}

}  // namespace assetgen
