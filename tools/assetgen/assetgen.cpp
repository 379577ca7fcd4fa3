// Build-time generator of the built-in configuration and the embedded pages.
//
//   assetgen --config config/tallowmere.json --dist dist --web-host URL
//            --support-email ADDRESS --pubkey KEY --out embedded_assets.cpp
//
// Every file of the page folder is compressed as one Brotli stream (22-bit
// window), decompressed again and compared before it is written out, so a
// broken stream fails the build rather than a window. HTML pages are checked
// for inline script and style, which the pages' policy would block silently.
// The pages' text files get the site and support address of the build written
// over their placeholders, and none may show a word the vocabulary retired.
// The first PNG icon is decoded to RGBA here, so the program carries pixels
// and no PNG decoder.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "html_check.hpp"
#include "page_settings.hpp"
#include "retired_words.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = std::expected<T, std::string>;

namespace {

constexpr int brotli_window_bits = 22;
constexpr int brotli_quality = BROTLI_MAX_QUALITY;
constexpr int icon_side = 32;

struct Options {
  fs::path config;
  fs::path dist;
  std::string web_host;
  std::string support_email;
  std::string pubkey;
  fs::path out;
};

struct Stored {
  std::string key;
  Bytes compressed;
  std::size_t size = 0;
};

Result<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Result<Bytes> compress(const Bytes& data) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(brotli_quality, brotli_window_bits, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                             out.data()))
    return std::unexpected("Brotli compression failed");
  out.resize(size);
  return out;
}

// The generated program decodes each stream in one pass into a buffer of the
// recorded size; the same call here proves that works for every file.
bool round_trips(const Bytes& compressed, const Bytes& original) {
  Bytes back(original.size());
  std::size_t size = back.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == original.size() && back == original;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string script_hash(const Bytes& data) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, length) + "'";
}

Result<Bytes> decode_icon(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return std::unexpected("cannot decode the icon " + path.string() + ": " + image.message);
  if (image.width != icon_side || image.height != icon_side) {
    png_image_free(&image);
    return std::unexpected("the window icon " + path.string() + " must be 32x32");
  }
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return std::unexpected("cannot decode the icon " + path.string() + ": " + image.message);
  return pixels;
}

// Files a page reads as text; only these carry settings and screen words.
bool is_text(std::string_view key) {
  for (std::string_view extension : {".html", ".js", ".mjs", ".css", ".json", ".md", ".svg", ".txt"})
    if (key.ends_with(extension)) return true;
  return false;
}

std::string_view as_text(const Bytes& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

// What the build refuses in a page file, before anything is filled in.
std::optional<std::string> page_offence(const std::string& key, const Bytes& data,
                                        const std::vector<std::string>& retired) {
  if (key.ends_with(".html"))
    if (auto found = assetgen::check_html(as_text(data))) return found;
  return assetgen::retired_word_offence(key, as_text(data), retired);
}

Result<std::vector<std::string>> retired_words(const std::map<std::string, fs::path>& files) {
  auto vocabulary = files.find("/strings.json");
  if (vocabulary == files.end()) return std::vector<std::string>{};
  auto data = read_file(vocabulary->second);
  if (!data) return std::unexpected(data.error());
  return assetgen::retired_words(as_text(*data));
}

// The page folder's files, keyed "/" + their path, in byte order.
Result<std::vector<Stored>> embed_pages(const fs::path& dist, const assetgen::PageSettings& settings,
                                        std::vector<std::string>& hashes) {
  std::map<std::string, fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.emplace("/" + fs::relative(it->path(), dist).generic_string(), it->path());
  }
  if (ec) return std::unexpected("cannot list the page folder " + dist.string() + ": " + ec.message());

  auto retired = retired_words(files);
  if (!retired) return std::unexpected(retired.error());

  std::vector<Stored> stored;
  std::vector<std::string> modules, scripts;
  for (const auto& [key, path] : files) {
    auto data = read_file(path);
    if (!data) return std::unexpected(data.error());
    if (auto found = page_offence(key, *data, *retired)) return std::unexpected(path.string() + ": " + *found);
    if (is_text(key)) {
      auto filled = assetgen::fill_page_settings(as_text(*data), settings);
      if (!filled) return std::unexpected(path.string() + ": " + filled.error());
      data->assign(filled->begin(), filled->end());
    }
    // Hashed as served: after the settings are filled in.
    if (key.ends_with(".mjs")) modules.push_back(script_hash(*data));
    if (key.ends_with(".js")) scripts.push_back(script_hash(*data));
    auto compressed = compress(*data);
    if (!compressed) return std::unexpected(key + ": " + compressed.error());
    if (!round_trips(*compressed, *data)) return std::unexpected(key + ": the Brotli stream does not decode to the file");
    stored.push_back({key, std::move(*compressed), data->size()});
  }
  // Imported modules first, then the scripts that import them.
  hashes = modules;
  hashes.insert(hashes.end(), scripts.begin(), scripts.end());
  return stored;
}

