/*
 * Gives windows skinned frames by replacing their window procedure and painting each frame into an
 * off-screen bitmap, which is copied to the screen when Windows asks for painting. The path starts
 * in apply, which registers the frame; configure then settles sizes and flags, and update builds
 * the bitmap, the window shape and the region outside the client area. Later messages enter
 * through skin_frame_wnd_proc and reach handle, which offers them to handle_caption first when the
 * frame has a caption. Caption buttons stay out of the bitmap and are blended onto the window
 * itself. The button strip and background brush are shared under a mutex.
 */
#include "client/gui/skin-frame.h"

#include "client/gui/base-dialog.h"
#include "client/gui/gui-font.h"
#include "client/gui/gui-log.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/memory-dc.h"
#include "client/gui/program-folder.h"
#include "client/gui/rect-size.h"
#include "client/gui/rich-text.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-texture.h"
#include "client/gui/tool-tip.h"
#include "client/gui/window-subclass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr char16_t dialog_class[] = u"#32770";
// Put in front of the caption text by set_rich_caption. The tags are never closed, so they stay in
// force for the whole title.
constexpr char16_t caption_markup[] = u"<b><font color=ffffff>";
constexpr WORD program_small_icon = 0x81;
// Shaped frames keep everything this far inside the edges whole.
constexpr int shape_margin = 10;

// Built on first use, which makes it independent of the order in which static objects are
// constructed. A frame is reachable only while its window is listed here.
subclass_registry<skin_frame>& registry() {
  static subclass_registry<skin_frame> instance;
  return instance;
}

// What init_skin_controls hands over, read by every frame.
struct skin_controls {
  // Guards both handles below. It is held just long enough to read or swap them, not while
  // anything is drawn.
  std::mutex lock;
  HBITMAP strip = nullptr;
  HBRUSH background = nullptr;
};

skin_controls& controls() {
  static skin_controls instance;
  return instance;
}

HBITMAP caption_strip() {
  std::lock_guard<std::mutex> hold(controls().lock);
  return controls().strip;
}

std::atomic<bool>& skinning_flag() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

DWORD style_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
DWORD ex_style_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)); }

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so a plain non-zero test would also accept a
// window that merely has a border.
bool has_full_caption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }

// The client rectangle with the scroll bars the style shows, as the frame
// sees it.
RECT with_scroll_bars(RECT client, DWORD style) {
  // The client rectangle from Windows leaves the scroll bars out. With a bar 17 pixels wide, a
  // client area of 200 by 100 becomes 217 by 100 here. The WM_NCCALCSIZE case subtracts the same
  // metrics, and the two have to agree.
  if (style & WS_VSCROLL) client.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) client.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return client;
}

