// The asset generator refuses page markup that the content security policy
// would block silently, and a broken icon; it embeds whatever else is there.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built assetgen executable as a separate process and judges it by its exit status, its
// printed messages and the C++ source it writes. Before each test the fixture lays out a valid set
// of inputs in a temporary folder: settings, an icon and two pages. A test then adds or spoils
// files, calls generate(), and checks the returned Outcome and, after a success, the text from
// generated(). Changes must come before generate(), which reads whatever is on disk at that
// moment.
struct Outcome {
  int status;
  std::string output;
};

class AssetGen : public ::testing::Test {
 protected:
  AssetGen() {
    fs::create_directories(config_dir / "icons");
    fs::create_directories(dist);
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/tallowmere.json", config_dir / "tallowmere.json");
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/icons/32x32.png", config_dir / "icons/32x32.png");
    write("main.html", page("<p>main</p>"));
    write("index.html", page("<p>ves</p>"));
  }
  // Every page carries the same external script tag with an empty body, which the generator must
  // accept, so a refusal can only come from the body passed in.
  static std::string page(std::string_view body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script type=\"module\" src=\"app.js\"></script>"
           "</head><body>" + std::string(body) + "</body></html>\n";
  }
  // Creates the parent folders for names such as vessa/idle.svg and replaces an existing file,
  // which lets a test swap out the constructor's main.html. The temporary stream closes at the end
  // of the statement, so the text is on disk before the generator runs.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dist / name).parent_path());
    std::ofstream(dist / name, std::ios::binary) << text;
  }
  Outcome generate() {
    std::string command = std::string(TEST_BINARY_DIR) + "/assetgen --config " + (config_dir / "tallowmere.json").string() +
                          " --dist " + dist.string() + " --web-host https://h.example --pubkey KEY --out " +
                          out.string() + " 2>&1";
    Outcome run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    // Output is read to its end first, because pclose waits for the command, which could otherwise
    // still be writing to the pipe.
    int status = pclose(pipe);
    // Exit codes run from 0 to 255, so -1 for an abnormal end cannot pass for the 1 that the
    // refusal tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  std::string generated() {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay the first member: the three paths below are initialised from it, in order of
  // declaration.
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
  EXPECT_NE(source.find("https://h.example/download/latest.json"), std::string::npos);
  // The imported module's hash comes first, then the script's.
  auto module = source.find("'sha256-", source.find("script_hashes{{"));
  // Starting one past the first hash finds the second, and the last search must find no third:
  // app.js gets one hash although both pages load it.
  auto script = source.find("'sha256-", module + 1);
  EXPECT_NE(module, std::string::npos);
  EXPECT_NE(script, std::string::npos);
  EXPECT_EQ(source.find("'sha256-", script + 1), std::string::npos);
}

TEST_F(AssetGen, MarkupThePolicyWouldBlockFailsTheBuild) {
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
  for (const Row& row : rows) {
    write("main.html", page(row.body));
    Outcome run = generate();
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_NE(run.output.find("main.html"), std::string::npos) << row.name << ": " << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << row.name << ": " << run.output;
    // No row may leave a file behind, since all rows share one output path.
    EXPECT_FALSE(fs::exists(out)) << row.name;
  }
}

TEST_F(AssetGen, LookalikesInTextAndCommentsPass) {
  // Each part defeats a plain text search: data-style ends in a forbidden name, "onward" is a
  // value starting with "on", and the rest is comment or text.
  write("main.html", page("<!-- <script>x</script> <style></style> --><p data-style=\"x\" class=\"onward\">style=1 "
                          "onclick=</p><a href=\"main.html\">javascript: is just a word</a>"));
  Outcome run = generate();
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(AssetGen, AWindowPageMissingFromThePageFolderFailsTheBuild) {
  fs::remove(dist / "index.html");
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("/index.html"), std::string::npos) << run.output;
}

TEST_F(AssetGen, AnIconThatIsNot32PixelsSquareFailsTheBuild) {
  // Only the content changes, not the file name; overwriting must be allowed because the
  // constructor already put an icon there.
  fs::copy_file(fs::path(TEST_SOURCE_DIR) / "config/icons/128x128.png", config_dir / "icons/32x32.png",
                fs::copy_options::overwrite_existing);
  Outcome run = generate();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("32x32"), std::string::npos) << run.output;
}

}  // namespace
