/*
 * Answers a request path with an embedded page, its headers and its policy. The path goes through
 * one trailing-slash trim, percent decoding and a key lookup with fallbacks; the asset found then
 * gives the content type, the policy for HTML and the decompressed body. The lookup is a binary
 * search, so the asset list must be sorted by key. Nothing here keeps state between calls, and the
 * returned answer owns its strings and bytes.
 */
#include "shell_core/serve.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell_core {
namespace {

constexpr std::string_view fallback_page = "index.html";

// Content types by extension. The font and the Markdown template get their
// own types rather than none, so nothing ever sniffs them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> content_types{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".md", "text/markdown; charset=utf-8"},
}};
constexpr std::string_view unknown_type = "application/octet-stream";

// Gives 0 to 15, or -1 for a character that is no hex digit, which callers test before combining
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" among the last two characters is copied as it
    // is. For "%2F" the digits 2 and 15 give 2 * 16 + 15 = 47, a "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The lower bound is the first key not less than the wanted one, so it still has to be compared
// for equality. The pointer refers into `assets` and lives only as long as its file list.
const config::Asset* find(const config::Assets& assets, std::string_view key) {
  auto it = std::ranges::lower_bound(assets.files, key, {}, &config::Asset::key);
  return it != assets.files.end() && it->key == key ? &*it : nullptr;
}

// "/guide/" becomes "guide" and is tried as "/guide", "/guide.html" and "/guide/index.html"; "/"
// becomes empty and so asks for "/index.html". The slash is trimmed before decoding, so an encoded
// one at the end is not trimmed.
const config::Asset* resolve(const config::Assets& assets, std::string_view raw_path) {
  std::string_view trimmed = raw_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = fallback_page;
  else if (path.starts_with('/'))
    path.erase(0, 1);
  for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
    if (const config::Asset* asset = find(assets, candidate)) return asset;
  // Null only when the fallback page itself is not embedded, which the caller turns into a 404.
  return find(assets, "/" + std::string(fallback_page));
}

std::string_view content_type(std::string_view key) {
  for (const auto& [extension, type] : content_types)
    if (key.ends_with(extension)) return type;
  return unknown_type;
}

// The buffer is allocated at the asset's recorded decoded size. `size` goes in as that capacity
// and comes back as the number of bytes written, to which the result is cut.
std::vector<std::uint8_t> decompress(const config::Asset& asset) {
  std::vector<std::uint8_t> out(asset.size);
  std::size_t size = out.size();
  // The build decoded every stream the same way, so this cannot fail on data of this build.
  if (BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size, out.data()) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    size = 0;
  out.resize(size);
  return out;
}

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The whole name up to the first space must match, so "script-src-elem" is not taken for it. Only
// the directive's side is lowered, as the literal is lower case already.
bool is_script_src(std::string_view directive) {
  std::string_view name = directive.substr(0, directive.find(' '));
  return std::ranges::equal(name, std::string_view("script-src"),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

// Splits the policy at ";", extends its first script-src directive and joins the parts again.
// "default-src 'none';; Script-Src x" with one hash h gives "default-src 'none'; Script-Src x
// 'self' h": empty parts vanish and the other directives keep their order and text.
std::string page_policy(std::string_view configured_csp, std::span<const std::string_view> script_hashes) {
  std::vector<std::string> directives;
  for (std::size_t start = 0; start <= configured_csp.size();) {
    std::size_t end = configured_csp.find(';', start);
    if (end == std::string_view::npos) end = configured_csp.size();
    if (auto directive = trim(configured_csp.substr(start, end - start)); !directive.empty())
      directives.emplace_back(directive);
    // When no ";" is left, `end` is the size, so this steps past it and ends the loop.
    start = end + 1;
  }
  auto script = std::ranges::find_if(directives, [](const std::string& d) { return is_script_src(d); });
  // Inserting may move the vector's storage, so the iterator is taken anew from insert's result.
  if (script == directives.end()) script = directives.insert(directives.end(), "script-src");
  if (script->find(" 'self'") == std::string::npos) *script += " 'self'";
  for (std::string_view hash : script_hashes) *script += " " + std::string(hash);

  std::string policy;
  for (const std::string& directive : directives) policy += (policy.empty() ? "" : "; ") + directive;
  return policy;
}

Served serve(const config::Assets& assets, std::string_view configured_csp, std::string_view path) {
  const config::Asset* asset = resolve(assets, path);
  if (asset == nullptr) return Served{.status = 404, .content_type = std::string(unknown_type)};
  Served served{.key = std::string(asset->key), .content_type = std::string(content_type(asset->key))};
  // An empty configured policy means no policy header at all, rather than one holding only
  // script-src.
  if (asset->key.ends_with(".html") && !configured_csp.empty())
    served.csp = page_policy(configured_csp, assets.script_hashes);
  served.body = decompress(*asset);
  return served;
}

std::vector<std::pair<std::string, std::string>> headers(const Served& served) {
  std::vector<std::pair<std::string, std::string>> out{
      {"Content-Type", served.content_type},
      {"X-Content-Type-Options", "nosniff"},
  };
  if (served.csp) out.emplace_back("Content-Security-Policy", *served.csp);
  return out;
}

Served serve(std::string_view path) {
  const config::App& app = config::app();
  return serve(app.assets, app.csp, path);
}

}  // namespace shell_core