RECT screen_client_rect(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  // The rectangle is passed as two points, its top-left and bottom-right corners; a null target
  // window means screen coordinates.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

// Non-client mouse messages carry screen points, client ones client points.
bool is_non_client_mouse(UINT message) { return message >= WM_NCMOUSEMOVE && message <= WM_NCRBUTTONDBLCLK; }

POINT screen_point_of(HWND window, UINT message, LPARAM lparam) {
  // The signed macros matter: on a monitor left of or above the primary one, screen coordinates
  // are negative, and LOWORD would turn them into large positive numbers.
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  if (!is_non_client_mouse(message)) ClientToScreen(window, &p);
  return p;
}

bool is_button_down(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

bool is_button_up(UINT message) {
  return message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_NCLBUTTONUP || message == WM_NCRBUTTONUP;
}

bool is_right_button(UINT message) {
  return message == WM_RBUTTONDOWN || message == WM_RBUTTONUP || message == WM_RBUTTONDBLCLK ||
         message == WM_NCRBUTTONDOWN || message == WM_NCRBUTTONUP || message == WM_NCRBUTTONDBLCLK;
}

// Language texts reach frame captions once the first frame exists.
void register_text_setter() {
  static std::once_flag once;
  // apply calls this for each fresh frame, but the registration runs only the first time.
  std::call_once(once, [] {
    skinned_text_setters setters;
    setters.frame_caption = &skin_frame::set_caption;
    register_skinned_text_setters(setters);
  });
}

}  // namespace

// A mask of 0 sets no condition. The button is hidden if one required bit is missing, but an
// excluded mask hides it only when all of its bits are set.
bool caption_button::shows(DWORD style) const {
  if (required_style && (style & required_style) != required_style) return false;
  return !(excluded_style && (style & excluded_style) == excluded_style);
}

// x_offset counts from the window's right edge back to the button's left edge, so buttons follow
// that edge when the window is resized. With the right edge at 800 and an offset of 50 the square
// starts at 750.
RECT caption_button::square(const RECT& window) const {
  int left = window.right - x_offset;
  int top = window.top + y;
  return RECT{left, top, left + caption_button_size, top + caption_button_size};
}

POINT caption_button_place(int slot, int border, int caption, bool tool_window) {
  if (tool_window) {
    return POINT{11 * slot - GetSystemMetrics(SM_CXSMICON) + GetSystemMetrics(SM_CXSIZE) + 11,
                 GetSystemMetrics(SM_CYSMCAPTION) - 12};
  }
  // Each slot lies one button size further left. With border 7 and caption 21, slot 0 gets an
  // offset of the button size plus 7 and y = (21 + 7 - 22) / 2 = 3.
  return POINT{caption_button_size * slot + border + caption_button_size, (caption + border - 22) / 2};
}

// Works on screen coordinates and plain data only, testing from the outside in: the border band,
// then the area below the caption, then the caption with its menu corner and buttons. A point
// outside the window returns the default-constructed hit.
frame_hit frame_hit_test(const frame_hit_area& area, const std::vector<caption_button>& buttons, POINT p) {
  frame_hit hit;
  if (!PtInRect(&area.window, p)) return hit;
  const int w = area.border;
  RECT inner{area.window.left + w, area.window.top + w, area.window.right - w, area.window.bottom - w};
  bool inside = PtInRect(&inner, p) != 0;
  if (!inside) {
    // Without a sizing frame the whole band is HTBORDER, so no edge offers resizing.
    if (!(area.style & WS_THICKFRAME)) {
      hit.code = HTBORDER;
    } else if (p.y < inner.top) {
      // Corners reach two border widths along an edge to be easier to grab. With the window's left
      // edge at 100 and border 7, inner.left is 107 and HTTOPLEFT holds for x below 114, which is
      // 14 pixels.
      hit.code = p.x < inner.left + w ? HTTOPLEFT : p.x < inner.right - w ? HTTOP : HTTOPRIGHT;
    } else if (p.x < inner.left) {
      hit.code = p.y < inner.top + w ? HTTOPLEFT : p.y < inner.bottom - w ? HTLEFT : HTBOTTOMLEFT;
    } else if (p.x >= inner.right) {
      hit.code = p.y < inner.top + w ? HTTOPRIGHT : p.y < inner.bottom - w ? HTRIGHT : HTBOTTOMRIGHT;
    } else {
      hit.code = p.x < inner.left + w ? HTBOTTOMLEFT : p.x < inner.right - w ? HTBOTTOM : HTBOTTOMRIGHT;
    }
    return hit;
  }
  // The caption band ends one border width below the caption height. With the window top at 0,
  // border 7 and caption 21, rows 7 to 34 go on to the caption tests further down. Windows without
  // a full caption always end in this block.
  if (!has_full_caption(area.style) || p.y >= inner.top + area.caption + w) {
    RECT bars = with_scroll_bars(area.client, area.style);
    if (PtInRect(&area.client, p)) {
      hit.code = HTCLIENT;
    } else if ((area.style & WS_VSCROLL) && p.x >= area.client.right && p.x < bars.right && p.y >= area.client.top &&
               p.y < area.client.bottom) {
      hit.code = HTVSCROLL;
    } else if ((area.style & WS_HSCROLL) && p.y >= area.client.bottom && p.y < bars.bottom &&
               p.x >= area.client.left && p.x < bars.right) {
      // When both bars are shown they meet in a square at the bottom right that belongs to
      // neither; it answers HTSIZE.
      bool corner = (area.style & WS_VSCROLL) && p.x >= area.client.right;
      hit.code = corner ? HTSIZE : HTHSCROLL;
    } else if (area.has_menu && p.y < area.client.top && p.x >= area.client.left && p.x < area.client.right) {
      hit.code = HTMENU;
    }
    return hit;
  }
  // Without WS_SYSMENU the limit is inner.left itself. Points left of that were already answered
  // by the border band, so HTSYSMENU cannot come out then.
  int menu_limit = (area.style & WS_SYSMENU) ? inner.left + 16 : inner.left;
  if (p.x < menu_limit) {
    hit.code = HTSYSMENU;
    return hit;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    const caption_button& b = buttons[i];
    // A button without a message can be drawn but not hit. If squares overlap, the first one in
    // the list wins.
    if (!b.message || !b.shows(area.style)) continue;
    RECT square = b.square(area.window);
    if (PtInRect(&square, p)) {
      // HTBORDER keeps the press from counting as a caption drag, and handle_caption looks for
      // this code when it decides whether a button was pressed.
      hit.code = HTBORDER;
      hit.button = static_cast<int>(i);
      return hit;
    }
  }
  hit.code = HTCAPTION;
  return hit;
}

// Class names ignore case in Windows, so the letters A to Z are folded before comparing. The
// lengths must match first, so a name that merely begins the same does not pass.
bool window_class_is(HWND window, std::u16string_view name) {
  char16_t buffer[64] = {};
  int length = GetClassNameW(window, buffer, 64);
  if (length <= 0 || static_cast<size_t>(length) != name.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < name.size(); ++i) {
    if (lower(buffer[i]) != lower(name[i])) return false;
  }
  return true;
}

// The painted window: a memory DC holding a bitmap of the window's size.
// It is copied to the window only by the frame's painting.
struct skin_frame::buffer {
  // Sole owner of the bitmap handle. Copying is disabled because two owners would delete the same
  // handle twice.
  struct owned_bitmap {
    explicit owned_bitmap(HBITMAP held) : handle(held) {}
    ~owned_bitmap() {
      if (handle) DeleteObject(handle);
    }
    owned_bitmap(const owned_bitmap&) = delete;
    owned_bitmap& operator=(const owned_bitmap&) = delete;
    HBITMAP handle;
  };

  buffer(HDC compatible_with, int width, int height)
      : bitmap(CreateCompatibleBitmap(compatible_with, width, height)), dc(compatible_with), size{width, height} {
    // Selecting needs both objects; if either could not be created, usable() reports false and the
    // buffer is not to be drawn on.
    if (bitmap.handle && dc) dc.select(bitmap.handle);
  }

  bool usable() const { return bitmap.handle && dc; }

  // Declared first, so it goes after the DC has given it back.
  owned_bitmap bitmap;
  memory_dc dc;
  SIZE size;
};

// Dialogs start with white as their control colour. Other windows start unset, which sends
// control_colours down its first branch until a colour is set.
skin_frame::skin_frame(HWND window, WNDPROC previous, bool unicode)
    : window_(window),
      previous_(previous),
      unicode_(unicode),
      control_color_(window_class_is(window, dialog_class) ? 0xFFFFFFu : control_color_unset) {}

skin_frame::~skin_frame() {
  // The frame keeps ownership of this region throughout, since SelectClipRgn works on a copy. The
  // region given to SetWindowRgn is different: it passes to the system.
  if (non_client_) DeleteObject(non_client_);
}

HDC skin_frame::buffer_dc() const { return buffer_ && buffer_->usable() ? buffer_->dc.get() : nullptr; }

skin_frame* skin_frame::find(HWND window) { return registry().find(window); }

// An existing frame is returned untouched, whatever the arguments say; apply is the call that
// reconfigures one.
skin_frame* skin_frame::attach(HWND window, const std::string& skin, int border, int caption) {
  if (skin_frame* existing = find(window)) return existing;
  return apply(window, skin, skin_frame_from_style, border, caption);
}

skin_frame* skin_frame::apply(HWND window, const std::string& skin, int flags, int border, int caption) {
  if (!IsWindow(window)) return nullptr;
  skin_frame* frame = find(window);
  bool fresh = frame == nullptr;
  std::u16string text;
  if (fresh) {
    register_text_setter();
    bool unicode = IsWindowUnicode(window);
    text = get_window_text_wide(window);
    // The frame must be in the registry before the new procedure is installed, because
    // skin_frame_wnd_proc hands a window without a frame to DefWindowProcA. The previous procedure
    // is read here, while it is still the current one.
    frame = registry().add(
        window, std::unique_ptr<skin_frame>(new skin_frame(window, window_procedure(window, unicode), unicode)));
    set_window_procedure(window, unicode, &skin_frame_wnd_proc);
  }
  frame->configure(skin, flags, border, caption);
  // Done only once per window: set_caption_button appends, so a second pass would duplicate the
  // buttons. It also has to follow configure, because button places are computed from border_ and
  // caption_.
  if (fresh && frame->has_caption_) {
    frame->set_rich_caption(text);
    frame->add_standard_caption_buttons();
    skin_children(window);
    if (HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(program_small_icon), IMAGE_ICON, 0, 0,
                                 LR_SHARED | LR_DEFAULTSIZE)) {
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // configure has already painted the buffer, but at that time the caption text was not set yet.
    frame->paint_buffer();
    InvalidateRect(window, nullptr, TRUE);
  }
  return frame;
}

void skin_frame::configure(const std::string& skin, int flags, int border, int caption) {
  skin_ = skin;
  RECT window_rect{};
  GetWindowRect(window_, &window_rect);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  // The present frame is measured from where the client area starts. With the window at (100, 100)
  // and the client origin at (108, 131), the border is 8 and the caption 131 - 8 - 100 = 23.
  int measured_border = origin.x - window_rect.left;
  int measured_caption = origin.y - measured_border - window_rect.top;

  DWORD style = style_of(window_);
  if (flags & skin_frame_from_style) {
    // One bit of WS_CAPTION is enough here, so this can be true where has_full_caption is false.
    // Such a window gets the caption painting but no standard buttons.
    has_caption_ = (style & WS_DLGFRAME) || window_class_is(window_, dialog_class);
    skinned_ = (ex_style_of(window_) & WS_EX_CLIENTEDGE) || border >= 0 || caption >= 0 || has_caption_;
    paints_background_ = false;
    // Only windows without a caption get this name. A captioned one may keep an empty name, and
    // paint_skin then asks for the lists "nca-" and "ca-".
    if (skinned_ && skin_.empty() && !has_caption_) skin_ = "wnd-border";
    if (skinned_ && has_caption_) {
      paints_background_ = true;
      flags |= skin_frame_shaped;
    }
  } else {
    skinned_ = (flags & skin_frame_skinned) != 0;
    paints_background_ = (flags & skin_frame_paints_background) != 0;
    has_caption_ = false;
    if (skin_.empty()) skin_ = "default";
  }
  // Negative sizes ask for defaults. A captioned window gets border 7 and caption 21; if the
  // caller gives border 4, the caption becomes 24, so the two still add up to 28. Other windows
  // get 6 and 0.
  if (border < 0) border = has_caption_ ? 7 : 6;
  if (caption < 0) caption = has_caption_ ? 28 - border : 0;
  shaped_ = (flags & skin_frame_shaped) != 0;
  keep_region_ = shaped_ && (flags & skin_frame_keep_region);
  if (has_caption_ || (flags & skin_frame_white_controls)) control_color_ = 0xFFFFFF;

  if (skinned_) {
    // Set before SetWindowPos, because SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE during
    // that call, and the handler reads these two values.
    border_ = border;
    caption_ = caption;
    if (border != measured_border || caption != measured_caption) {
      // The client area keeps its size (and, for children, its place).
      RECT client = with_scroll_bars(screen_client_rect(window_), style);
      HWND parent = (style & WS_CHILD) ? GetParent(window_) : nullptr;
      if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&client), 2);
      // For a client area of (100, 100, 300, 200) with border 7 and caption 21 this gives (93, 72,
      // 307, 207). The WM_NCCALCSIZE case takes off the same amounts and arrives at the old client
      // size.
      RECT wanted{client.left - border, client.top - border - caption, client.right + border, client.bottom + border};
      UINT place = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER;
      // Only a child with a parent is moved so that its client area stays in place. Top-level
      // windows, dialogs and children that would land at a negative position keep their top-left
      // corner and change size only.
      if (wanted.left < 0 || wanted.top < 0 || !parent || window_class_is(window_, dialog_class)) place |= SWP_NOMOVE;
      SetWindowPos(window_, nullptr, wanted.left, wanted.top, width_of(wanted), height_of(wanted), place);
    }
  }
  if (has_caption_) {
    WORD language = lang_id(current_language());
    LCID wanted = MAKELCID(language, SORT_DEFAULT);
    // This changes the locale of the calling thread, not just of the window. A language id of 0
    // leaves it as it is.
    if (language && GetThreadLocale() != wanted) SetThreadLocale(wanted);
  }
  // Forced, because the skin may have changed while the size stayed the same.
  update(true);
}

