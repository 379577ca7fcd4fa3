// The running core, made and kept by start-up for the life of the process:
// the handle the shell gave, through which bodies, tasks and threads reach
// the windows, and the one Desk once setup has placed it.
#pragma once

#include <atomic>
#include <memory>

#include "base/core_calls.hpp"
#include "base/handle.hpp"
#include "main/command_slots.hpp"

namespace app {

struct Desk;

class Core final : public base::CoreCalls, public base::Handle {
 public:
  explicit Core(base::Handle& shell);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The managed state; null until setup has placed it. Any thread.
  Desk* desk() { return desk_ptr_.load(); }
  // Places the one Desk; called once, by setup.
  void place(std::unique_ptr<Desk> desk);

  void invoke(std::string_view name, base::Json args, base::Reply reply) override;
  bool on_run_event(base::RunEvent event) override;
  // The slots of the asynchronous commands running now. Any thread.
  CommandSlots& commands() { return commands_; }

  // The shell's handle, passed through.
  void emit(std::string_view event, const base::Json& payload) override { shell_.emit(event, payload); }
  base::Runtime& runtime() override { return shell_.runtime(); }
  base::Keychain& keychain() override { return shell_.keychain(); }
  base::Clipboard* clipboard() override { return shell_.clipboard(); }
  base::Opener* opener() override { return shell_.opener(); }
  base::Windows& windows() override { return shell_.windows(); }
  void post(std::function<void()> fn) override { shell_.post(std::move(fn)); }
  void exit(int code) override { shell_.exit(code); }

 private:
  base::Handle& shell_;
  std::unique_ptr<Desk> desk_;
  std::atomic<Desk*> desk_ptr_{nullptr};
  CommandSlots commands_;
};

}  // namespace app
