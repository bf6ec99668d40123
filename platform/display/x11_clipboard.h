// The CLIPBOARD selection between the layer's clipboard and other X
// programs. The X thread owns the object and feeds it the selection
// events; other threads only ask for reads, which the X thread carries out.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orx::platform::display {

class x11_clipboard {
 public:
  // utility: an unmapped window of ours that owns the selection and takes
  // what other programs send.
  x11_clipboard(Display* display, Window utility);
  // Reads still waiting get no text.
  ~x11_clipboard();
  x11_clipboard(const x11_clipboard&) = delete;
  x11_clipboard& operator=(const x11_clipboard&) = delete;

  // X thread: the program put new data on its clipboard.
  void claim(Time time);
  // X thread: SelectionRequest, SelectionNotify and SelectionClear; false
  // for other events.
  bool handle(const XEvent& event);
  // X thread: starts waiting reads and ends those that took too long.
  void serve_reads();

  // Any other thread: the text another program holds on CLIPBOARD, if one
  // does; wake makes the X thread look. Waits at most `limit`.
  std::optional<std::u16string> read(const std::function<void()>& wake, std::chrono::milliseconds limit);

 private:
  struct pending_read {
    std::promise<std::optional<std::u16string>> answer;
    std::chrono::steady_clock::time_point deadline;
    Atom asked = 0;
  };

  void answer_request(const XSelectionRequestEvent& request);
  void take_conversion(const XSelectionEvent& notice);
  void finish_current(std::optional<std::u16string> text);

  Display* display_;
  Window utility_;
  Atom clipboard_, targets_, utf8_, text_, incr_, property_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<pending_read>> waiting_;  // guarded by mutex_
  std::shared_ptr<pending_read> current_;             // X thread only
};

// Text as the X selection types carry it (UTF-8 through platform/gdi/utf8.h).
std::string latin1_of(const std::u16string& text);  // '?' for what Latin-1 lacks
std::u16string from_latin1(const std::string& text);

}  // namespace orx::platform::display