// Several buttons share slot 1, and the style read at drawing time decides which of them shows, so
// maximising needs no new buttons. With both boxes present, maximise is in slot 1 and minimise in
// slot 2; with only a minimise box, minimise moves to slot 1. A maximised window shows restore
// instead of maximise.
void skin_frame::add_standard_caption_buttons() {
  if (!has_full_caption(style_of(window_))) return;
  struct standard {
    int slot, image;
    WPARAM command;
    DWORD required, excluded;
    const char* tip;
  } const table[] = {
      {0, caption_cell_close, SC_CLOSE, 0, 0, "TIP_TITLE_CLOSE"},
      {1, caption_cell_restore, SC_RESTORE, WS_MAXIMIZE | WS_MAXIMIZEBOX, 0, "TIP_TITLE_RESTORE"},
      {1, caption_cell_maximise, SC_MAXIMIZE, WS_MAXIMIZEBOX, WS_MAXIMIZE, "TIP_TITLE_MAXIMIZE"},
      {1, caption_cell_minimise, SC_MINIMIZE, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, "TIP_TITLE_MINIMIZE"},
      {2, caption_cell_minimise, SC_MINIMIZE, WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, "TIP_TITLE_MINIMIZE"},
  };
  for (const standard& s : table) {
    set_caption_button(s.slot, s.image, WM_SYSCOMMAND, s.command, s.required, s.excluded, s.tip, u"");
  }
}

