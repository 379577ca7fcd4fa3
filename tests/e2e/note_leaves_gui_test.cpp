// How note text may leave the real application for another program: a cut
// reaches the X clipboard concealed from clipboard managers, as a copy does,
// and a drag carries none of it to another program's window. Other programs
// here are xclip and a window of this test process that takes dropped text.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "e2e/journey.hpp"
#include "support/processes.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

// Another program's window that takes dropped text, as an editor's would:
// a GTK window on the test's display, run by a thread of its own (the only
// one of this process that touches GTK).
class DropTarget {
 public:
  // Beside the main window, which the display's centre holds at 980 by 680.
  static constexpr int x = 1140, y = 500, size = 130;

  DropTarget() {
    std::promise<bool> shown;
    auto ready = shown.get_future();
    thread_ = std::thread([this, &shown] { run(shown); });
    shown_ = ready.get();
  }
  ~DropTarget() {
    if (loop_ != nullptr)
      g_idle_add([](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    thread_.join();
  }

  bool shown() const { return shown_; }
  // How often a drag moved over the window; a drag that never started never does.
  int motions() const { return motions_; }
  // The text dropped on it, once one was.
  std::optional<std::string> dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  void forget() {
    motions_ = 0;
    std::lock_guard lock(mutex_);
    dropped_.reset();
  }

 private:
  void run(std::promise<bool>& shown) {
    // GDK's X events come through the default main context, which nothing
    // else in this process runs.
    if (!gtk_init_check(nullptr, nullptr)) {
      shown.set_value(false);
      return;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop target");
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), size, size);
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_dest_add_text_targets(window);
    g_signal_connect(window, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
                       ++static_cast<DropTarget*>(self)->motions_;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self) {
                       auto* target = static_cast<DropTarget*>(self);
                       guchar* text = gtk_selection_data_get_text(data);
                       std::lock_guard lock(target->mutex_);
                       target->dropped_ = text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
                       g_free(text);
                     }),
                     this);
    gtk_widget_show_all(window);
    // Shown once the X server has mapped it.
    while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
    gdk_display_sync(gdk_display_get_default());
    shown.set_value(true);
    g_main_loop_run(loop_);
    gtk_widget_destroy(window);
    g_main_loop_unref(loop_);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool shown_ = false;
  std::atomic<int> motions_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> dropped_;
};

class NoteLeaves : public e2e::Journey {
 protected:
  // The display outlives the test: the pointer goes back to the middle of the
  // screen, where the display starts it, so the next journey's clicks do not
  // begin over this one's drop target.
  ~NoteLeaves() override { xdotool("mousemove 640 400"); }

  void open_maya_ortiz() {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(click_row("Maya Ortiz"));
    ASSERT_TRUE(wait_for_view("note")) << "the note did not open: " << view() << ": " << text();
  }

  // Where the page's coordinates fall on the screen, found by moving the
  // pointer over the main window.
  void find_main_window() {
    ASSERT_TRUE(use_main());
    script("window.lastPointer = null;"
           " addEventListener('mousemove', (e) => (window.lastPointer = [e.clientX, e.clientY]));"
           " return true");
    ASSERT_TRUE(e2e::eventually([&] {
      xdotool("mousemove 640 400 sleep 0.1 mousemove 641 401");
      Json at = script("return window.lastPointer");
      if (!at.is_array() || at.size() != 2) return false;
      offset_ = {641 - static_cast<int>(at[0].get<double>()), 401 - static_cast<int>(at[1].get<double>())};
      return true;
    }, 10s)) << "the pointer never reached the main window";
  }

  // Presses on the start of the field's first line (on its selected text),
  // drags to the drop target in small steps, as a hand would, and lets go there.
  void drag_to(const std::string& css, const DropTarget&) {
    Json box = script("const e = document.querySelector(" + Json(css).dump() + "); const r = e.getBoundingClientRect();"
                      " const s = getComputedStyle(e); const px = (v) => parseFloat(v) || 0;"
                      " const y = e.tagName === 'INPUT' ? r.height / 2"
                      "   : px(s.borderTopWidth) + px(s.paddingTop) + (px(s.lineHeight) || 20) / 2;"
                      " return [r.x + px(s.borderLeftWidth) + px(s.paddingLeft) + 12, r.y + y];");
    ASSERT_TRUE(box.is_array()) << "nothing at " << css;
    const int from_x = static_cast<int>(box[0].get<double>()) + offset_.first;
    const int from_y = static_cast<int>(box[1].get<double>()) + offset_.second;
    const int to_x = DropTarget::x + DropTarget::size / 2, to_y = DropTarget::y + DropTarget::size / 2;
    std::string moves = "mousemove " + std::to_string(from_x) + " " + std::to_string(from_y) + " mousedown 1 sleep 0.3";
    for (int step = 1; step <= 8; ++step)
      moves += " mousemove " + std::to_string(from_x + (to_x - from_x) * step / 8) + " " +
               std::to_string(from_y + (to_y - from_y) * step / 8) + " sleep 0.2";
    moves += " mousemove " + std::to_string(to_x + 5) + " " + std::to_string(to_y + 5) + " sleep 0.5 mouseup 1";
    xdotool(moves);
  }

