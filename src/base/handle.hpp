// The application handle: what command bodies, tasks and threads reach of the
// shell. The GTK shell implements it; tests use support/fake_app.hpp.
#pragma once

#include <functional>

#include "base/emitter.hpp"
#include "base/runtime.hpp"
#include "base/system/clipboard.hpp"
#include "base/system/keychain.hpp"
#include "base/system/opener.hpp"
#include "base/system/windows.hpp"

namespace base {

class Handle : public Emitter {
 public:
  virtual Runtime& runtime() = 0;
  virtual Keychain& keychain() = 0;
  // The desktop's clipboard and opener, null when it has none. Main thread only.
  virtual Clipboard* clipboard() = 0;
  virtual Opener* opener() = 0;
  // Main thread only.
  virtual Windows& windows() = 0;
  // Runs `fn` on the main thread soon; callable from any thread, never waits.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the process with `code` at once, from any thread.
  virtual void exit(int code) = 0;
};

}  // namespace base