// A slot of 0 or more appends a button at that place. A negative one rewrites an existing button
// and keeps its position: -1 is the first in the list, -2 the second. An index past the end is
// ignored.
void skin_frame::set_caption_button(int slot, int image, UINT message, WPARAM command, DWORD required_style,
                                    DWORD excluded_style, const std::string& tip_key, const std::u16string& text) {
  caption_button* target;
  if (slot >= 0) {
    caption_button made;
    POINT place = caption_button_place(slot, border_, caption_, (ex_style_of(window_) & WS_EX_TOOLWINDOW) != 0);
    made.x_offset = place.x;
    made.y = place.y;
    buttons_.push_back(made);
    target = &buttons_.back();
  } else {
    // Negating in 64 bits keeps the smallest int from overflowing.
    size_t index = static_cast<size_t>(-int64_t{slot}) - 1;
    if (index >= buttons_.size()) return;
    target = &buttons_[index];
  }
  target->image = image;
  target->message = message;
  target->command = command;
  target->required_style = required_style;
  target->excluded_style = excluded_style;
  target->tip_key = tip_key;
  target->text = text;
}

// Stores the text only; the title changes in the buffer at the next paint_buffer.
void skin_frame::set_rich_caption(const std::u16string& text) { rich_caption_ = caption_markup + text; }

void skin_frame::update(bool force) {
  RECT window_rect{};
  if (!GetWindowRect(window_, &window_rect)) return;
  int width = width_of(window_rect), height = height_of(window_rect);
  // A mere move ends here, before window_rect_ is rewritten, so that member is good for comparing
  // sizes but not for positions. The hit tests ask Windows for the current rectangle.
  if (!force && buffer_ && width == width_of(window_rect_) && height == height_of(window_rect_)) return;
  window_rect_ = window_rect;
  GetClientRect(window_, &client_rect_);
  screen_client_ = screen_client_rect(window_);
  if (width <= 0 || height <= 0) return;

  HDC window_dc = GetWindowDC(window_);
  auto made = std::make_unique<buffer>(window_dc, width, height);
  if (window_dc) ReleaseDC(window_, window_dc);
  // The new buffer is built completely before it replaces the old one. If GDI cannot supply it,
  // the frame goes on with the previous picture.
  if (!made->usable()) return;
  buffer_ = std::move(made);
  paint_buffer();
  // Must follow paint_buffer, because the shape is read from the painted pixels.
  if (shaped_) cut_shape();

  // The frame area in window coordinates: the window less the client area
  // and its scroll bars.
  RECT client = with_scroll_bars(screen_client_, style_of(window_));
  OffsetRect(&client, -window_rect.left, -window_rect.top);
  HRGN whole = CreateRectRgn(0, 0, width, height);
  HRGN inside = CreateRectRgnIndirect(&client);
  // CombineRgn needs a destination region that already exists; an empty one will do. Since the
  // inner rectangle lies within the whole, XOR leaves just the ring around it.
  if (!non_client_) non_client_ = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(non_client_, whole, inside, RGN_XOR);
  DeleteObject(whole);
  DeleteObject(inside);

  if (shaped_) {
    InvalidateRect(window_, nullptr, TRUE);
    // A wparam of 1 stands for the entire window rather than an update region. The message comes
    // back through handle and ends in paint_non_client.
    SendMessageW(window_, WM_NCPAINT, 1, 0);
  }
}

void skin_frame::cut_shape() {
  SIZE size = buffer_->size;
  HRGN region = CreateRectRgn(0, 0, size.cx, size.cy);
  RECT inner{shape_margin, shape_margin, size.cx - shape_margin, size.cy - shape_margin};
  // The middle is skipped only if it is at least 10 by 10. A 200 by 100 window leaves out (10, 10,
  // 190, 90); one 25 pixels wide would leave a middle of 5, so all its pixels are examined.
  bool skip_inner = width_of(inner) >= shape_margin && height_of(inner) >= shape_margin;
  RECT all{0, 0, size.cx, size.cy};
  // Starts from the full rectangle and takes the key-coloured runs out of it, so the region must
  // cover the whole area beforehand.
  region_from_bitmap(all, region, buffer_->dc.get(), skip_inner ? &inner : nullptr);
  if (keep_region_) {
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    // A window without a region has nothing to keep.
    if (GetWindowRgn(window_, current) != ERROR) CombineRgn(region, region, current, RGN_AND);
    DeleteObject(current);
  }
  SetWindowRgn(window_, region, TRUE);  // the window owns it now
}

void skin_frame::paint_buffer() {
  if (!buffer_ || !buffer_->usable()) return;
  HDC dc = buffer_->dc.get();
  RECT all{0, 0, buffer_->size.cx, buffer_->size.cy};
  // Gives pixels no skin element covers a defined value. If the top-left pixel stays uncovered,
  // black becomes the colour that cut_shape removes.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  paint_skin(dc);
}

