// Another program on the X display, as far as the PRIMARY selection goes: it
// hears of every new owner the server reports, takes the selection with a
// text of its own and serves it, and counts each time it lost it. Like a
// clipboard manager it may take the selection back at every loss. Its X
// events are handled only inside serve_for and serve_until, on the calling
// thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

class PrimaryClient {
 public:
  // Connects to $DISPLAY; why not when it cannot.
  static std::expected<std::unique_ptr<PrimaryClient>, std::string> open();
  ~PrimaryClient();
  PrimaryClient(const PrimaryClient&) = delete;
  PrimaryClient& operator=(const PrimaryClient&) = delete;

  // Becomes PRIMARY's owner, serving `text`; whether the server agreed.
  bool take(const std::string& text);
  // Takes PRIMARY back after each loss from now on (or no longer).
  void retake_on_loss(bool retake) { retake_ = retake; }
  bool owns() const;
  // Times PRIMARY was taken from this client.
  int losses() const { return losses_; }

  // A new owner of PRIMARY, as the server reported it.
  struct Owner {
    unsigned long window;  // 0: nobody owns it any more
    bool mine;
  };
  const std::vector<Owner>& owners() const { return owners_; }

  void serve_for(std::chrono::milliseconds time);
  bool serve_until(const std::function<bool()>& holds, std::chrono::milliseconds limit);

 private:
  struct Connection;
  explicit PrimaryClient(std::unique_ptr<Connection> connection);
  void handle_pending();

  std::unique_ptr<Connection> x_;
  std::string text_;
  bool retake_ = false;
  int losses_ = 0;
  std::vector<Owner> owners_;
};

}  // namespace support
