/*
 * Uses its own connection to the X server to claim, watch and serve the PRIMARY selection. open()
 * makes a window and asks for owner changes, take() claims the selection, and handle_pending()
 * works through the queued events, filling owners_ and losses_ and answering requests from text_.
 * Only serve_until(), which serve_for() also goes through, runs handle_pending(), so between those
 * calls the records stand still and other programs' requests wait.
 */
#include "support/primary_client.hpp"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace support {

// Owns the display connection. Its destructor closes it, so the early returns in open() need no
// cleanup, and the server drops the window along with the connection.
struct PrimaryClient::Connection {
  Display* display = nullptr;
  Window window = 0;
  // The number at which this server's XFixes events begin; handle_pending() adds
  // XFixesSelectionNotify to it to recognise them.
  int fixes_events = 0;
  Atom utf8 = 0, targets = 0;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

std::expected<std::unique_ptr<PrimaryClient>, std::string> PrimaryClient::open() {
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(nullptr);
  if (x->display == nullptr) return std::unexpected("cannot open the display");
  int errors = 0;
  if (!XFixesQueryExtension(x->display, &x->fixes_events, &errors)) return std::unexpected("no XFixes");
  // Never mapped, so nothing shows on screen; it exists to own the selection and receive events.
  x->window = XCreateSimpleWindow(x->display, DefaultRootWindow(x->display), 0, 0, 1, 1, 0, 0, 0);
  x->utf8 = XInternAtom(x->display, "UTF8_STRING", False);
  x->targets = XInternAtom(x->display, "TARGETS", False);
  // PRIMARY can also lose its owner without getting a new one, when the owner's window is
  // destroyed or its client leaves, so those two cases are asked for as well.
  XFixesSelectSelectionInput(x->display, x->window, XA_PRIMARY,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // Waits until the server has handled the requests, so owner changes are being watched by the
  // time open() returns.
  XSync(x->display, False);
  return std::unique_ptr<PrimaryClient>(new PrimaryClient(std::move(x)));
}

PrimaryClient::PrimaryClient(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

PrimaryClient::~PrimaryClient() = default;

bool PrimaryClient::take(const std::string& text) {
  text_ = text;
  XSetSelectionOwner(x_->display, XA_PRIMARY, x_->window, CurrentTime);
  XSync(x_->display, False);
  // XSetSelectionOwner does not report whether the claim succeeded, so the server is asked who
  // owns PRIMARY now.
  return owns();
}

bool PrimaryClient::owns() const { return XGetSelectionOwner(x_->display, XA_PRIMARY) == x_->window; }

void PrimaryClient::handle_pending() {
  while (XPending(x_->display) > 0) {
    XEvent event;
    XNextEvent(x_->display, &event);
    if (event.type == x_->fixes_events + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      owners_.push_back({notify.owner, notify.owner == x_->window});
    } else if (event.type == SelectionClear && event.xselectionclear.window == x_->window) {
      ++losses_;
      if (retake_) take(text_);
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = request.display;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      // Older clients may name no property; by X convention the target's name then serves as the
      // property.
      reply.property = request.property != None ? request.property : request.target;
      if (request.target == x_->targets) {
        // Xlib takes 32-bit format data as an array of long, whatever the size of long, and Atom
        // is an unsigned long, so the array can be passed as it is.
        Atom offered[] = {x_->targets, x_->utf8, XA_STRING};
        XChangeProperty(x_->display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
      } else if (request.target == x_->utf8 || request.target == XA_STRING) {
        XChangeProperty(x_->display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
      } else {
        // A reply without a property tells the requestor that this target is refused; without a
        // reply it would keep waiting.
        reply.property = None;
      }
      XSendEvent(x_->display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(x_->display);
    }
  }
}

bool PrimaryClient::serve_until(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Events come before the test, so holds() sees the latest state, and both happen at least once
    // even with a limit of zero.
    handle_pending();
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Waiting at most 50 ms gets holds() tested again even if no X event arrives; the whole wait
    // can overrun the limit by about that much.
    pollfd readable{ConnectionNumber(x_->display), POLLIN, 0};
    ::poll(&readable, 1, 50);
  }
}

void PrimaryClient::serve_for(std::chrono::milliseconds time) {
  serve_until([] { return false; }, time);
}

}  // namespace support