void skin_frame::paint_skin(HDC dc) {
  if (!has_caption_) {
    paint_skin_elements(window_, dc, skin_, 0, !skinned_);
    return;
  }
  paint_skin_elements(window_, dc, "nca-" + skin_, state_, false);
  int left = border_, top = border_ + caption_;
  int saved = SaveDC(dc);
  // The clip goes in before the origin moves, because its coordinates are read relative to the
  // origin in force at the call. RestoreDC undoes both together.
  IntersectClipRect(dc, left, top, left + client_rect_.right, top + client_rect_.bottom);
  SetViewportOrgEx(dc, left, top, nullptr);
  paint_skin_elements(window_, dc, "ca-" + skin_, 0, true);
  RestoreDC(dc, saved);

  DWORD style = style_of(window_);
  if (!(style & WS_SYSMENU)) return;
  // With border 7 and a client width of 400 the title runs from 30 to 331. At a client width of 99
  // or less the rectangle is empty and no text is drawn.
  RECT title{2 * border_ + 16, 0, client_rect_.right - 69, border_ + caption_};
  if (!IsRectEmpty(&title)) {
    HGDIOBJ previous_font = SelectObject(dc, gui_font());
    int previous_mode = SetBkMode(dc, TRANSPARENT);
    draw_rich_text(nullptr, dc, rich_caption_, title, rich_one_line, rich_middle);
    SetBkMode(dc, previous_mode);
    SelectObject(dc, previous_font);
  }
  if (!(ex_style_of(window_) & WS_EX_TOOLWINDOW)) {
    // With border 7 and caption 21 the bottom edge lies at (21 + 7 - 20) / 2 + 20 = 24, which
    // centres a texture 20 pixels high in the 28 rows.
    draw_skin_texture(border_, (caption_ + border_ - 20) / 2 + 20, dc, "logo-icon-small");
  }
}

void skin_frame::draw_caption_button(HDC dc, int index) {
  const caption_button& b = buttons_[static_cast<size_t>(index)];
  HBITMAP strip = caption_strip();
  if (!b.shows(style_of(window_)) || b.image < 0 || !strip || !buffer_) return;
  RECT origin{0, 0, buffer_->size.cx, buffer_->size.cy};
  RECT square = b.square(origin);
  // The background is put back from the buffer first. The strip is blended, so without this each
  // redraw would add to the last one and an old hover highlight would remain.
  BitBlt(dc, square.left, square.top, caption_button_size, caption_button_size, buffer_->dc.get(), square.left,
         square.top, SRCCOPY);
  // Cell 0 is the resting look, 1 is either hovered or pressed, and 2 is both at once. The
  // button's own image is blended over that cell.
  int cell = (hovered_ == index ? 1 : 0) + (pressed_ == index ? 1 : 0);
  alpha_blend_texture(dc, square.left, square.top, caption_button_size, caption_button_size, strip,
                      cell * caption_button_size, 0);
  alpha_blend_texture(dc, square.left, square.top, caption_button_size, caption_button_size, strip,
                      b.image * caption_button_size, 0);
}

void skin_frame::draw_caption_buttons(HDC dc) {
  for (size_t i = 0; i < buttons_.size(); ++i) draw_caption_button(dc, static_cast<int>(i));
}

void skin_frame::redraw_caption_button(int index) {
  // Accepts -1, so callers can pass a hovered or pressed index without checking it.
  if (index < 0 || static_cast<size_t>(index) >= buttons_.size()) return;
  HDC dc = GetWindowDC(window_);
  if (!dc) return;
  if (non_client_) SelectClipRgn(dc, non_client_);
  draw_caption_button(dc, index);
  ReleaseDC(window_, dc);
}

void skin_frame::copy_buffer_to(HDC dc) {
  if (!dc || !buffer_ || !buffer_->usable()) return;
  POINT previous{};
  // The target's origin is the client corner, while the buffer starts at the window corner. With
  // border 7 and caption 21 the picture shifts by (-7, -28), so buffer pixel (7, 28) lands on
  // client pixel (0, 0).
  int dx = skinned_ ? -border_ : 0, dy = skinned_ ? -(border_ + caption_) : 0;
  OffsetViewportOrgEx(dc, dx, dy, &previous);
  BitBlt(dc, 0, 0, buffer_->size.cx, buffer_->size.cy, buffer_->dc.get(), 0, 0, SRCCOPY);
  // The DC can belong to the sender of WM_ERASEBKGND, so its origin is put back.
  SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
}

void skin_frame::paint_non_client() {
  HDC dc = GetWindowDC(window_);
  if (!dc) return;
  // Keeps the copy off the client area and the scroll bars, which are painted elsewhere.
  if (non_client_) SelectClipRgn(dc, non_client_);
  if (buffer_ && buffer_->usable())
    BitBlt(dc, 0, 0, buffer_->size.cx, buffer_->size.cy, buffer_->dc.get(), 0, 0, SRCCOPY);
  if (has_caption_) draw_caption_buttons(dc);
  ReleaseDC(window_, dc);
}

frame_hit skin_frame::hit_test(POINT p) {
  frame_hit_area area;
  GetWindowRect(window_, &area.window);
  area.client = screen_client_rect(window_);
  area.border = border_;
  area.caption = caption_;
  area.style = style_of(window_);
  area.has_menu = GetMenu(window_) != nullptr;
  return frame_hit_test(area, buttons_, p);
}

// Skips the same buttons as frame_hit_test, so both give the same index for a point on a button,
// but it leaves the border band and the caption limits out.
int skin_frame::button_at(POINT p) const {
  RECT window_rect{};
  GetWindowRect(window_, &window_rect);
  DWORD style = style_of(window_);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const caption_button& b = buttons_[i];
    if (!b.message || !b.shows(style)) continue;
    RECT square = b.square(window_rect);
    if (PtInRect(&square, p)) return static_cast<int>(i);
  }
  return -1;
}

void skin_frame::show_system_menu(POINT p) {
  HMENU menu = GetSystemMenu(window_, FALSE);
  if (!menu) return;
  HWND window = window_;
  busy_ = true;
  UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, 0, window, nullptr));
  // The menu runs its own message loop, in which the window and this frame can go away. That is
  // why the handle was copied to a local and is looked up before a member is used again.
  if (find(window) != this) return;
  busy_ = false;
  if (command) SendMessageW(window, WM_SYSCOMMAND, command, MAKELPARAM(p.x, p.y));
}

