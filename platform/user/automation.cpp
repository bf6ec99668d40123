// The automation line protocol over a Unix-domain socket.
#include "platform/user/automation.h"
#include "platform/user/automation_internal.h"

#include "platform/display/headless.h"
#include "platform/gdi/utf8.h"
#include "platform/kernel/runtime_dir.h"
#include "platform/kernel/unix_socket.h"
#include "platform/user/input_routing.h"
#include "platform/user/menu_tracking.h"
#include "platform/user/window_internal.h"
#include "platform/user/window_surface.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace orx::platform::user::automation {

// Turns text requests into window-system calls and their results into reply text, and serves them
// over a Unix-domain socket. Bytes received in talk are cut into lines; answer reads the command
// word, runs the window, menu and screenshot commands itself, and hands other words to answer_more
// with the stream still positioned at the arguments. Window text is fetched by messages with a
// time limit, and pixels are copied on the window's own thread, so a hung window leads to an empty
// text or an error instead of blocking the server for good. Line breaks inside texts are escaped
// because a reply is line-based.
std::string utf8(const std::u16string& text) {
  std::string escaped;
  for (char c : utf8_of(text)) {
    if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

// Reads a decimal handle and accepts it only while IsWindow confirms it, so 0, garbage and closed
// windows give null. The stream stops right after the digits, which is why callers that take free
// text next find a leading space.
HWND parse_window(std::istringstream& in) {
  unsigned long long number = 0;
  if (!(in >> number)) return nullptr;
  HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
  return IsWindow(w) ? w : nullptr;
}

// The decimal form that parse_window reads back, so a handle from a reply can be used in a later
// request.
std::string number(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }

namespace {

std::u16string text_of(HWND w) {
  // A skinned control shows what the toolkit says it does.
  if (auto shown = reported_text(w)) return *shown;
  DWORD_PTR length = 0;
  // Both messages have a 5 second limit; no answer to the first gives an empty text.
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return {};
  // One unit more than the length, for the terminator that WM_GETTEXT writes.
  std::u16string buffer(length + 1, u'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(w, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, 5000, &got);
  // The text may change between the two messages, so the smaller count wins: length 5 but 3 units
  // copied gives 3. If the second message gets no answer, got is still 0 and the text is empty.
  buffer.resize(std::min<size_t>(got, length));
  return buffer;
}

std::string class_of(HWND w) {
  WCHAR name[256];
  int n = GetClassNameW(w, name, 256);
  return utf8(std::u16string(name, static_cast<size_t>(std::max(n, 0))));
}

// The release is sent only if something took the press.
bool click_at(POINT p) {
  return input_routing::mouse(p, WM_LBUTTONDOWN, MK_LBUTTON) && input_routing::mouse(p, WM_LBUTTONUP, 0);
}

// Surfaces are read only on the threads that paint them: a window's
// pixels are copied on its thread, waiting until the deadline at most.
class pixel_copier {
 public:
  using clock = std::chrono::steady_clock;
  // The deadline is fixed at construction and shared by the calls that follow, so a screen of many
  // windows has one time budget, not one per window.
  explicit pixel_copier(std::chrono::milliseconds patience) : deadline_(clock::now() + patience) {}

  std::shared_ptr<gdi::bitmap_object> operator()(HWND top_level) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now()).count();
    // The closure holds its own reference to this slot. If the wait times out and the copy runs
    // later, it still writes to live memory rather than to this finished call's stack.
    auto copy = std::make_shared<std::shared_ptr<gdi::bitmap_object>>();
    if (left > 0 && input_routing::run_on_window_thread(
                        top_level, [top_level, copy] { *copy = copy_of_pixels(top_level); }, static_cast<DWORD>(left)))
      return *copy;
    // A window that went away meanwhile is simply not there.
    if (IsWindow(top_level)) unanswered_ = true;
    return nullptr;
  }
  bool unanswered() const { return unanswered_; }

 private:
  clock::time_point deadline_;
  bool unanswered_ = false;
};

// The picture of a window, or of the screen when window is null.
std::string screenshot(HWND window, const std::string& path) {
  pixel_copier copier(std::chrono::seconds(5));
  std::shared_ptr<gdi::bitmap_object> picture;
  if (window) {
    // Pixels are kept per top-level window, so naming a child yields the picture of its whole root
    // window.
    picture = copier(GetAncestor(window, GA_ROOT));
  } else {
    // Passed by reference so that unanswered_ is set in this object; a copy of the copier would
    // keep the flag to itself.
    picture = display::compose_screen(std::ref(copier));
  }
  // Tested before the picture, because a timeout also leaves a null picture and would otherwise be
  // reported as a failed save.
  if (copier.unanswered()) return "ERR window did not answer\n";
  if (!picture || !display::save_png(picture, path)) return "ERR could not save\n";
  return "OK\nEND\n";
}

}  // namespace

// Branches that succeed fall through to the END line at the bottom, while errors return at once
// and drop whatever was gathered in out. The screenshot branch and answer_more return complete
// replies, END included, so they must not fall through.
std::string answer(const std::string& request) {
  std::istringstream in(request);
  std::string command;
  in >> command;
  std::ostringstream out;
  if (command == "windows") {
    out << "OK\n";
    std::vector<HWND> tops;
    {
      // The lock covers only the copying of the list. The loop below sends messages that may wait
      // seconds for other threads, which must not happen while the tree is locked.
      std::lock_guard lock(tree_mutex());
      tops = top_level_windows();
    }
    for (HWND w : tops) {
      RECT r = screen_rect(w);
      out << number(w) << '\t' << class_of(w) << '\t' << utf8(text_of(w)) << '\t' << r.left << ' ' << r.top << ' '
          << r.right << ' ' << r.bottom << '\t' << (IsWindowVisible(w) ? 1 : 0) << '\n';
    }
  } else if (command == "children") {
    HWND parent = parse_window(in);
    if (!parent) return "ERR no such window\n";
    std::vector<HWND> kids;
    {
      // The window may have gone since it was named.
      std::lock_guard lock(tree_mutex());
      auto p = window_of(parent);
      if (p == nullptr) return "ERR no such window\n";
      // Copied for the same reason as the top-level list: the texts are fetched after the lock is
      // gone.
      kids = p->children;
    }
    out << "OK\n";
    for (HWND w : kids) {
      RECT r = screen_rect(w);
      out << GetDlgCtrlID(w) << '\t' << number(w) << '\t' << class_of(w) << '\t' << utf8(text_of(w)) << '\t'
          << static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) << '\t' << (IsWindowVisible(w) ? 1 : 0) << '\t'
          << (IsWindowEnabled(w) ? 1 : 0) << '\t' << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom
          << '\n';
    }
  } else if (command == "text") {
    HWND w = parse_window(in);
    if (!w) return "ERR no such window\n";
    out << "OK\n" << utf8(text_of(w)) << '\n';
  } else if (command == "settext") {
    HWND w = parse_window(in);
    if (!w) return "ERR no such window\n";
    std::string rest;
    std::getline(in, rest);
    // Drops just the separator after the handle; further spaces belong to the text, so two spaces
    // before "a" set " a". With nothing after the handle the text becomes empty.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::u16string text = utf16_of(rest);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 5000, &result))
      return "ERR window did not answer\n";
    out << "OK\n";
  } else if (command == "click") {
    HWND w = parse_window(in);
    if (!w) return "ERR no such window\n";
    // The click is routed by screen point, not sent to the window directly. Edges 10 and 111 give
    // 60 as the middle.
    RECT r = screen_rect(w);
    if (!click_at(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2})) return "ERR nothing took the click\n";
    out << "OK\n";
  } else if (command == "clickat") {
    LONG x, y;
    if (!(in >> x >> y)) return "ERR bad point\n";
    if (!click_at(POINT{x, y})) return "ERR nothing took the click\n";
    out << "OK\n";
  } else if (command == "key") {
    HWND w = parse_window(in);
    UINT vk = 0;
    if (!w || !(in >> vk) || vk == 0 || vk > 255) return "ERR bad key request\n";
    // The root is checked too, since a modal dialog disables its owner's top-level window while
    // the child controls still count as enabled.
    if (!IsWindowEnabled(w) || !IsWindowEnabled(GetAncestor(w, GA_ROOT))) return "ERR window takes no input\n";
    // Focus comes first; a key is posted only once the window has it.
    if (!input_routing::focused_from_outside(w) || !post_raw_input(w, WM_KEYDOWN, vk, POINT{0, 0}, 1))
      return "ERR window takes no input\n";
    // The key went in: the window's thread may already have acted on it (Enter
    // ending a dialog), so a release that finds the window gone is no failure.
    post_raw_input(w, WM_KEYUP, vk, POINT{0, 0}, static_cast<LPARAM>(0xC0000001u));
    out << "OK\n";
  } else if (command == "menu") {
    auto items = menu_tracking::current_items();
    if (!items) return "ERR no menu is open\n";
    out << "OK\n";
    for (auto& item : *items)
      out << item.id << '\t' << utf8(item.text) << '\t' << (item.separator ? "separator" : item.popup ? "popup" : "item")
          << '\t' << (item.grayed ? 0 : 1) << '\t' << (item.checked ? 1 : 0) << '\t' << item.depth << '\n';
  } else if (command == "choose") {
    UINT id = 0;
    if (!(in >> id) || !menu_tracking::choose(id)) return "ERR no such menu item\n";
    out << "OK\n";
  } else if (command == "screenshot") {
    std::string path;
    if (!(in >> path)) return "ERR no path\n";
    HWND w = nullptr;
    std::string rest;
    // The handle is read as a word first to tell a missing one from a bad one: nothing after the
    // path means the whole screen, while "x" there is an error. The path itself ends at the first
    // blank.
    if (in >> rest) {
      std::istringstream again(rest);
      w = parse_window(again);
      if (!w) return "ERR no such window\n";
    }
    return screenshot(w, path);
  } else if (auto more = answer_more(command, in)) {
    return *more;
  } else {
    return "ERR unknown command\n";
  }
  out << "END\n";
  return out.str();
}

