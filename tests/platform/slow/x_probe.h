// Test helper: the test's own connection to the X server the layer shows
// its windows on. It finds the layer's X windows, reads their pixels and
// sends them synthetic input, as another X program would.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orx::test {

// Calls idle (the caller's message pump) until done() holds or the time is up.
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& idle,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class x_probe {
 public:
  x_probe() : display_(XOpenDisplay(nullptr)) {}
  ~x_probe() {
    if (display_) XCloseDisplay(display_);
  }
  x_probe(const x_probe&) = delete;
  x_probe& operator=(const x_probe&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // The viewable child of the root titled `title`, or 0.
  Window find(const std::string& title) {
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        XWindowAttributes a;
        if (title == name && XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }

  // The window's pixels as 0x00RRGGBB, row by row.
  std::vector<uint32_t> pixels(Window w, int width, int height) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
  }

  // How many of the window's pixels that `counted` names differ from
  // `expected` (0x00RRGGBB at window coordinates); -1 when X gives none.
  int mismatches(Window w, int width, int height, const std::function<uint32_t(int, int)>& expected,
                 const std::function<bool(int, int)>& counted = [](int, int) { return true; }) {
    auto shown = pixels(w, width, height);
    if (shown.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return -1;
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (counted(x, y) && shown[static_cast<size_t>(y * width + x)] != expected(x, y)) ++differing;
    return differing;
  }

  void click(Window w, int x, int y, unsigned int button = Button1) {
    button_event(w, x, y, button, ButtonPress, 0);
    button_event(w, x, y, button, ButtonRelease, button_mask(button));
    XSync(display_, False);
  }

  // Types printable ASCII (and any keysym given) with Shift where the
  // keymap needs it.
  void type(Window w, const std::string& text) {
    for (char c : text) type_keysym(w, c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
  }
  void type_keysym(Window w, KeySym sym) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return;
    bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
    KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    if (shift) key_event(w, shift_code, KeyPress, 0);
    unsigned int state = shift ? ShiftMask : 0;
    key_event(w, code, KeyPress, state);
    key_event(w, code, KeyRelease, state);
    if (shift) key_event(w, shift_code, KeyRelease, ShiftMask);
    XSync(display_, False);
  }

  // Gives a keysym the keymap lacks to an unused key code; 0 when none is free.
  KeyCode bind_spare_key(KeySym sym) {
    int low = 0, high = 0;
    XDisplayKeycodes(display_, &low, &high);
    for (int code = high; code >= low; --code) {
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) != NoSymbol) continue;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(display_, code, 2, both, 1);
      XSync(display_, False);
      return static_cast<KeyCode>(code);
    }
    return 0;
  }

  // What a window manager sends when the user closes the window.
  void ask_to_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XSync(display_, False);
  }

 private:
  static unsigned int button_mask(unsigned int button) {
    return button == Button1 ? Button1Mask : button == Button2 ? Button2Mask : button == Button3 ? Button3Mask : 0;
  }

  void origin(Window w, int& x, int& y) {
    Window child;
    XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
  }

  void button_event(Window w, int x, int y, unsigned int button, int type, unsigned int state) {
    int ox = 0, oy = 0;
    origin(w, ox, oy);
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.window = w;
    e.xbutton.root = root();
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = ox + x;
    e.xbutton.y_root = oy + y;
    e.xbutton.button = button;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    e.xbutton.time = ++time_;
    XSendEvent(display_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  }

  void key_event(Window w, KeyCode code, int type, unsigned int state) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display_;
    e.xkey.window = w;
    e.xkey.root = root();
    e.xkey.keycode = code;
    e.xkey.state = state;
    e.xkey.same_screen = True;
    e.xkey.time = ++time_;
    XSendEvent(display_, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }

  Display* display_;
  Time time_ = 1000;
};

}  // namespace orx::test