// Hover and press end, and the capture the hover took is given back.
void skin_frame::end_hover() {
  int hovered = hovered_, pressed = pressed_;
  if (hovered < 0 && pressed < 0) return;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case then finds
  // nothing to do. The redraws below need the cleared values too, or the buttons would keep their
  // highlight.
  hovered_ = pressed_ = -1;
  if (GetCapture() == window_) ReleaseCapture();
  tool_tip_hide();
  redraw_caption_button(hovered);
  if (pressed != hovered) redraw_caption_button(pressed);
}

LRESULT skin_frame::call_previous(UINT message, WPARAM wparam, LPARAM lparam) {
  return call_window_procedure(previous_, is_unicode_os(), window_, message, wparam, lparam);
}

// Returns true when the message is finished and `result` holds the answer. On false, handle
// carries on with its own switch and ignores `result`.
bool skin_frame::handle_caption(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_SETTEXT: {
      std::u16string text;
      if (lparam && unicode_) text = reinterpret_cast<const char16_t*>(lparam);
      else if (lparam) text = text_to_wide(reinterpret_cast<const char*>(lparam), std::strlen(reinterpret_cast<const char*>(lparam)));
      set_rich_caption(text);
      // The layer draws no caption of its own when the text changes, so the
      // text is simply set; the frame draws the new title.
      HWND window = window_;
      result = call_previous(message, wparam, lparam);
      // The previous procedure can run foreign code that destroys the window, so the frame is
      // confirmed before it paints.
      if (find(window) != this) return true;
      paint_buffer();
      SendMessageW(window_, WM_NCPAINT, 1, 0);
      return true;
    }
    case WM_SETCURSOR: {
      result = call_previous(message, wparam, lparam);
      // The low word is widened with its sign because some hit codes, such as HTTRANSPARENT (-1),
      // are negative.
      auto code = static_cast<LRESULT>(static_cast<SHORT>(LOWORD(lparam)));
      // Repaints once when the pointer reaches another part of the frame, such as a sizing edge;
      // further cursor messages with the same code do nothing.
      if (code != last_hit_ && code != HTBORDER && code != HTCLIENT && code != HTSYSMENU && code != HTCAPTION) {
        SendMessageW(window_, WM_NCPAINT, 1, 0);
        last_hit_ = code;
      }
      return true;
    }
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      frame_hit hit = hit_test(p);
      if (hit.button >= 0) {
        // Hit tests arrive with each mouse movement, so the tip is shown only when the button
        // under the pointer changes.
        if (hit.button != tip_button_) {
          tip_button_ = hit.button;
          tool_tip_show(POINT{p.x, p.y + caption_button_size}, buttons_[static_cast<size_t>(hit.button)].tip_key);
        }
      } else if (tip_button_ >= 0) {
        tip_button_ = -1;
        tool_tip_hide();
      }
      result = hit.code;
      return true;
    }
    case WM_NCACTIVATE:
      if (!wparam) end_hover();
      if (wparam != last_activation_) {
        last_activation_ = wparam;
        SendMessageW(window_, WM_NCPAINT, 1, 0);
      }
      // Answering here without the previous procedure prevents the standard caption from being
      // drawn. The value 1 lets the activation change go ahead.
      result = 1;
      return true;
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE: {
      POINT p = screen_point_of(window_, message, lparam);
      if (hovered_ >= 0) {
        RECT window_rect{};
        GetWindowRect(window_, &window_rect);
        RECT square = buttons_[static_cast<size_t>(hovered_)].square(window_rect);
        if (!PtInRect(&square, p)) {
          int left = hovered_;
          hovered_ = -1;
          // While a button is held down the capture stays, so its release is still seen after the
          // pointer has left the button.
          if (pressed_ < 0 && GetCapture() == window_) ReleaseCapture();
          redraw_caption_button(left);
          tool_tip_hide();
          return false;
        }
      }
      // Client moves matter only while a button is pressed. They occur over the caption too,
      // because a window holding the capture gets its mouse messages as client ones.
      if (message != WM_NCMOUSEMOVE && pressed_ < 0) return false;
      int under = button_at(p);
      if (under < 0) return false;
      if (under != hovered_) {
        int before = hovered_;
        hovered_ = under;
        // The capture lets the frame notice the pointer leaving the button even when it goes
        // straight out of the window.
        if (pressed_ < 0) SetCapture(window_);
        redraw_caption_button(before);
        redraw_caption_button(under);
      }
      result = 0;
      return true;
    }
    case WM_CAPTURECHANGED:
      // Another window took the mouse: nothing stays hovered or pressed.
      if (reinterpret_cast<HWND>(lparam) != window_ && (hovered_ >= 0 || pressed_ >= 0)) {
        int hovered = hovered_, pressed = pressed_;
        hovered_ = pressed_ = -1;
        redraw_caption_button(hovered);
        redraw_caption_button(pressed);
      }
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) end_hover();
      return false;
    case WM_SHOWWINDOW:
      if (!wparam) end_hover();
      return false;
    default:
      break;
  }
  if ((message == WM_NCLBUTTONDOWN || message == WM_NCLBUTTONDBLCLK || message == WM_NCRBUTTONDOWN) &&
      wparam == HTCAPTION && !narrow_window_text_mode()) {
    HWND window = window_;
    // The press never reaches the default handling that would activate the window, so that is done
    // here.
    if (!(style_of(window) & WS_CHILD)) SetActiveWindow(window);
    busy_ = true;
    // The drag starts where the press was and ends on that button's release.
    SendMessageW(window, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, lparam);
    // The move loop runs inside SendMessageW, so the frame may be gone when the call returns.
    if (find(window) == this) busy_ = false;
    result = 0;
    return true;
  }
  if (is_button_down(message)) {
    POINT p = screen_point_of(window_, message, lparam);
    frame_hit hit = hit_test(p);
    // A non-client press carries its hit code in wparam. Once a hover has taken the capture,
    // presses arrive as client messages without one, and the fresh hit test is used.
    LRESULT code = is_non_client_mouse(message) ? static_cast<LRESULT>(wparam) : hit.code;
    if (code == HTSYSMENU) {
      show_system_menu(p);
      result = 0;
      return true;
    }
    // A press counts only on the button that is already hovered; otherwise it falls through to the
    // usual handling.
    if (code == HTBORDER && hovered_ >= 0 && button_at(p) == hovered_) {
      pressed_ = hovered_;
      redraw_caption_button(pressed_);
      result = 0;
      return true;
    }
    return false;
  }
  if (is_button_up(message)) {
    // Covers a press dragged off its button. ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // that case resets and redraws both buttons, so the members are read only after it.
    if (hovered_ < 0 && pressed_ >= 0 && GetCapture() == window_) ReleaseCapture();
    int pressed = pressed_, hovered = hovered_;
    if (pressed < 0) return false;
    // The command is sent only if the button is released over the one that was pressed; letting go
    // elsewhere cancels it.
    if (pressed == hovered) {
      tool_tip_hide();
      const caption_button& b = buttons_[static_cast<size_t>(pressed)];
      // Command and message are copied out first, because the frame and its button list may no
      // longer exist once the message is sent.
      WPARAM command = is_right_button(message) && b.right_command ? b.right_command : b.command;
      UINT send = b.message;
      HWND window = window_;
      // The hover's capture goes first: the command may open a menu or a
      // loop of its own.
      hovered_ = -1;
      last_hit_ = -1;
      if (GetCapture() == window) ReleaseCapture();
      SendMessageW(window, send, command, 0);
      if (find(window) != this) {
        result = 0;
        return true;
      }
    }
    pressed_ = -1;
    redraw_caption_button(pressed);
    if (hovered != pressed) redraw_caption_button(hovered);
    result = 0;
    return true;
  }
  return false;
}

