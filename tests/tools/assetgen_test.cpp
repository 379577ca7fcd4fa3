// The asset generator refuses page markup that the content security policy
// would block silently, retired words on screen, settings a page would misread
// and a broken icon; it embeds whatever else is there, with the site and the
// support address of the build filled in.
#include <brotli/decode.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The generator's exit code, or -1 when the command did not exit normally, with its standard
// output and error in one text.
struct Outcome {
  int status;
  std::string output;
};

// Gives each test a fresh configuration folder and page folder that the generator accepts, so a
// test changes one thing and sees what that alone does. `temp` is declared before the paths
// because they are built from it.
class AssetGen : public ::testing::Test {
 protected:
  AssetGen() {
    fs::create_directories(config_dir / "icons");
    fs::create_directories(dist);
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/tallowmere.json", config_dir / "tallowmere.json");
    // The generator looks for icons relative to the configuration file, so the copy keeps the same
    // subfolder.
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/icons/32x32.png", config_dir / "icons/32x32.png");
    write("main.html", page("<p>main</p>"));
    write("index.html", page("<p>ves</p>"));
  }
  static std::string page(std::string_view body) {
    // Names app.js whether or not a test writes it; the generator embeds the files it finds and
    // does not need the script to exist.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script type=\"module\" src=\"app.js\"></script>"
           "</head><body>" + std::string(body) + "</body></html>\n";
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dist / name).parent_path());
    std::ofstream(dist / name, std::ios::binary) << text;
  }
  Outcome generate(std::string_view web_host = "https://h.example", std::string_view support = "help@h.example") {
    // The command goes through a shell. Single quotes keep spaces, double quotes and angle
    // brackets in the host and address intact, and turn an empty address into an argument of its
    // own, without which the options would no longer pair up. A value must not contain a single
    // quote itself. Errors go to standard error, which popen does not read, hence the redirection.
    std::string command = std::string(TEST_BINARY_DIR) + "/assetgen --config " + (config_dir / "tallowmere.json").string() +
                          " --dist " + dist.string() + " --web-host '" + std::string(web_host) + "' --support-email '" +
                          std::string(support) + "' --pubkey KEY --out " + out.string() + " 2>&1";
    Outcome run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  std::string generated() {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void copy_from_page_folder(const std::string& name) {
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "dist" / name, dist / name, fs::copy_options::overwrite_existing);
  }

  support::TempDir temp;
  fs::path config_dir = temp.path() / "config";
  fs::path dist = temp.path() / "dist";
  fs::path out = temp.path() / "embedded.cpp";
};

TEST_F(AssetGen, CleanPagesAreEmbeddedWithTheSettingsOfTheBuild) {
  write("app.js", "import './rules.mjs';\n");
  write("rules.mjs", "export const x = 1;\n");
  write("vessa/idle.svg", "<svg/>");
  Outcome run = generate();
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = generated();
  for (std::string_view key : {"\"/app.js\"", "\"/index.html\"", "\"/main.html\"", "\"/rules.mjs\"", "\"/vessa/idle.svg\""})
    EXPECT_NE(source.find(key), std::string::npos) << key;
  // The generator fills the host into the configuration text before parsing it, so the address
  // carries the value from the command line.
  EXPECT_NE(source.find("https://h.example/download/latest.json"), std::string::npos);
  // The imported module's hash comes first, then the script's.
  auto module = source.find("'sha256-", source.find("script_hashes{{"));
  auto script = source.find("'sha256-", module + 1);
  EXPECT_NE(module, std::string::npos);
  EXPECT_NE(script, std::string::npos);
  // Exactly two hashes: one for rules.mjs and one for app.js, none for the pages or the image.
  EXPECT_EQ(source.find("'sha256-", script + 1), std::string::npos);
}

TEST_F(AssetGen, MarkupThePolicyWouldBlockFailsTheBuild) {
  // The rows with capitals, an unquoted value or a space before the address are there because
  // browsers ignore case in tag and attribute names and skip leading space in an address, so such
  // markup works like the plain form.
  struct Row {
    const char* name;
    std::string body;
    std::string_view says;
  } rows[] = {
      {"inline script", "<script>alert(1)</script>", "inline script"},
      {"inline module", "<script type=\"module\">import './x.js'</script>", "inline script"},
      {"body in a src script", "<script src=\"a.js\">alert(1)</script>", "inline script body"},
      {"style element", "<style>p{}</style>", "<style> element"},
      {"style element in capitals", "<STYLE>p{}</STYLE>", "<style> element"},
      {"style attribute", "<p style=\"color:red\">x</p>", "style= attribute"},
      {"bare style attribute", "<p class=a STYLE=color:red>x</p>", "style= attribute"},
      {"event handler", "<button onclick=\"go()\">x</button>", "onclick"},
      {"javascript address", "<a href=\" javascript:go()\">x</a>", "javascript:"},
  };
  // Each row overwrites the page of the row before, so its markup is judged alone. Exit code 1 is
  // a refusal of the input; wrong options would give 2.
  for (const Row& row : rows) {
    write("main.html", page(row.body));
    Outcome run = generate();
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_NE(run.output.find("main.html"), std::string::npos) << row.name << ": " << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << row.name << ": " << run.output;
    // The generator opens its output only once the whole source has been built, so a refusal
    // leaves no file behind.
    EXPECT_FALSE(fs::exists(out)) << row.name;
  }
}