std::string substitute(std::string text, const Options& options) {
  auto replace = [&](std::string_view name, const std::string& value) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  };
  replace("${webHost}", options.web_host);
  replace("${updatePubkey}", options.pubkey);
  return text;
}

// A C++ string literal; octal escapes keep any byte unambiguous.
std::string literal(std::string_view text) {
  std::ostringstream out;
  out << "std::string_view(\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out << buffer;
    }
  }
  out << "\", " << text.size() << ")";
  return out.str();
}

std::string byte_array(const std::string& name, const Bytes& bytes) {
  std::ostringstream out;
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<int>(bytes[i]) << ',';
  }
  out << "\n};\n";
  return out.str();
}

std::string flag(const Json& window, const char* key) { return window.value(key, false) ? "true" : "false"; }

Result<std::string> window_entry(const Json& w) {
  std::ostringstream out;
  out << "    {" << literal(w.at("label").get<std::string>()) << ", " << literal(w.at("page").get<std::string>())
      << ", " << literal(w.at("title").get<std::string>()) << ", {" << w.at("width").get<int>() << ", "
      << w.at("height").get<int>() << "}, ";
  if (w.contains("minWidth"))
    out << "config::WindowSize{" << w.at("minWidth").get<int>() << ", " << w.at("minHeight").get<int>() << "}";
  else
    out << "std::nullopt";
  out << ", " << flag(w, "center") << ", " << flag(w, "resizable") << ", " << flag(w, "visible") << ", "
      << flag(w, "decorations") << ", " << flag(w, "alwaysOnTop") << ", " << flag(w, "skipTaskbar") << "},\n";
  return out.str();
}