LRESULT skin_frame::control_colours(UINT message, WPARAM wparam, LPARAM lparam) {
  auto dc = reinterpret_cast<HDC>(wparam);
  auto control = reinterpret_cast<HWND>(lparam);
  if (control_color_ == control_color_unset) {
    // The previous procedure runs first so that its text colour stays in the DC; the background
    // mode and the brush are then replaced. Its own brush is used when no background brush is
    // loaded.
    LRESULT brush = call_previous(message, wparam, lparam);
    SetBkMode(dc, TRANSPARENT);
    HBRUSH background = skin_background_brush();
    return background ? reinterpret_cast<LRESULT>(background) : brush;
  }
  COLORREF colour = control_color_ & 0xFFFFFF;
  bool opaque = (control_color_ & control_color_opaque_bits) != 0;
  // Read-only edit controls announce themselves with WM_CTLCOLORSTATIC, so the class and style are
  // checked to treat them as edits too.
  bool edit = message == WM_CTLCOLOREDIT ||
              (message == WM_CTLCOLORSTATIC && window_class_is(control, u"Edit") && (style_of(control) & ES_READONLY));
  if (edit) {
    LRESULT brush = call_previous(message, wparam, lparam);
    if (opaque) SetBkColor(dc, colour);
    return brush;
  }
  if (opaque) {
    SetBkColor(dc, colour);
    return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
  }
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, colour);
  HBRUSH background = skin_background_brush();
  return background ? reinterpret_cast<LRESULT>(background) : call_previous(message, wparam, lparam);
}

LRESULT skin_frame::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (has_caption_) {
    LRESULT result = 0;
    if (handle_caption(message, wparam, lparam, result)) return result;
  }
  switch (message) {
    case WM_SIZE: {
      LRESULT result = call_previous(message, wparam, lparam);
      // Comes after the previous procedure and does nothing when the size is unchanged.
      update(false);
      return result;
    }
    case WM_PAINT:
      if (!paints_background_) break;
      {
        PAINTSTRUCT ps{};
        // BeginPaint also validates the update region. Without it Windows would keep sending
        // WM_PAINT, even if there is no buffer to copy.
        HDC dc = BeginPaint(window_, &ps);
        copy_buffer_to(dc);
        EndPaint(window_, &ps);
      }
      return 0;
    case WM_ERASEBKGND:
      if (!paints_background_) break;
      copy_buffer_to(reinterpret_cast<HDC>(wparam));
      return 1;
    case WM_CTLCOLOR:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return control_colours(message, wparam, lparam);
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item && item->CtlType == ODT_BUTTON) {
        // Owner-draw requests go to the parent window, so the frame passes them on to the button
        // object that can draw them. Other items go to the previous procedure.
        if (skin_button* button = skin_button::find(item->hwndItem)) {
          button->draw(*item);
          return 1;
        }
      }
      break;
    }
    case WM_WINDOWPOSCHANGING: {
      LRESULT result = call_previous(message, wparam, lparam);
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (pos && !(pos->flags & SWP_NOSIZE)) update(false);
      return result;
    }
    case WM_NCCALCSIZE: {
      if (!skinned_ || !lparam) break;
      auto* r = reinterpret_cast<RECT*>(lparam);  // the first rectangle either way
      DWORD style = style_of(window_);
      r->left += border_;
      r->right -= border_;
      r->top += border_ + caption_;
      r->bottom -= border_;
      if (style & WS_VSCROLL) r->right -= GetSystemMetrics(SM_CXVSCROLL);
      if (style & WS_HSCROLL) r->bottom -= GetSystemMetrics(SM_CYHSCROLL);
      // A window smaller than its frame gets an empty client area, not one with negative width or
      // height.
      if (r->right < r->left) r->right = r->left;
      if (r->bottom < r->top) r->bottom = r->top;
      return 0;
    }
    case WM_NCPAINT:
      if (!skinned_) break;
      // The previous procedure draws the scroll bars. paint_non_client then covers the frame it
      // drew and leaves the bars alone through its clip region.
      if (style_of(window_) & (WS_VSCROLL | WS_HSCROLL)) call_previous(message, wparam, lparam);
      paint_non_client();
      return 0;
    case WM_SYNCPAINT:
      return call_previous(message, 4, lparam);
    default:
      break;
  }
  return call_previous(message, wparam, lparam);
}