// The files as the program would serve them, read back out of the generated
// source: each row of the table names its Brotli array and its size.
std::map<std::string, std::string> embedded_files(const std::string& source) {
  std::map<std::string, std::string> files;
  // Matches a row such as {std::string_view("/app.js", 7), stored_1, 24} and captures the key, the
  // array's name and the size before compression.
  std::regex row(R"re(\{std::string_view\("([^"]+)", \d+\), (stored_\d+), (\d+)\})re");
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
    // Must stay the same text as the generator writes before an array. The brackets after the name
    // keep stored_1 from matching stored_10.
    std::string head = "constexpr std::uint8_t " + (*it)[2].str() + "[] = {";
    std::size_t from = source.find(head) + head.size();
    std::istringstream numbers(source.substr(from, source.find("};", from) - from));
    std::vector<std::uint8_t> stored;
    // Reading a number skips the spaces and line breaks before it, and ignore(1) drops the comma
    // after it; the loop ends when no number is left.
    for (int byte; numbers >> byte; numbers.ignore(1)) stored.push_back(static_cast<std::uint8_t>(byte));
    // Room for just the recorded size, so a stream that decodes to more than that fails.
    std::string file(std::stoul((*it)[3].str()), '\0');
    std::size_t size = file.size();
    EXPECT_EQ(BrotliDecoderDecompress(stored.size(), stored.data(), &size, reinterpret_cast<std::uint8_t*>(file.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    files[(*it)[1].str()] = file;
  }
  return files;
}

// Computes the hash source apart from the generator's own code. The 32 digest bytes make eleven
// groups of up to three, hence 44 characters; the zero byte EVP_EncodeBlock adds falls on the
// string's own terminator.
std::string sha256_source(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, length);
  return "'sha256-" + base64 + "'";
}

TEST_F(AssetGen, ThePagesShowTheSiteAndSupportAddressTheBuildWasConfiguredWith) {
  for (const char* name : {"site.mjs", "rules.mjs", "consent.md", "strings.json"}) copy_from_page_folder(name);
  Outcome run = generate("https://care.other.example", "help+desk@other.example");
  ASSERT_EQ(run.status, 0) << run.output;
  std::string source = generated();
  auto files = embedded_files(source);
  // The four copied files plus main.html and index.html. Checked before the lookups below, where
  // operator[] would quietly add an empty entry for a missing key.
  ASSERT_EQ(files.size(), 6u);

  const std::string& site = files["/site.mjs"];
  EXPECT_NE(site.find("export const SITE = 'https://care.other.example';"), std::string::npos) << site;
  EXPECT_NE(site.find("export const SUPPORT_EMAIL = 'help+desk@other.example';"), std::string::npos) << site;
  const std::string& consent = files["/consent.md"];
  EXPECT_NE(consent.find("The consent form is here: https://care.other.example/consent-form . You can"),
            std::string::npos);
  EXPECT_NE(consent.find("https://care.other.example/privacy"), std::string::npos);
  // No placeholder may be left over, and as the build was given another host, a tallowmere.example
  // address could only have been written out in a page file.
  for (const auto& [key, text] : files) {
    EXPECT_EQ(text.find("@TALLOWMERE_"), std::string::npos) << key;
    EXPECT_EQ(text.find("tallowmere.example"), std::string::npos) << key;
  }
  // The policy's hash is of the module as served, with the values in it.
  EXPECT_NE(source.find(sha256_source(site)), std::string::npos);
}

TEST_F(AssetGen, SettingsAPageWouldMisreadFailTheBuild) {
  copy_from_page_folder("site.mjs");
  struct Row {
    std::string_view host, support, says;
  } rows[] = {
      {"https://h.example/\"+alert(1)+\"", "help@h.example", "web host"},
      {"https://h.example", "help@h.example\"<b>", "support e-mail address"},
      {"https://h.example", "help me@h.example", "support e-mail address"},
      {"https://h.example", "", "support e-mail address is empty"},
  };
  // The generator checks both values before it opens the configuration or a page, so these
  // refusals depend on the values alone.
  for (const Row& row : rows) {
    Outcome run = generate(row.host, row.support);
    EXPECT_EQ(run.status, 1) << row.host << " " << row.support;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out));
  }
  // Has the form of a placeholder but names no known setting; the build has to stop instead of
  // passing the raw text on to a page.
  write("app.js", "const host = '@TALLOWMERE_WEB_HOTS@';\n");
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("app.js: unknown setting @TALLOWMERE_WEB_HOTS@"), std::string::npos) << run.output;
}