  void xdotool(const std::string& words) { support::run({"sh", "-c", "xdotool " + words}, 30s); }

  std::pair<int, int> offset_{0, 0};
};

// A cut's text is nowhere else once the note has lost it: it is on the X
// clipboard as a copy would be, with the hint that keeps it out of clipboard
// managers, and the note is saved without it. (That no clear ever takes it
// is shown with the core's clock in the clipboard's own tests: the real one
// would take two minutes.)
TEST_F(NoteLeaves, ACutWordIsOnTheClipboardConcealedAndTheNoteSavedWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(open_maya_ortiz());
  // The note's first word selected (by the page's own selection call: the
  // keys for it depend on where the last journey left the keyboard), then Ctrl+X.
  script("const n = document.getElementById('note'); n.focus(); n.setSelectionRange(0, 'Subjective'.length);"
         " return true");
  ASSERT_TRUE(wait_until("(() => { const n = document.getElementById('note');"
                         " return n.value.slice(n.selectionStart, n.selectionEnd) === 'Subjective'; })()"))
      << "the first word was not selected";
  ASSERT_TRUE(press("#note", "\uE009x"));
  ASSERT_TRUE(wait_until("!document.getElementById('note').value.startsWith('Subjective')"))
      << "the word stayed in the note";
  const std::string note = script("return document.getElementById('note').value").get<std::string>();

  std::string pasted;
  EXPECT_TRUE(e2e::eventually([&] { return (pasted = clipboard()) == "Subjective"; }, 10s))
      << "the clipboard holds: " << pasted;
  const auto targets = clipboard_targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "x-kde-passwordManagerHint"), targets.end())
      << "the clipboard offers: " << Json(targets).dump();
  auto saved = [&] {
    for (const auto& r : received())
      if (r.method == "PATCH" && Json::parse(r.body, nullptr, false).value("note", "") == note) return true;
    return false;
  };
  EXPECT_TRUE(e2e::eventually(saved)) << "the note without the word never reached the stand-in";
}

// A drag from the note, its whole text selected, moves over another
// program's window and lets go there: nothing reaches it, and the note keeps
// its text. The same drag of text typed in the patient search does reach it,
// so the drag itself works on this display.
TEST_F(NoteLeaves, ADragCarriesNoNoteTextToAnotherProgram) {
  ASSERT_NO_FATAL_FAILURE(open_maya_ortiz());
  DropTarget target;
  ASSERT_TRUE(target.shown()) << "no window to drop on";
  ASSERT_NO_FATAL_FAILURE(find_main_window());

  ASSERT_TRUE(click("#patientsTab"));
  ASSERT_TRUE(type("#patientSearch", "Maya"));
  ASSERT_TRUE(press("#patientSearch", "\uE009a"));
  ASSERT_NO_FATAL_FAILURE(drag_to("#patientSearch", target));
  EXPECT_TRUE(e2e::eventually([&] { return target.dropped().has_value(); }, 15s))
      << "a drag from the search never reached the other window (" << target.motions() << " motions)";
  EXPECT_EQ(target.dropped().value_or(""), "Maya");

  target.forget();
  ASSERT_TRUE(click("#nav button:first-child"));  // Visits
  ASSERT_TRUE(click_row("Maya Ortiz"));
  ASSERT_TRUE(wait_for_view("note")) << view() << ": " << text();
  // The visit is read again on the way back, and a redraw keeps only the
  // caret: select until the selection holds.
  ASSERT_TRUE(e2e::eventually([&] {
    return press("#note", "\uE009a") &&
           wait_until("(() => { const n = document.getElementById('note');"
                      " return n.selectionStart === 0 && n.selectionEnd === n.value.length; })()",
                      2s);
  }, 20s)) << "the whole note was never selected";
  const std::string note = script("return document.getElementById('note').value").get<std::string>();
  ASSERT_NO_FATAL_FAILURE(drag_to("#note", target));
  // As long as the drag above took to arrive, and then some.
  const bool reached = e2e::eventually([&] { return target.dropped().has_value() || target.motions() > 0; }, 5s);
  // Only to tell what a drag that did start carried.
  if (reached) e2e::eventually([&] { return target.dropped().has_value(); }, 10s);
  EXPECT_FALSE(reached) << "the note's text reached another program: "
                        << target.dropped().value_or("(a drag over its window; nothing dropped)");
  EXPECT_EQ(script("return document.getElementById('note').value"), Json(note)) << "the note changed";
}

}  // namespace
