// scripts/check-hardening.sh, the check the test command runs on the release
// executable, tried on small programs built with and without each hardening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_files.hpp"

namespace {

using namespace std::chrono_literals;

// A local array for the stack protector, a copy and a print FORTIFY checks.
constexpr const char* program = R"(#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char name[32];
  strcpy(name, argv[0]);
  printf("%s %d\n", name, argc);
  return 0;
}
)";

const std::vector<std::string> hardened = {
    "-O2", "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2", "-fPIE", "-pie",
    "-Wl,-z,relro,-z,now,-z,noexecstack"};

struct Case {
  const char* flag;     // added after the hardened flags, undoing one of them
  const char* missing;  // what the check must name
};

TEST(CheckHardening, PassesAHardenedProgramAndNamesWhatEachUnhardenedOneLacks) {
  support::TempDir dir;
  auto source = dir.path() / "program.c";
  support::write_text(source, program);
  auto check = [&](const std::vector<std::string>& extra) {
    auto exe = (dir.path() / "program").string();
    std::vector<std::string> compile = {"cc"};
    compile.insert(compile.end(), hardened.begin(), hardened.end());
    compile.insert(compile.end(), extra.begin(), extra.end());
    compile.insert(compile.end(), {source.string(), "-o", exe});
    EXPECT_EQ(support::run(compile, 60s).code, 0) << "cc failed";
    return support::run({"bash", TEST_SOURCE_DIR "/scripts/check-hardening.sh", exe}, 30s);
  };

  auto passed = check({});
  EXPECT_EQ(passed.code, 0) << passed.out;
  EXPECT_EQ(passed.out.find("MISSING"), std::string::npos) << passed.out;

  for (const Case& c : std::vector<Case>{
           {"-no-pie", "PIE"},
           {"-Wl,-z,lazy", "BIND_NOW"},
           {"-Wl,-z,norelro", "GNU_RELRO"},
           {"-Wl,-z,execstack", "non-executable stack"},
           {"-fno-stack-protector", "__stack_chk_fail"},
           {"-U_FORTIFY_SOURCE", "a *_chk import"},
           {"-O0", "a *_chk import"},  // FORTIFY does nothing without optimisation
       }) {
    auto ran = check({c.flag});
    EXPECT_EQ(ran.code, 1) << c.flag << "\n" << ran.out;
    EXPECT_NE(ran.out.find(std::string("MISSING  ") + c.missing + ":"), std::string::npos) << c.flag << "\n" << ran.out;
    // Only what the flag undid is missing.
    EXPECT_EQ(ran.out.find("MISSING"), ran.out.rfind("MISSING")) << c.flag << "\n" << ran.out;
  }
}

}  // namespace
