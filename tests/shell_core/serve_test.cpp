/*
 * Tests how page files are looked up, decompressed and given their headers. A small table made in
 * memory fixes the lookup rules, the content types and the security policy. The later tests use
 * the table built into the program and compare it with the page folder on disk and with the
 * build's settings. They also pin the configured windows, icon, package and updater values, so a
 * deliberate change of configuration has to be repeated here.
 */
#include "shell_core/serve.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes brotli(std::string_view text) {
  // BrotliEncoderCompress takes the buffer's capacity in `size` and leaves the compressed length
  // there, hence the resize afterwards.
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& body) { return std::string(body.begin(), body.end()); }

// A small page folder: every file's body is its own key, so an answer names
// the asset it came from.
class SmallTable : public ::testing::Test {
 protected:
  SmallTable() {
    for (std::string key : {"/app.js", "/docs/index.html", "/index.html", "/main.html", "/notes.md", "/strings.json",
                            "/nunito.woff2", "/style.css", "/vessa/idle.svg", "/rules.mjs", "/a b.html", "/blob.bin"})
      stored.push_back({key, brotli(key)});
    // Sorted before `files` is filled, so that the asset list comes out in key order, as the
    // built-in table does.
    std::ranges::sort(stored, {}, &Entry::key);
    // The third value is the length before compression, which equals the key's length because each
    // body is its own key.
    for (const Entry& e : stored) files.push_back({e.key, e.data, e.key.size()});
  }
  // The table is put together anew on each call, so a test may change `files` first and then ask.
  shell_core::Served get(std::string_view path) {
    return shell_core::serve(config::Assets{files, hashes}, csp, path);
  }

  struct Entry {
    std::string key;
    Bytes data;
  };
  std::vector<Entry> stored;
  std::vector<config::Asset> files;
  // Deliberately not in alphabetical order: the policy has to list the hashes as given.
  std::vector<std::string_view> hashes{"'sha256-R'", "'sha256-A'"};
  std::string csp = "default-src 'self'; img-src 'self' data:";
};

// A path is tried as it stands, then with ".html", then with "/index.html", and last as the index
// page. "/docs" misses twice before "/docs/index.html" is found, and "/a%20b" is decoded to "/a b"
// and found as "/a b.html".
TEST_F(SmallTable, FallsBackInTheGivenOrder) {
  struct Row {
    std::string_view path;
    std::string_view served;
  } rows[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/main.html", "/main.html"},
      {"/main", "/main.html"},             // + ".html"
      {"/main/", "/main.html"},            // one trailing "/" dropped first
      {"/docs", "/docs/index.html"},       // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/nothing.png", "/index.html"},     // a miss ends at the pop-over page
      {"/App.js", "/index.html"},          // keys are case-sensitive
      {"/MAIN", "/index.html"},
      {"/vessa/idle.svg", "/vessa/idle.svg"},
      {"/vessa%2Fidle.svg", "/vessa/idle.svg"},  // percent-decoded before lookup
      {"/a%20b.html", "/a b.html"},
      {"/a%20b", "/a b.html"},
      {"/%6Dain.html", "/main.html"},
      {"/main.html%", "/index.html"},      // a stray "%" stays literal
      {"/../index.html", "/index.html"},
      {"//main.html", "/index.html"},      // only one leading "/" is dropped
  };
  for (const Row& row : rows) {
    shell_core::Served served = get(row.path);
    // Even a miss answers 200, because the index page is served in its place.
    EXPECT_EQ(served.status, 200) << row.path;
    EXPECT_EQ(served.key, row.served) << row.path;
    // The key shows which asset was chosen, and the body shows that the same asset was
    // decompressed.
    EXPECT_EQ(text_of(served.body), row.served) << row.path;
  }
}

TEST_F(SmallTable, ContentTypesFollowTheExtension) {
  struct Row {
    std::string_view path;
    std::string_view type;
  } rows[] = {
      {"/main.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/rules.mjs", "text/javascript"},
      {"/style.css", "text/css"},
      {"/strings.json", "application/json"},
      {"/vessa/idle.svg", "image/svg+xml"},
      {"/nunito.woff2", "font/woff2"},
      {"/notes.md", "text/markdown; charset=utf-8"},
      {"/blob.bin", "application/octet-stream"},
  };
  // Markdown is the one type here that names a charset, and an unknown extension falls back to
  // plain bytes.
  for (const Row& row : rows) EXPECT_EQ(get(row.path).content_type, row.type) << row.path;
}