LRESULT CALLBACK skin_frame_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  skin_frame* frame = skin_frame::find(window);
  if (!frame) return DefWindowProcA(window, message, wparam, lparam);
  // These two end the subclassing and do not reach handle.
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    return end_subclass(registry(), window, frame->previous_, frame->unicode_, is_unicode_os(), message, wparam,
                        lparam);
  }
  return frame->handle(message, wparam, lparam);
}

void skin_frame::set_control_color(HWND window, uint32_t colour) {
  skin_frame* frame = find(window);
  if (!frame) return;
  frame->control_color_ = colour;
  InvalidateRect(window, nullptr, FALSE);
}

bool skin_frame::set_caption(HWND window, const std::u16string& text) {
  skin_frame* frame = find(window);
  if (!frame) return false;
  frame->set_rich_caption(text);
  // Renews the buffer only; the window shows the new title at its next non-client paint.
  frame->paint_buffer();
  return true;
}

void skin_frame::set_skin(HWND window, int state, const std::string& skin) {
  skin_frame* frame = find(window);
  // Frames without a caption ignore the call: their painting uses frame 0, and state_ counts only
  // for the "nca-" list.
  if (!frame || !frame->has_caption_) return;
  frame->skin_ = skin;
  frame->state_ = state;
  frame->paint_buffer();
  InvalidateRect(window, nullptr, TRUE);
  SendMessageW(window, WM_NCPAINT, 1, 0);
}

void skin_frame::repaint(HWND window) {
  if (skin_frame* frame = find(window)) frame->paint_buffer();
}

void init_skin_controls(bool narrow_mode, HBITMAP caption_strip_bitmap) {
  set_narrow_window_text_mode(narrow_mode);
  // LoadImage reads the file whole and checks its headers, so a short or
  // damaged file gives no brush rather than a read past its end.
  std::string path = path_in_folder(program_folder(), "cli-bk.bmp");
  HBRUSH brush = nullptr;
  if (HANDLE image = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)) {
    brush = CreatePatternBrush(static_cast<HBITMAP>(image));
    // A pattern brush keeps its own copy of the bitmap, so the loaded one can go.
    DeleteObject(image);
  } else {
    log_gui_string("no control background: " + path);
  }
  HBRUSH previous;
  {
    std::lock_guard<std::mutex> hold(controls().lock);
    controls().strip = caption_strip_bitmap;
    // Handles are swapped under the lock and the old brush is deleted after it, so later readers
    // get the new one. The strip that was stored before is not deleted here.
    previous = controls().background;
    controls().background = brush;
  }
  if (previous) DeleteObject(previous);
}

HBRUSH skin_background_brush() {
  std::lock_guard<std::mutex> hold(controls().lock);
  return controls().background;
}

// Read by skin_dialog only when a dialog is about to be skinned; frames that exist already stay as
// they are.
void set_skinning_enabled(bool enabled) { skinning_flag() = enabled; }
bool skinning_enabled() { return skinning_flag(); }

void skin_dialog(HWND window) {
  if (!skinning_enabled() || skin_frame::find(window)) return;
  skin_frame::attach(window, "");
  // For a captioned window apply has already walked the children. This call covers windows without
  // a caption, and repeating it leaves framed edits and statics with a rich view as they are.
  skin_children(window);
}

void skin_children(HWND window) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (window_class_is(child, u"Button")) {
      skin_button::attach(child);
    } else if (window_class_is(child, u"Edit")) {
      skin_frame::attach(child, "");
    } else if (window_class_is(child, u"Static")) {
      DWORD style = style_of(child);
      // Images, icons, frames, owner-drawn statics and the like keep their look.
      if ((style & 0xE) == 0xE || (style & 3) == 3 || (style & 0xD) == 0xD) continue;
      if (rich_view::find(child)) continue;
      if (rich_view* view = rich_view::attach(child, true)) view->opaque = false;
    }
  }
}

// Removes pixels of the key colour from `region`, row by row. The region and `inner` count from
// the top-left of `source`, while the key is pixel (0, 0) of the whole image. Since XOR toggles,
// the region has to contain the area beforehand; pixels missing from it would be added.
void region_from_bitmap(const RECT& source, HRGN region, HDC dc, const RECT* inner) {
  if (!region || !dc) return;
  skin_pixels pixels = read_bitmap_pixels(static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP)));
  if (pixels.empty()) return;
  const uint32_t key = pixels.at(0, 0) & 0xFFFFFF;
  if (source.left < 0 || source.top < 0) return;
  // Only pixels inside both the rectangle and the image are looked at.
  auto extent = [](int64_t wanted, int64_t available) { return static_cast<int>(std::clamp<int64_t>(wanted, 0, std::max<int64_t>(available, 0))); };
  // Computed in 64 bits so that extreme rectangles cannot overflow. A source 200 wide on an image
  // 150 wide gives 150, and one starting beyond the image gives 0.
  int width = extent(int64_t{source.right} - source.left, int64_t{pixels.width} - source.left);
  int height = extent(int64_t{source.bottom} - source.top, int64_t{pixels.height} - source.top);
  auto is_key = [&](int x, int y) { return (pixels.at(source.left + x, source.top + y) & 0xFFFFFF) == key; };
  HRGN run = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < height; ++y) {
    bool inner_row = inner && y >= inner->top && y < inner->bottom;
    int x = 0;
    while (x < width) {
      if (inner_row && x >= inner->left && x < inner->right) {
        // Always moves forward, since x was below this edge.
        x = inner->right;
        continue;
      }
      if (!is_key(x, y)) {
        ++x;
        continue;
      }
      int start = x;
      // A run stops at the inner rectangle's left edge; the scan goes on at its right.
      int stop = inner_row && start < inner->left ? std::min(width, static_cast<int>(inner->left)) : width;
      while (x < stop && is_key(x, y)) ++x;
      // In a row of five pixels where the first two and the last have the key colour, the runs are
      // 0 to 2 and 4 to 5. The end is exclusive, and no pixel falls into two runs, so XOR removes
      // each just once.
      SetRectRgn(run, start, y, x, y + 1);
      CombineRgn(region, region, run, RGN_XOR);
    }
  }
  DeleteObject(run);
}