namespace {

// Lines until the peer closes; a line is at most 64 KiB.
void talk(int client, int stop_fd) {
  std::string pending;
  char buffer[4096];
  while (wait_readable(client, -1, stop_fd)) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // Zero means the peer closed the connection, a negative value that the read failed.
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may hold several requests or part of one. After "text 5\nme" the first is answered
    // and "me" waits in pending for its remaining bytes.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = answer(line);
      if (!write_all(client, reply.data(), reply.size())) return;
    }
    // Complete lines are already removed here, so the limit measures only the unfinished tail.
    if (pending.size() > 65536) return;
  }
}

// A socket file left by an earlier run would make binding to the same path fail, hence the unlink
// first.
std::unique_ptr<unix_listener> start_server(const std::string& path) {
  ::unlink(path.c_str());
  int error = 0;
  return unix_listener::start(path, talk, error);
}

}  // namespace

void start_if_asked() {
  // Read once, on the first call; later changes to the environment have no effect.
  static const char* path = std::getenv("ORX_AUTOMATION");
  if (path == nullptr || *path == 0) return;
  // A function-local static is initialised once even with concurrent callers, so repeated calls
  // keep the one listener, which lives until the process exits.
  static std::unique_ptr<unix_listener> listener = start_server(path);
}

}  // namespace orx::platform::user::automation