TEST_F(AssetGen, RetiredWordsOnScreenFailTheBuild) {
  // The vocabulary supplies the words to refuse under `_retired` and is itself checked for them,
  // yet the uses under `_note` and `_retired` are no offence.
  write("strings.json", R"({"_note": "no appointment here", "_retired": ["appointment", "ready for review"],
                            "visits": "Visits"})");
  struct Row {
    const char* what;
    std::string file, text, says;
  } rows[] = {
      {"page text", "main.html", page("<p>Your\nnext Appointment</p>"), "main.html: line 2: the retired word \"appointment\""},
      {"attribute", "index.html", page("<button title=\"New appointment\">+</button>"), "index.html: line 1"},
      {"script string", "app.js", "const a = 1;\nh('p', {}, \"Ready for review\");\n", "app.js: line 2: the retired word \"ready for review\""},
      {"template text", "views/x.js", "const n = 2;\nconst t = `${n} appointment${n > 1 ? 's' : ''}`;\n", "x.js: line 2"},
      {"text after a nested template", "rules.mjs", "export const t = (x) => `${`${x}`} appointment`;\n", "rules.mjs: line 1"},
      {"escaped line break", "app.js", "const t = 'ready for\\nreview';\n", "ready for review"},
      {"vocabulary", "strings.json", R"({"_retired": ["appointment"], "visits": ["Visits", "Appointment"]})",
       "strings.json: the retired word"},
  };
  for (const Row& row : rows) {
    write(row.file, row.text);
    Outcome run = generate();
    EXPECT_EQ(run.status, 1) << row.what << ": " << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << row.what << ": " << run.output;
    EXPECT_FALSE(fs::exists(out)) << row.what;
    // Undoes the row. The generator stops at the first offence in key order, so an app.js left
    // behind would be reported in place of a later row's rules.mjs. The pages and the vocabulary
    // are written anew because a row may have replaced and now removed them.
    fs::remove(dist / row.file);
    write("main.html", page("<p>main</p>"));
    write("index.html", page("<p>ves</p>"));
    write("strings.json", R"({"_retired": ["appointment", "ready for review"]})");
  }
}

// The counterpart of the test above: the words may stand in comments, identifiers, object keys,
// regular expressions, style sheets and the consent text. Longer words such as "appointments" and
// "reviews" pass too, since only whole words count.
TEST_F(AssetGen, RetiredWordsOffScreenPass) {
  write("strings.json", R"({"_note": "the service says appointment", "_retired": ["appointment", "ready for review"],
                            "visits": "Visits"})");
  write("main.html", page("<!-- the service calls visits appointments: <p>appointment</p> --><p>Visits</p>"));
  // The quote inside the regular expression must not be taken for the start of a string, nor the
  // two divisions for a regular expression, or the code after them would be misread.
  write("app.js",
        "// An appointment is a visit.\n/* appointment */\n"
        "const appointment = row.appointmentId, r = /appointment\"/g, half = 1 / 2, q = 3 / 4;\n"
        "const t = `${ {appointment: 1}.appointment } visits`, u = 'appointments', v = \"Ready for reviews\";\n");
  write("app.css", ".appointment { color: red }\n");
  write("consent.md", "Bring your appointment letter.\n");
  Outcome run = generate();
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(AssetGen, AVocabularyThatIsNotJsonFailsTheBuild) {
  // The comma before the closing brace is what makes this invalid JSON.
  write("strings.json", "{\"visits\": \"Visits\",}");
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("strings.json"), std::string::npos) << run.output;
}

TEST_F(AssetGen, LookalikesInTextAndCommentsPass) {
  // Holds what the refused rows hold, but where it has no effect: inside a comment, as the end of
  // a longer attribute name, as the start of a class value, and in plain text.
  write("main.html", page("<!-- <script>x</script> <style></style> --><p data-style=\"x\" class=\"onward\">style=1 "
                          "onclick=</p><a href=\"main.html\">javascript: is just a word</a>"));
  Outcome run = generate();
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(AssetGen, AWindowPageMissingFromThePageFolderFailsTheBuild) {
  // The generator embeds whatever is in the folder, so the gap shows only when it looks up each
  // configured window's page among the embedded keys, which begin with a slash.
  fs::remove(dist / "index.html");
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("/index.html"), std::string::npos) << run.output;
}

TEST_F(AssetGen, AnIconThatIsNot32PixelsSquareFailsTheBuild) {
  // Puts a larger image under the configured name, since the size is read from the picture and not
  // from its file name. Overwriting must be allowed because the fixture has already copied an icon
  // there.
  fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/icons/128x128.png", config_dir / "icons/32x32.png",
                fs::copy_options::overwrite_existing);
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("32x32"), std::string::npos) << run.output;
}

}  // namespace
