/*
 * Takes the updater through check, install and restart, with a fake fetcher for the network and
 * signatures made with minisign. The check turns a manifest into desk.updater.pending and an
 * `update` event. The install starts from that pending release, downloads and verifies the
 * package, replaces the executable and calls the restart hook. source() is made anew for each call
 * from the fixture's fields, so a test changes the key, the size cap or the served bytes and
 * simply calls again. What counts afterwards is the answer, the file on disk, the list of restarts
 * and the is_updating flag.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "main/commands/bodies.hpp"
#include "main/update/update.hpp"
#include "store/files.hpp"
#include "support/fake_app.hpp"
#include "support/fake_fetcher.hpp"
#include "support/minisign_tool.hpp"
#include "support/placed_desk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

const std::string manifest_url = "https://updates.test/download/latest.json";
const std::string package_url = "https://updates.test/download/tallowmere-1.1.0-linux-x86_64";
const std::string old_program = "#!/bin/sh\necho old\n";
const std::string new_program = "#!/bin/sh\necho new\n";

// The platform is the key under "packages", so a manifest for another platform has no entry that
// this client looks up.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& platform = "linux-x86_64") {
  return Json{{"version", version}, {"packages", {{platform, {{"url", url}, {"signature", signature}}}}}}.dump();
}

// Sets up a release 1.1.0 that is correctly signed and served to a client at 1.0.0. The public key
// in the client's config is left to UpdateWithKey, so that a test on this class can choose a bad
// one.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(executable.parent_path());
    support::write_text(executable, old_program);
    // The replacement has to keep this mode, or the new version could not be started.
    fs::permissions(executable, fs::perms(0755));
    key = support::minisign_key(temp.path(), "release");
    support::write_text(package_file, new_program);
    // Comes after the key and the package file, since signing reads both.
    signature = signed_as("tallowmere 1.1.0 linux-x86_64");
    fetcher->serve_text(manifest_url, manifest("1.1.0", package_url, signature));
    fetcher->serve_text(package_url, new_program);
  }
  // Tests spawn installs on the runtime, and these use the fixture, so they must end before its
  // members go.
  ~Update() override { app.runtime().wait_idle(); }

  // The package signed with the release key under `trusted_comment`.
  std::string signed_as(const std::string& trusted_comment) {
    return support::minisign_sign(key, package_file, trusted_comment);
  }
  // Reads `public_key` and `max_package` at the time of the call, so a test may change them
  // between a check and an install.
  app::update::Config config() {
    return {manifest_url, public_key, "1.0.0", executable, "linux-x86_64", max_package};
  }
  app::UpdaterSource source() {
    return app::UpdaterSource{
        .build = [this] { return app::update::Updater::build(config(), fetcher); },
        .restart = [this](const fs::path& exe) {
          restarts.push_back(exe);
          // Sampled inside the hook, because the flag is cleared again by the time install()
          // returns to the test.
          updating_at_restart = desk.updater.is_updating.load();
          return std::string("no restart in tests");
        },
    };
  }
  void check() { app::check_update(app, source()); }
  // Runs on the calling thread and returns when the install is over. A test that has to act in the
  // middle spawns it on the runtime.
  base::Answer install() { return app::install_update(desk, source()); }

  // A visit sealed and waiting for upload, owned by `owner`.
  void add_waiting_visit(std::optional<std::string> owner) {
    auto visit = desk.local_store.new_visit();
    ASSERT_TRUE(visit);
    store::Meta meta = store::default_meta();
    meta.owner = std::move(owner);
    ASSERT_TRUE(visit->save(meta));
    // Saved meta and a visit.sealed file together make a visit that waits. The content is not real
    // audio: these tests do not upload it.
    support::write_text(visit->dir() / store::files::visit_sealed, "sealed audio");
  }
  void expect_unchanged() {
    EXPECT_EQ(support::read_text(executable), old_program);
    std::size_t files = 0;
    // The folder held only the executable, so a count of 1 shows that a refused package left no
    // second file next to it.
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(executable.parent_path())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
  }

  support::TempDir temp;
  fake::App app;
  app::Desk& desk = support::place_desk(app, temp.path() / "data" / "visits");
  fs::path executable = temp.path() / "bin" / "tallowmere";
  fs::path package_file = temp.path() / "package";
  support::MinisignKey key;
  std::string public_key = "";
  std::string signature;
  // The updater's real cap, until a test lowers it.
  std::size_t max_package = app::update::max_package_bytes;
  std::shared_ptr<fake::Fetcher> fetcher = std::make_shared<fake::Fetcher>();
  std::vector<fs::path> restarts;
  bool updating_at_restart = false;
};

class UpdateWithKey : public Update {
 protected:
  void SetUp() override {
    // First, because it makes the key pair that the next line copies from.
    Update::SetUp();
    public_key = key.public_base64;
  }
  void find_release() {
    check();
    // Ends this helper only, not the test that called it; the failure is still recorded.
    ASSERT_TRUE(desk.updater.pending.get().has_value());
  }
};

TEST_F(UpdateWithKey, TheCheckKeepsANewerReleaseAndTellsThePages) {
  check();
  // `pending` carries the manifest's three values unchanged, and the install later works from them
  // without reading the manifest again.
  auto pending = desk.updater.pending.get();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "1.1.0");
  EXPECT_EQ(pending->url, package_url);
  EXPECT_EQ(pending->signature, signature);
  EXPECT_EQ(app.events(), (std::vector<fake::Event>{{"update", Json("1.1.0")}}));
  EXPECT_EQ(fetcher->requests(package_url), 0) << "the check downloads no package";
}

TEST_F(UpdateWithKey, TheCheckFindsNothingInAnyOtherManifest) {
  // Each manifest body, or none for a failed request.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"the same version", manifest("1.0.0", package_url, "sig")},
      {"an older version", manifest("0.9.0", package_url, "sig")},
      {"no version", R"({"packages":{}})"},
      {"a package over http", manifest("1.1.0", "http://updates.test/p", "sig")},
      {"no package for this platform", manifest("1.1.0", package_url, "sig", "linux-riscv64")},
      {"no signature", manifest("1.1.0", package_url, "")},
      {"not JSON", "<html>"},
      {"no connection", std::nullopt},
  };
  for (const auto& [what, body] : cases) {
    if (body) {
      fetcher->serve_text(manifest_url, *body);
    } else {
      // Stands for a request that failed, as opposed to one that brought a bad body.
      fetcher->serve(manifest_url, std::unexpected(std::string("offline")));
    }
    check();
    EXPECT_FALSE(desk.updater.pending.get().has_value()) << what;
  }
  EXPECT_TRUE(app.events().empty());
  // With nothing pending the answer is "no_update", not the error for a failed install.
  EXPECT_EQ(install(), base::Answer(std::unexpected("no_update")));
}

// The pages show the version as it stands: the check offers only a version
// the release key signed for this platform, and only one that is a version.
TEST_F(UpdateWithKey, TheCheckOffersNothingItsSignatureDoesNotName) {
  support::MinisignKey other = support::minisign_key(temp.path(), "other");
  std::string edited = signature;
  // Both texts have 16 characters. The case that uses this also offers 1.1.1, so manifest and
  // comment agree, and only the global signature, which covers the comment, gives the edit away.
  edited.replace(edited.find("tallowmere 1.1.0"), 16, "tallowmere 1.1.1");
  // Six characters and 59 more make 65, one over the longest version the check accepts; the next
  // test uses 64.
  const std::string too_long = "1.1.0-" + std::string(59, 'a');
  struct Case {
    const char* what;
    std::string version;    // as the manifest offers it
    std::string signature;  // of the package, as the manifest carries it
  };
  const std::vector<Case> cases{
      {"no minisign text", "1.1.0", "sig"},
      {"another key's signature", "1.1.0", support::minisign_sign(other, package_file, "tallowmere 1.1.0 linux-x86_64")},
      {"a wrong key id", "1.1.0", support::minisign_edit_line(signature, 1, [](auto& raw) { raw[9] ^= 0x40; })},
      {"an edited trusted comment", "1.1.1", edited},
      {"a changed global signature", "1.1.0", support::minisign_edit_line(signature, 3, [](auto& raw) { raw[0] ^= 1; })},
      {"an old release offered as 9.9.9", "9.9.9", signed_as("tallowmere 0.9.0 linux-x86_64")},
      {"another platform's build", "1.1.0", signed_as("tallowmere 1.1.0 linux-aarch64")},
      {"minisign's own comment", "1.1.0", signed_as("timestamp:1700000000\tfile:tallowmere")},
      // Signed with the release key all the same: the version alone is refused.
      {"a sentence after a plus", "9.9.9+ URGENT: call", signed_as("tallowmere 9.9.9+ URGENT: call linux-x86_64")},
      {"a version of 65 characters", too_long, signed_as("tallowmere " + too_long + " linux-x86_64")},
  };
  for (const Case& c : cases) {
    // Served again for each case, as both the version and the signature change.
    fetcher->serve_text(manifest_url, manifest(c.version, package_url, c.signature));
    check();
    EXPECT_FALSE(desk.updater.pending.get().has_value()) << c.what;
  }
  EXPECT_TRUE(app.events().empty());
  // The trusted comment can be judged without the package, so refusing these takes no download.
  EXPECT_EQ(fetcher->requests(package_url), 0);
}

TEST_F(UpdateWithKey, TheCheckOffersAnyVersionItsSignatureNames) {
  // Six characters and 58 more make 64, the longest that is still offered.
  const std::string longest = "1.1.0-" + std::string(58, 'a');
  for (const std::string& version : {std::string("1.1.0+build.7"), longest}) {
    std::string sig = signed_as("tallowmere " + version + " linux-x86_64");
    fetcher->serve_text(manifest_url, manifest(version, package_url, sig));
    check();
    auto pending = desk.updater.pending.get();
    ASSERT_TRUE(pending) << version;
    EXPECT_EQ(pending->version, version);
    // Events pile up over the loop, so only the newest one belongs to this version.
    EXPECT_EQ(app.events().back(), (fake::Event{"update", Json(version)}));
  }
}

TEST_F(Update, AnEmptyOrMalformedKeyTurnsUpdatesOff) {
  for (const std::string& bad : {std::string(), std::string("bm90IGEga2V5")}) {
    public_key = bad;
    check();
  }
  // A key that does not parse stops the check before any request, so not even the manifest is
  // fetched.
  EXPECT_EQ(fetcher->requests(manifest_url), 0);
  EXPECT_FALSE(desk.updater.pending.get().has_value());
  EXPECT_TRUE(app.events().empty());
}

TEST_F(UpdateWithKey, AGoodPackageReplacesTheExecutableAndRestarts) {
  find_release();
  auto answer = install();
  EXPECT_EQ(support::read_text(executable), new_program);
  // Masked to the permission bits before comparing: the new file must have taken over 0755.
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, fs::perms(0755));
  ASSERT_EQ(restarts, std::vector<fs::path>{executable});
  EXPECT_TRUE(updating_at_restart) << "is_updating stays set on the way to the restart";
  // Our restart stand-in returns, as a failed exec would: the new version
  // is in place all the same, and the answer says so.
  EXPECT_EQ(answer, base::Answer(std::unexpected(app::update_installed)));
  EXPECT_FALSE(desk.updater.is_updating.load());
}

TEST_F(UpdateWithKey, ABusyClientDownloadsNothing) {
  find_release();
  // Each entry is one reason to be busy. The last three differ only in the owner: a waiting visit
  // holds the update back whoever it belongs to, and also when it has no owner.
  const std::vector<std::pair<const char*, std::function<void()>>> busy{
      {"recording", [&] { support::start_live(desk, desk.local_store.dir / "live"); }},
      {"starting", [&] { desk.is_starting = true; }},
      {"a visit of this clinician waits", [&] { add_waiting_visit("me"); }},
      {"a visit of another account waits", [&] { add_waiting_visit("someone-else"); }},
      {"a visit of nobody waits", [&] { add_waiting_visit(std::nullopt); }},
  };
  for (const auto& [what, make_busy] : busy) {
    // Clears what the previous case set up, so that each reason is shown to be enough on its own.
    desk.live.take();
    desk.is_starting = false;
    for (const store::Unsent& visit : desk.local_store.all()) visit.remove();
    make_busy();
    EXPECT_FALSE(app::is_idle(desk)) << what;
    EXPECT_EQ(install(), base::Answer(std::unexpected(app::update_busy))) << what;
    EXPECT_FALSE(desk.updater.is_updating.load());
  }
  // The idle check comes before the download, so being busy costs no traffic.
  EXPECT_EQ(fetcher->requests(package_url), 0);
  expect_unchanged();
}

TEST_F(UpdateWithKey, AnUnreadableVisitDoesNotBlockTheUpdate) {
  find_release();
  auto visit = desk.local_store.new_visit();
  ASSERT_TRUE(visit);
  support::write_text(visit->dir() / store::files::visit_sealed, "sealed audio");
  // This meta cannot be opened, unlike the one that visit->save() writes for a waiting visit. If
  // such a folder counted as waiting, the client could never update while it stayed there.
  support::write_text(visit->dir() / store::files::visit_meta, "not sealed");
  EXPECT_TRUE(app::is_idle(desk));
  install();
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateWithKey, TwoInstallsAtOnceDownloadOnce) {
  find_release();
  // From here on a fetch waits inside the fake until release(), which keeps the first install in
  // its download.
  fetcher->hold();
  auto first = app.runtime().spawn([&] { return install(); });
  // Without this wait the second call might run first and do the download itself.
  fetcher->await_waiting(1);
  // A null answer, not an error: the install already under way does the work.
  EXPECT_EQ(install(), base::Answer(Json(nullptr))) << "the second call answers at once";
  fetcher->release();
  first.wait();
  EXPECT_EQ(fetcher->requests(package_url), 1);
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateWithKey, AFailedDownloadCanBeTriedAgain) {
  find_release();
  // Replaces the good package served so far under the same URL.
  fetcher->serve(package_url, std::unexpected(std::string("connection reset")));
  EXPECT_EQ(install(), base::Answer(std::unexpected(app::update_failed)));
  EXPECT_FALSE(desk.updater.is_updating.load());
  expect_unchanged();
  EXPECT_TRUE(restarts.empty());

  fetcher->serve_text(package_url, new_program);
  // No new check is made: the failed install left `pending` in place, and that is what makes a
  // second try possible.
  install();
  EXPECT_EQ(fetcher->requests(package_url), 2);
  EXPECT_EQ(support::read_text(executable), new_program);
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateWithKey, ABusyClientAfterTheReplacementIsToldTheUpdateIsInstalled) {
  const std::vector<std::pair<const char*, std::function<void()>>> busy{
      {"a visit comes to wait", [&] { add_waiting_visit("me"); }},
      {"a recording slipped in", [&] { support::start_live(desk, desk.local_store.dir / "live"); }},
  };
  for (const auto& [what, make_busy] : busy) {
    desk.live.take();
    for (const store::Unsent& visit : desk.local_store.all()) visit.remove();
    // The previous case has already installed the new version, so without this the last check
    // would pass even if nothing had been replaced.
    support::write_text(executable, old_program);
    find_release();
    fetcher->hold();
    auto installing = app.runtime().spawn([&] { return install(); });
    // The client was idle when the install began and is now held in the download. Becoming busy at
    // this point tests the second look, the one before the restart.
    fetcher->await_waiting(1);
    make_busy();
    fetcher->release();
    EXPECT_EQ(installing.wait(), base::Answer(std::unexpected(app::update_installed))) << what;
    // A restart would end the recording that has begun in the meantime, so the new file only waits
    // on disk.
    EXPECT_TRUE(restarts.empty()) << what;
    EXPECT_FALSE(desk.updater.is_updating.load()) << what;
    EXPECT_EQ(support::read_text(executable), new_program) << what << ": installed; it runs at the next start";
  }
}

// The manifest is not signed; the trusted comment is. A package must be
// the release the manifest names, for this platform, and newer than this one.
TEST_F(UpdateWithKey, ASignedPackageInstallsOnlyAsTheReleaseItsSignatureNames) {
  struct Case {
    const char* what;
    std::string version;  // as the manifest offers it
    std::string comment;  // as the release was signed
  };
  // The first case: a genuine 0.9.0 package is offered as 9.9.9 to get past the test for a newer
  // version. The comment says 0.9.0, so the two do not match. The third and fourth match their
  // manifest but are not newer than 1.0.0.
  const Case cases[] = {
      {"an old release offered as 9.9.9", "9.9.9", "tallowmere 0.9.0 linux-x86_64"},
      {"another platform's build", "1.1.0", "tallowmere 1.1.0 linux-aarch64"},
      {"the running release offered again", "1.0.0", "tallowmere 1.0.0 linux-x86_64"},
      {"an older release signed as itself", "0.9.0", "tallowmere 0.9.0 linux-x86_64"},
      {"a comment naming more", "1.1.0", "tallowmere 1.1.0 linux-x86_64 beta"},
      {"a comment of another product", "1.1.0", "tallowmore 1.1.0 linux-x86_64"},
      {"minisign's own comment", "1.1.0", "timestamp:1700000000\tfile:tallowmere"},
  };
  for (const Case& c : cases) {
    std::string sig = signed_as(c.comment);
    // Makes sure that the refusal below comes from what the comment says and not from a broken
    // signature.
    ASSERT_TRUE(support::minisign_verifies(key, package_file, sig)) << c.what << ": the signature itself is good";
    fetcher->serve_text(manifest_url, manifest(c.version, package_url, sig));
    check();
    // What the check would not offer, a stale offer kept from before might.
    desk.updater.pending.set(app::PendingUpdate{c.version, package_url, sig});
    EXPECT_EQ(install(), base::Answer(std::unexpected(app::update_failed))) << c.what;
    // Checked in each round: a later refusal could not show which case had touched the disk.
    expect_unchanged();
    EXPECT_FALSE(desk.updater.is_updating.load()) << c.what;
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateWithKey, NothingChangesOnDiskUnlessEverySignatureCheckPasses) {
  support::MinisignKey other = support::minisign_key(temp.path(), "other");
  std::string flipped = new_program;
  // Index 12 is the "h" of "echo", which becomes "i": one bit differs and the length stays the
  // same.
  flipped[12] ^= 0x01;
  std::string by_other = support::minisign_sign(other, package_file, "tallowmere 1.1.0 linux-x86_64");
  std::string edited = signature;
  edited.replace(edited.find("tallowmere 1.1.0"), 16, "tallowmere 1.1.1");
  // raw[9] is the last byte of the key id. The signature bytes are untouched, so the id itself
  // must be compared with the key's.
  std::string wrong_id = support::minisign_edit_line(signature, 1, [](auto& raw) { raw[9] ^= 0x40; });

  const std::vector<std::tuple<const char*, std::string, std::string>> cases{
      {"one flipped byte", flipped, signature},
      {"another key", new_program, by_other},
      {"a wrong key id", new_program, wrong_id},
      {"an edited trusted comment", new_program, edited},
      {"a truncated package", new_program.substr(0, 10), signature},
  };
  for (const auto& [what, package, sig] : cases) {
    fetcher->serve_text(package_url, package);
    // Set directly, because the check would turn away some of these signatures before the install
    // ever saw them.
    desk.updater.pending.set(app::PendingUpdate{"1.1.0", package_url, sig});
    EXPECT_EQ(install(), base::Answer(std::unexpected(app::update_failed))) << what;
    expect_unchanged();
    EXPECT_FALSE(desk.updater.is_updating.load()) << what;
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateWithKey, APackageOverTheCapIsRefused) {
  find_release();
  // The package has 19 bytes and the cap becomes 18. Lowering it after the check is enough, since
  // the install builds its own config.
  max_package = new_program.size() - 1;
  EXPECT_EQ(install(), base::Answer(std::unexpected(app::update_failed)));
  expect_unchanged();
}

TEST_F(UpdateWithKey, TheCommandRefusesWithoutAPendingUpdate) {
  app::Args args{Json::object()};
  app::Call call{app, &desk, args};
  // The page's command gives the same answer as install_update() does when nothing is pending.
  EXPECT_EQ(app::cmd::install_update(call), base::Answer(std::unexpected("no_update")));
}

}  // namespace
