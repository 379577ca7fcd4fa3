// A recording cut off by SIGKILL, with the store key and the session in a
// real Secret Service (gnome-keyring): the process that recorded made the
// key at its start; the next start finds it there, recovers the visit, and
// the background sender uploads it to the stand-in.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "main/desk/sending.hpp"
#include "main/setup.hpp"
#include "platform/secret_keychain.hpp"
#include "road/audio_check.hpp"
#include "road/road_app.hpp"
#include "support/fake_clock.hpp"

// Plays both lives of one application: a child process that records until it is killed, and a
// second start in the test process over the same data folder. The parent puts a session in the
// keychain, then spawns its own binary filtered down to the child test, passing folder and URL
// through the environment. The child writes a marker file once recording has begun, which tells
// the parent when to count down to the kill. Only the folder and the keychain carry anything over
// to the next start, which must recover the visit, upload it and empty its store.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

constexpr const char* child_dir = "ROAD_KEYRING_DIR";
constexpr const char* child_url = "ROAD_KEYRING_URL";
constexpr const char* started_marker = "started";

// The test application, but with the system keychain in place of the fake.
class KeyringApp final : public base::Handle {
 public:
  explicit KeyringApp(base::Clock& clock) : inner_(clock) {}
  void emit(std::string_view event, const base::Json& payload) override { inner_.emit(event, payload); }
  base::Runtime& runtime() override { return inner_.runtime(); }
  base::Keychain& keychain() override { return keychain_; }
  base::Clipboard* clipboard() override { return inner_.clipboard(); }
  base::Opener* opener() override { return inner_.opener(); }
  base::Windows& windows() override { return inner_.windows(); }
  void post(std::function<void()> fn) override { inner_.post(std::move(fn)); }
  void exit(int code) override { inner_.exit(code); }
  std::vector<fake::Event> events() const { return inner_.events(); }
  operator app::Core&() { return core_; }
  app::Desk* desk() { return core_.desk(); }

 private:
  // Order matters: core_ is built from *this, so it comes last, after the keychain and inner app
  // that the overrides hand out, and is destroyed before them.
  platform::SecretKeychain keychain_;
  fake::App inner_;
  app::Core core_{*this};
};

// The caller picks the kick: the child passes one that does nothing, the next start passes the
// real one.
app::Startup startup(const fs::path& data, const std::string& url, std::function<void(app::Desk&, base::Emitter&, base::Runtime&)> kick) {
  return app::Startup{
      .data_dir = [data]() -> std::expected<fs::path, std::string> { return data; },
      .service_url = url,
      .system_mics = [] {
        return std::unique_ptr<rec::Mics>(std::make_unique<rec::SimulatedMics>(std::vector<std::string>{"Desk Mic"}));
      },
      .tray = [](base::Handle&) -> std::expected<void, std::string> { return {}; },
      .kick = std::move(kick),
      .check_disk_encryption = [](base::Handle&) {},
      .check_update = [](base::Handle&) {},
  };
}

// These entries outlive the process, so they are cleared before and after the test. Removal
// results are dropped because an entry may not exist yet.
void forget_everything(base::Keychain& keychain) {
  (void)keychain.remove("tallowmere.vault", "key");
  (void)keychain.remove(road::session_service, "token");
  (void)keychain.remove(road::session_service, "user");
}

// Run by the test below in a process of its own, which it then kills.
TEST(KeyringChild, RecordsUntilKilled) {
  const char* dir = std::getenv(child_dir);
  if (dir == nullptr) GTEST_SKIP() << "only run by KilledWithTheKeyring.IsRecoveredAtTheNextStart";
  fake::Clock clock{true};
  KeyringApp app(clock);
  ASSERT_TRUE(app::setup(app, startup(dir, std::getenv(child_url), [](app::Desk&, base::Emitter&, base::Runtime&) {})));
  ASSERT_FALSE(app.desk()->local_store.locked);

  std::promise<base::Answer> answer;
  app::dispatch(app, "start_recording", {{"video", false}, {"consent", "verbal"}},
                [&](base::Answer a) { answer.set_value(std::move(a)); });
  // Waits for the command's answer, where JSON null means success. The marker below must come
  // after it, or the parent could kill a child that is not recording yet.
  ASSERT_EQ(answer.get_future().get(), base::Json(nullptr));
  road::write_file(fs::path(dir) / started_marker, {});
  // Longer than the parent's 15 s wait plus 2 s of recording, yet bounded, so a child whose parent
  // died still ends.
  std::this_thread::sleep_for(60s);
  ADD_FAILURE() << "the child was not killed";
}

class KilledWithTheKeyring : public support::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-services.sh --keyring";
    forget_everything(keychain);
  }
  void TearDown() override { forget_everything(keychain); }

  platform::SecretKeychain keychain;
};

TEST_F(KilledWithTheKeyring, IsRecoveredAtTheNextStart) {
  support::TempDir data;
  std::string token = server().service().session_for(standin::demo_email).value();
  ASSERT_TRUE(keychain.set(road::session_service, "token", token));
  ASSERT_TRUE(keychain.set(road::session_service, "user", server().service().user_of(token).value()));

  // Both strings must live until posix_spawn returns, because the environment list holds pointers
  // into them.
  std::string dir_env = std::string(child_dir) + "=" + data.path().string();
  std::string url_env = std::string(child_url) + "=" + url();
  std::vector<char*> env;
  // The child inherits the whole environment, including the session bus address it needs to reach
  // the same keyring.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(dir_env.data());
  env.push_back(url_env.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=KeyringChild.RecordsUntilKilled";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
  // Kept in a variable and asserted only after the kill and waitpid, so a child that never started
  // is still ended and reaped.
  bool started = road::eventually([&] { return fs::exists(data.path() / started_marker); }, 15s);
  if (started) std::this_thread::sleep_for(2s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started) << "the child never started recording";
  // SetUp removed any earlier key, so one found here was made by the child.
  ASSERT_TRUE(keychain.get("tallowmere.vault", "key")) << "the first start kept no store key";

  fake::Clock clock{true};
  KeyringApp next(clock);
  ASSERT_TRUE(app::setup(next, startup(data.path(), url(), app::visit::kick)));
  EXPECT_TRUE(next.desk()->was_recovered);
  ASSERT_TRUE(road::eventually([&] { return fake::has_event(next.events(), "sent"); }));
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  auto samples = road::sox_decode(up[0].body);
  ASSERT_TRUE(samples);
  // More than one second at 16 kHz, out of the roughly two recorded before the kill; the rest is
  // leeway for audio not yet on disk.
  EXPECT_GT(samples->size(), 16000u);
  // The event may arrive while the sender is still finishing, so the store is checked only once no
  // task is running.
  ASSERT_TRUE(road::eventually([&] { return next.runtime().running() == 0; }));
  EXPECT_THAT(next.desk()->local_store.all(), IsEmpty());
}

}  // namespace