Result<std::string> generate(const Options& options) {
  // Checked first: the configuration takes the web host too.
  assetgen::PageSettings settings{options.web_host, options.support_email};
  if (auto checked = assetgen::check_page_settings(settings); !checked) return std::unexpected(checked.error());
  auto config_bytes = read_file(options.config);
  if (!config_bytes) return std::unexpected(config_bytes.error());
  Json config = Json::parse(substitute(std::string(config_bytes->begin(), config_bytes->end()), options));
  fs::path config_dir = options.config.parent_path();

  std::vector<std::string> hashes;
  auto pages = embed_pages(options.dist, settings, hashes);
  if (!pages) return std::unexpected(pages.error());
  for (const Json& w : config.at("windows")) {
    std::string key = "/" + w.at("page").get<std::string>();
    if (std::ranges::none_of(*pages, [&](const Stored& s) { return s.key == key; }))
      return std::unexpected("window " + w.at("label").get<std::string>() + ": page " + key + " is not in the page folder");
  }
  auto icon = decode_icon(config_dir / config.at("package").at("icons").at(0).get<std::string>());
  if (!icon) return std::unexpected(icon.error());

  std::ostringstream out;
  out << "// Generated by tools/assetgen from config/tallowmere.json and dist/. Do not edit.\n"
         "#include \"app_config.hpp\"\n\n#include <array>\n#include <string_view>\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < pages->size(); ++i) out << byte_array("stored_" + std::to_string(i), (*pages)[i].compressed);
  out << byte_array("icon_rgba", *icon);

  out << "\nconstexpr std::array<config::Asset, " << pages->size() << "> files{{\n";
  for (std::size_t i = 0; i < pages->size(); ++i)
    out << "    {" << literal((*pages)[i].key) << ", stored_" << i << ", " << (*pages)[i].size << "},\n";
  out << "}};\n\nconstexpr std::array<std::string_view, " << hashes.size() << "> script_hashes{{\n";
  for (const auto& h : hashes) out << "    " << literal(h) << ",\n";
  out << "}};\n\nconst std::array<config::Window, " << config.at("windows").size() << "> windows{{\n";
  for (const Json& w : config.at("windows")) {
    auto entry = window_entry(w);
    if (!entry) return std::unexpected(entry.error());
    out << *entry;
  }
  const Json& access = config.at("access");
  out << "}};\n\nconstexpr std::array<std::string_view, " << access.at("windows").size() << "> access_windows{{\n";
  for (const Json& label : access.at("windows")) out << "    " << literal(label.get<std::string>()) << ",\n";

  const Json& identity = config.at("identity");
  const Json& package = config.at("package");
  const Json& updater = config.at("updater");
  auto text = [](const Json& j, const char* key) { return literal(j.at(key).get<std::string>()); };
  out << "}};\n\nconst config::App the_app{\n"
      << "    .product_name = " << text(identity, "productName") << ",\n"
      << "    .version = " << text(identity, "version") << ",\n"
      << "    .identifier = " << text(identity, "identifier") << ",\n"
      << "    .windows = windows,\n"
      << "    .csp = " << text(config.at("security"), "csp") << ",\n"
      << "    .updater = {" << text(updater, "endpoint") << ", " << text(updater, "pubkey") << ", "
      << text(updater, "windowsInstallMode") << "},\n"
      << "    .package = {" << text(package, "name") << ", " << text(identity, "version") << ", "
      << text(package, "authors") << ", " << text(package, "description") << ", " << text(package, "packageName")
      << "},\n"
      << "    .icon = {" << icon_side << ", " << icon_side << ", icon_rgba},\n"
      << "    .access = {access_windows, " << text(access, "origin") << "},\n"
      << "    .assets = {files, script_hashes},\n"
      << "};\n\n}  // namespace\n\nconst config::App& config::app() { return the_app; }\n";
  return out.str();
}

Result<Options> parse_args(int argc, char** argv) {
  Options options;
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) return std::unexpected("every option takes one value");
  for (const char* required : {"--config", "--dist", "--web-host", "--support-email", "--pubkey", "--out"})
    if (!values.contains(required)) return std::unexpected(std::string("missing ") + required);
  options.config = values["--config"];
  options.dist = values["--dist"];
  options.web_host = values["--web-host"];
  options.support_email = values["--support-email"];
  options.pubkey = values["--pubkey"];
  options.out = values["--out"];
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "assetgen: %s\n", options.error().c_str());
    return 2;
  }
  Result<std::string> source;
  try {
    source = generate(*options);
  } catch (const std::exception& e) {
    source = std::unexpected(std::string("bad configuration: ") + e.what());
  }
  if (!source) {
    std::fprintf(stderr, "assetgen: %s\n", source.error().c_str());
    return 1;
  }
  // Written beside and renamed, so an interrupted build never leaves half a file.
  fs::path partial = options->out;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "assetgen: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(partial, options->out, ec);
  if (ec) {
    std::fprintf(stderr, "assetgen: cannot write %s: %s\n", options->out.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
