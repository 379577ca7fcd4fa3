// The commands a window asks of the shell around it: the microphones to offer.
#include <filesystem>

#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using support::call;

// Each test places its own desk in the fake app, choosing the microphones first, then calls a
// command by name and compares the answer as dumped text.
class WindowCommands : public ::testing::Test {
 protected:
  void place_desk(std::unique_ptr<rec::Mics> mics = std::make_unique<fake::Mics>()) {
    store::Store local_store{visits, store::locked_key(), false};
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           std::move(local_store), std::move(mics)));
  }

  // visits is built from temp.path(), so temp has to be declared before it.
  support::TempDir temp;
  fs::path visits = temp.path() / "data" / "visits";
  fake::App app;
};

TEST_F(WindowCommands, MicsWithNoMicrophones) {
  place_desk();
  auto answer = call(app, "mics");
  ASSERT_TRUE(answer.has_value());
  // Without a default the value is null, not an empty string, and names is still an array.
  EXPECT_EQ(answer->dump(), R"({"default":null,"names":[]})");
}

TEST_F(WindowCommands, MicsListsNamesInOrderWithTheDefault) {
  place_desk(std::make_unique<fake::Mics>(std::vector<std::string>{"USB Mic", "Built-in \"Mic\""}, "USB Mic"));
  auto answer = call(app, "mics");
  ASSERT_TRUE(answer.has_value());
  // Sorting would put "Built-in" before "USB Mic", so this order can only be the one given.
  EXPECT_EQ(answer->dump(), R"({"default":"USB Mic","names":["USB Mic","Built-in \"Mic\""]})");
}

}  // namespace
