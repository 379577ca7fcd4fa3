// The main of every test program.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // As in the application: a peer that has gone away (a stand-in stopped
  // mid-reply, a TLS connection dropped) fails a write instead of ending the
  // whole test program.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