TEST_F(SmallTable, OnlyHtmlCarriesThePolicy) {
  // The configured policy has no script-src, so one is appended with 'self' and the hashes.
  EXPECT_EQ(get("/main.html").csp, "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-R' 'sha256-A'");
  // The policy follows the asset that is served, not the path asked for: "/nothing" has no
  // extension but ends at an HTML page.
  EXPECT_EQ(get("/nothing").csp, get("/index.html").csp);
  for (std::string_view path : {"/app.js", "/rules.mjs", "/style.css", "/strings.json", "/vessa/idle.svg"})
    EXPECT_FALSE(get(path).csp.has_value()) << path;
}

// The shell and the page tests' host send these and nothing else.
TEST_F(SmallTable, HeadersForbidSniffingAndCarryThePolicyOnPagesOnly) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  shell_core::Served page = get("/main.html");
  // Compared as a list, so the order of the headers is fixed too.
  EXPECT_EQ(shell_core::headers(page), (Headers{{"Content-Type", "text/html"},
                                         {"X-Content-Type-Options", "nosniff"},
                                         {"Content-Security-Policy", *page.csp}}));
  EXPECT_EQ(shell_core::headers(get("/app.js")),
            (Headers{{"Content-Type", "text/javascript"}, {"X-Content-Type-Options", "nosniff"}}));
}

TEST_F(SmallTable, NoIndexMeansNotFound) {
  // Takes away the last fallback, which is the one way to reach a 404 in this table.
  std::erase_if(files, [](const config::Asset& a) { return a.key == "/index.html"; });
  shell_core::Served served = get("/missing");
  EXPECT_EQ(served.status, 404);
  EXPECT_TRUE(served.body.empty());
}

// An existing script-src is extended in place and keeps its own sources, even 'none'. A 'self'
// already there is not repeated, the directive name matches in any case but keeps its spelling,
// and a trailing semicolon is dropped.
TEST(PagePolicy, ScriptDirectiveIsAddedOrExtended) {
  std::vector<std::string_view> hashes{"'sha256-X'"};
  struct Row {
    std::string_view configured;
    std::string_view expected;
  } rows[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-X'"},
      {"default-src 'self'; script-src 'none'", "default-src 'self'; script-src 'none' 'self' 'sha256-X'"},
      {"script-src 'self'; object-src 'none';", "script-src 'self' 'sha256-X'; object-src 'none'"},
      {"SCRIPT-SRC https://x", "SCRIPT-SRC https://x 'self' 'sha256-X'"},
  };
  for (const Row& row : rows) EXPECT_EQ(shell_core::page_policy(row.configured, hashes), row.expected) << row.configured;
}

// The table of this build.
TEST(EmbeddedPages, ThePagesCarryTheConfiguredPolicyAndTheScriptHashes) {
  const config::App& config = config::app();
  // 175 is the length of the expected text below up to and including frame-ancestors 'none'. The
  // script-src part is therefore not in the configuration but added when a page is served.
  ASSERT_EQ(config.csp.size(), 175u);
  // connect-src names no host: GLib resolves every *.localhost name to
  // loopback, so any host there would let a page post to local servers.
  std::string expected =
      "default-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; script-src 'self'";
  for (std::string_view hash : config.assets.script_hashes) expected += " " + std::string(hash);
  // "/" is included because it reaches the index page by fallback and must carry the same policy.
  for (std::string_view page : {"/index.html", "/main.html", "/"}) EXPECT_EQ(shell_core::serve(page).csp, expected) << page;
}

// A page file as this build serves it: the site and the support address of
// the build's settings in place of their placeholders.
std::string with_settings(std::string text) {
  // Each search starts again from the beginning until the placeholder is gone, so a setting must
  // not contain its own placeholder or the loop would not end.
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"@TALLOWMERE_WEB_HOST@", settings::web_host},
                             {"@TALLOWMERE_SUPPORT_EMAIL@", settings::support_email}})
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

