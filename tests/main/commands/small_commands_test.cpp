/*
 * Runs the mics and discard commands on a fake app whose desk holds a store in a temporary folder,
 * the live slot and fake microphones. A test calls place_desk first, because start_live and the
 * commands work on that desk. make_visit puts visit folders on disk, and start_live makes one of
 * them the running visit, with a recording that counts how often it is finished. The tests then
 * check the answer, the folders left on disk and that count.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/temp_dir.hpp"
#include "support/command_call.hpp"

namespace {

namespace fs = std::filesystem;
using app::Json;

using support::call;

class SmallCommands : public ::testing::Test {
 protected:
  // The microphones are passed in here because the desk takes ownership of them; without an
  // argument there are none.
  void place_desk(std::unique_ptr<rec::Mics> mics = std::make_unique<fake::Mics>()) {
    store::Store local_store{visits, store::locked_key(), false};
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           std::move(local_store), std::move(mics)));
  }
  fs::path make_visit(const std::string& id) {
    fs::create_directories(visits / id);
    std::ofstream(visits / id / "visit.sealed") << "sealed";
    return visits / id;
  }
  void start_live(const fs::path& folder) {
    app.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(finishes),
        store::Unsent(folder, store::locked_key())});
  }

  support::TempDir temp;
  fs::path visits = temp.path() / "data" / "visits";
  fake::App app;
  // The count is shared with the recording, so it outlives the discard that destroys it.
  std::shared_ptr<std::atomic<int>> finishes = std::make_shared<std::atomic<int>>(0);
};

// With no microphone the default key is still there, as null, next to an empty list.
TEST_F(SmallCommands, MicsWithNoMicrophones) {
  place_desk();
  auto answer = call(app, "mics");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"default":null,"names":[]})");
}

// The names are deliberately not in alphabetical order, so sorting them would fail.
TEST_F(SmallCommands, MicsListsNamesInOrderWithTheDefault) {
  place_desk(std::make_unique<fake::Mics>(std::vector<std::string>{"USB Mic", "Built-in \"Mic\""}, "USB Mic"));
  auto answer = call(app, "mics");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"default":"USB Mic","names":["USB Mic","Built-in \"Mic\""]})");
}

TEST_F(SmallCommands, DiscardWithoutIdFinishesAndDeletesTheRunningVisit) {
  place_desk();
  fs::path folder = make_visit("000001700000000-0a1b2c3d");
  start_live(folder);
  // The second round finds nothing running any more and must still succeed, without a second
  // finish.
  for (Json args : {Json::object(), Json{{"id", nullptr}}}) {
    auto answer = call(app, "discard", args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_EQ(finishes->load(), 1);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(app.desk()->live.with([](auto& live) { return live.has_value(); }));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SmallCommands, DiscardWithIdDeletesOnlyThatWaitingVisit) {
  place_desk();
  fs::path keep = make_visit("000001700000000-aaaaaaaa");
  fs::path drop = make_visit("000001700000001-bbbbbbbb");
  auto answer = call(app, "discard", Json{{"id", "000001700000001-bbbbbbbb"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(drop));
  EXPECT_TRUE(fs::exists(keep));
}

// Only a discard without an id may end the running visit.
TEST_F(SmallCommands, DiscardWithIdLeavesTheRunningVisitAlone) {
  place_desk();
  fs::path folder = make_visit("000001700000000-0a1b2c3d");
  start_live(folder);
  call(app, "discard", Json{{"id", "000001700000000-0a1b2c3d"}});
  EXPECT_TRUE(fs::exists(folder / "visit.sealed"));
  EXPECT_EQ(finishes->load(), 0);
}

TEST_F(SmallCommands, DiscardNeverDeletesOutsideTheStore) {
  place_desk();
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "x");
  std::ofstream(outside / "precious") << "patient audio";
  make_visit("a_b");
  std::ofstream(temp.path() / "data" / "sibling") << "other";
  fs::create_directories(visits);
  fs::create_directory_symlink(outside, visits / "linked");

  // A refused id looks the same to the caller as a deleted visit, so the checks below look at the
  // disk.
  for (std::string id : std::vector<std::string>{"..", "../x", "a_b", std::string(33, 'a'), "missing", "", "linked/..", "/tmp"}) {
    auto answer = call(app, "discard", Json{{"id", id}});
    ASSERT_TRUE(answer.has_value()) << id;
  }
  // A recursive delete that followed this link would empty the folder outside the store.
  call(app, "discard", Json{{"id", "linked"}});
  EXPECT_TRUE(fs::exists(outside / "precious")) << "followed a symbolic link out of the store";
  EXPECT_TRUE(fs::exists(outside / "x"));
  EXPECT_TRUE(fs::exists(temp.path() / "data" / "sibling"));
  EXPECT_TRUE(fs::exists(visits / "a_b")) << "an id with '_' is no visit id";
}

}  // namespace