TEST(EmbeddedPages, EveryFileOfThePageFolderRoundTrips) {
  fs::path dist = fs::path(TEST_SOURCE_DIR) / "dist";
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) on_disk.push_back("/" + fs::relative(entry.path(), dist).generic_string());
  // Directory iteration has no defined order. Sorting makes the lists comparable, and it also
  // requires the embedded table to be in byte order.
  std::ranges::sort(on_disk);

  std::vector<std::string> embedded;
  for (const config::Asset& asset : config::app().assets.files) embedded.emplace_back(asset.key);
  // Equality works both ways: a file missing from the table and an entry without a file both fail.
  EXPECT_EQ(embedded, on_disk);

  for (const std::string& key : on_disk) {
    // The leading "/" has to go, because joining a path with an absolute one would discard `dist`.
    // Binary mode keeps the bytes as they are.
    std::ifstream in(dist / key.substr(1), std::ios::binary);
    std::string expected(std::istreambuf_iterator<char>(in), {});
    // Fonts are binary and are compared untouched.
    if (!key.ends_with(".woff2")) expected = with_settings(expected);
    shell_core::Served served = shell_core::serve(key);
    // Rules out a fallback, which would answer with another file's key.
    EXPECT_EQ(served.key, key);
    EXPECT_EQ(text_of(served.body), expected) << key;
  }
}

TEST(EmbeddedPages, TheSiteAndSupportAddressAreTheSettingsOfTheBuild) {
  std::string site = text_of(shell_core::serve("/site.mjs").body);
  // The whole statement is searched for, quotes included, so a placeholder left in the script
  // would fail.
  EXPECT_NE(site.find("export const SITE = '" + std::string(settings::web_host) + "';"), std::string::npos) << site;
  EXPECT_NE(site.find("export const SUPPORT_EMAIL = '" + std::string(settings::support_email) + "';"),
            std::string::npos)
      << site;
  std::string consent = text_of(shell_core::serve("/consent.md").body);
  // The words around the address are part of the match, so rewording that sentence in the consent
  // text breaks this check.
  EXPECT_NE(consent.find("here: " + std::string(settings::web_host) + "/consent-form . "), std::string::npos);
}

TEST(EmbeddedPages, ScriptHashesAreSha256OfTheScripts) {
  for (std::string_view hash : config::app().assets.script_hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    // A SHA-256 digest has 32 bytes, which is 44 characters in base64. With the 8 characters of
    // the opening quote and prefix and the closing quote, that makes 53.
    EXPECT_EQ(hash.size(), 53u) << hash;
  }
}

TEST(Configuration, WindowsIconAndPackageAreBuiltIn) {
  const config::App& config = config::app();
  EXPECT_EQ(config.product_name, "Tallowmere");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.wendfieldworks.tallowmere");
  // ASSERT stops the test here, since the next lines index both windows. Their order is part of
  // what is checked.
  ASSERT_EQ(config.windows.size(), 2u);
  const config::Window& main = config.windows[0];
  const config::Window& ves = config.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "main.html");
  EXPECT_EQ(main.title, "Tallowmere");
  EXPECT_EQ(main.size.width, 980);
  EXPECT_EQ(main.size.height, 680);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 760);
  EXPECT_EQ(main.min_size->height, 520);
  EXPECT_TRUE(main.center && main.resizable && main.visible && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar);
  EXPECT_EQ(ves.label, "ves");
  EXPECT_EQ(ves.page, "index.html");
  EXPECT_EQ(ves.title, "Tallowmere");
  EXPECT_EQ(ves.size.width, 380);
  // The placement tests use 380 x 600 as their default window, so a new size here calls for new
  // numbers there.
  EXPECT_EQ(ves.size.height, 600);
  EXPECT_FALSE(ves.min_size);
  EXPECT_FALSE(ves.center || ves.resizable || ves.visible || ves.decorations);
  EXPECT_TRUE(ves.always_on_top && ves.skip_taskbar);

  EXPECT_EQ(config.icon.width, 32);
  EXPECT_EQ(config.icon.height, 32);
  // 32 x 32 pixels of four bytes each give 4096.
  ASSERT_EQ(config.icon.rgba.size(), 4096u);
  // Starts at 3 and steps by 4 to visit each pixel's alpha byte, so the icon must be fully opaque.
  for (std::size_t i = 3; i < config.icon.rgba.size(); i += 4) ASSERT_EQ(config.icon.rgba[i], 255) << i;

  EXPECT_EQ(config.package.name, "Tallowmere");
  EXPECT_EQ(config.package.version, "1.0.0");
  EXPECT_EQ(config.package.package_name, "tallowmere-desktop");
  EXPECT_EQ(config.package.authors, "");
  EXPECT_EQ(config.package.description, "");

  // Built from the same web host setting as the pages, so both change together with the build.
  EXPECT_EQ(config.updater.endpoint, std::string(settings::web_host) + "/download/latest.json");
  EXPECT_EQ(config.updater.pubkey, settings::update_pubkey);
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
}

}  // namespace
