/*
 * Turns a standard button into an owner-drawn one and keeps its caption, check mark, hover and
 * press state in an object found by window handle. Attaching reads the old state, registers the
 * object and swaps the window procedure. From then on messages reach handle, which updates the
 * flags, invalidates the window and mostly passes the message to the earlier procedure. Painting
 * arrives separately through draw, which reduces those flags to one drawing state and paints by
 * kind.
 */
#include "client/gui/skin-button.h"

#include "client/gui/base-dialog.h"
#include "client/gui/gui-font.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/offscreen-dc.h"
#include "client/gui/rich-text.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-store.h"
#include "client/gui/tool-tip.h"
#include "client/gui/window-subclass.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr size_t narrow_text_limit = 8192;
constexpr int check_box_size = 13;
constexpr int check_text_inset = 18;
constexpr int group_text_inset = 5;
constexpr int grow_by = 3;
constexpr char16_t push_markup[] = u"<b><font color=FFFFFF>";

subclass_registry<skin_button>& registry() {
  static subclass_registry<skin_button> instance;
  return instance;
}

// Language texts and tips reach skinned buttons once the first one exists.
void register_text_setters() {
  static std::once_flag once;
  std::call_once(once, [] {
    skinned_text_setters setters;
    setters.button_text = &skin_button::set_text;
    setters.button_tip = &skin_button::set_tip;
    register_skinned_text_setters(setters);
  });
}

// An ANSI window's text is read as bytes and decoded as UTF-8, cut at 8191 bytes because the
// buffer also holds the terminator. A failed or empty read gives an empty string.
std::u16string window_text_of(HWND window, bool unicode) {
  if (unicode) return get_window_text_wide(window);
  std::string narrow(narrow_text_limit, '\0');
  int length = GetWindowTextA(window, narrow.data(), static_cast<int>(narrow.size()));
  narrow.resize(static_cast<size_t>(std::max(length, 0)));
  return text_to_wide_utf8(narrow);
}

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

}  // namespace

// Push is the fallback, so default push buttons and buttons that were already owner-drawn are
// handled as push buttons too.
skin_button_kind button_kind_of(DWORD style) {
  switch (style & BS_TYPEMASK) {
    case BS_GROUPBOX: return skin_button_kind::group_box;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return skin_button_kind::radio;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: return skin_button_kind::check_box;
    default: return skin_button_kind::push;
  }
}

bool button_is_automatic(DWORD style) {
  DWORD type = style & BS_TYPEMASK;
  return type == BS_AUTORADIOBUTTON || type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
}

// The order of the tests is the priority. A checked box that is also disabled or hovered still
// gives the pressed state, and a hovered button with the focus gives hovered.
int button_drawing_state(UINT item_state, bool pressed, bool checked, bool hovered) {
  if (pressed || checked) return button_state_pressed;
  if (hovered) return button_state_hovered;
  if (item_state & ODS_DISABLED) return button_state_disabled;
  if (item_state & ODS_FOCUS) return button_state_focused;
  return button_state_normal;
}

// The ampersand goes before the split, so "A,&B" gives "A" and "B". Only the first comma splits:
// "A,B,C" gives "A" and "B,C". Without a comma both halves are the whole text.
std::array<std::u16string, 5> button_texts(const std::u16string& caption, bool push) {
  std::u16string text = caption;
  if (size_t amp = text.find(u'&'); amp != std::u16string::npos) text.erase(amp, 1);
  std::u16string a = text, b = text;
  if (size_t comma = text.find(u','); comma != std::u16string::npos) {
    a = text.substr(0, comma);
    b = text.substr(comma + 1);
  }
  if (push) {
    a = push_markup + a;
    b = push_markup + b;
  }
  std::array<std::u16string, 5> texts;
  texts[button_state_normal] = a;
  texts[button_state_hovered] = a;
  texts[button_state_focused] = b;
  texts[button_state_pressed] = b;
  texts[button_state_disabled] = a;
  return texts;
}

skin_button::skin_button(HWND window, WNDPROC previous, bool unicode, DWORD style)
    : window_(window),
      previous_(previous),
      unicode_(unicode),
      original_style_(style),
      kind_(button_kind_of(style)),
      automatic_(button_is_automatic(style)) {}

skin_button::~skin_button() = default;

skin_button* skin_button::find(HWND window) { return registry().find(window); }

skin_button* skin_button::attach(HWND window) {
  if (skin_button* existing = find(window)) return existing;
  if (!IsWindow(window)) return nullptr;
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if (style & (BS_ICON | BS_BITMAP)) return nullptr;
  register_text_setters();
  bool unicode = IsWindowUnicode(window);
  std::unique_ptr<skin_button> made(new skin_button(window, window_procedure(window, unicode), unicode, style));
  skin_button* button = made.get();
  // Asked before the button turns owner-drawn: check boxes and radio
  // buttons keep answering as what they are (Enter does not press a check
  // box, arrows move in a radio group).
  button->original_dialog_code_ = SendMessageW(window, WM_GETDLGCODE, 0, 0);
  // The object must be registered before start swaps the window procedure, since the new procedure
  // finds it through the registry and would otherwise send messages to DefWindowProcA.
  registry().add(window, std::move(made));
  button->start("default");
  return button;
}

// Everything held by the old button is read first, then the procedure and style change, and the
// window grows last so that the resize already runs through handle and centres the image again.
void skin_button::start(const std::string& skin) {
  focused_ = GetFocus() == window_;
  press_offset_ = 1;
  alignment_ = rich_centre;
  skin_ = resolve_button_alias(skin);

  RECT window_rect{};
  GetWindowRect(window_, &window_rect);
  int width = window_rect.right - window_rect.left, height = window_rect.bottom - window_rect.top;
  // The window ends up 6 pixels larger each way, so a 100 by 20 button has a text area of 105 by
  // 25 inside a window of 106 by 26.
  text_rect_ = RECT{0, 0, width + 5, height + 5};
  if (kind_ != skin_button_kind::push) {
    int inset = kind_ == skin_button_kind::group_box ? group_text_inset : check_text_inset;
    // The inset leaves room for the mark on the side away from the text. With a 105 wide area, a
    // check box's text starts at 18, or ends at 87 when the style puts the text on the left.
    if (original_style_ & BS_LEFTTEXT) {
      text_rect_.right -= inset;
      alignment_ = rich_right;
    } else {
      text_rect_.left += inset;
      alignment_ = rich_left;
    }
  }
  take_caption(window_text_of(window_, unicode_));
  measure_image(reinterpret_cast<HBITMAP>(SendMessageW(window_, BM_GETIMAGE, IMAGE_BITMAP, 0)));
  // This must be asked before the procedure is replaced, because afterwards BM_GETCHECK is
  // answered from checked_ itself. An indeterminate box counts as checked.
  checked_ = SendMessageW(window_, BM_GETCHECK, 0, 0) != BST_UNCHECKED;

  set_window_procedure(window_, unicode_, &skin_button_wnd_proc);
  // Only the type bits are replaced. The original style stays in original_style_, which later code
  // reads because the window's own type is now always owner-drawn.
  SetWindowLongW(window_, GWL_STYLE, static_cast<LONG>((original_style_ & ~BS_TYPEMASK) | BS_OWNERDRAW));

  HWND parent = (original_style_ & WS_CHILD) ? GetParent(window_) : nullptr;
  // Growing by 3 on each side keeps the centre in place: a child at (10, 10) of 100 by 20 moves to
  // (7, 7) and becomes 106 by 26. If the new corner would be negative, or there is no parent, the
  // window grows without moving.
  POINT at{window_rect.left - grow_by, window_rect.top - grow_by};
  if (parent) ScreenToClient(parent, &at);
  UINT place = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!parent || at.x < 0 || at.y < 0) place |= SWP_NOMOVE;
  SetWindowPos(window_, nullptr, at.x, at.y, width + 2 * grow_by, height + 2 * grow_by, place);
}

void skin_button::take_caption(const std::u16string& caption) {
  texts_ = button_texts(caption, kind_ == skin_button_kind::push);
}

// Used for bitmaps supplied through the window's image messages. The button does not own them, so
// a store image held before is released and the whole bitmap is shown from its corner.
void skin_button::measure_image(HBITMAP image) {
  image_ = image;
  image_owner_.reset();
  source_ = POINT{0, 0};
  image_size_ = bitmap_size(image);
  centre_image();
}

void skin_button::centre_image() {
  RECT client{};
  GetClientRect(window_, &client);
  // Smaller images sit one pixel past the middle: 16 in 106 gives 45 + 1 = 46. An image of 120
  // gives -7, so it is cut on both sides.
  auto centre = [](int space, int size) { return (space - size) / 2 + (size < space ? 1 : 0); };
  image_at_ = POINT{centre(client.right, image_size_.cx), centre(client.bottom, image_size_.cy)};
}

void skin_button::set_skin(HWND window, const std::string& name) {
  if (skin_button* button = attach(window)) {
    button->skin_ = resolve_button_alias(name);
    InvalidateRect(window, nullptr, FALSE);
  }
}

bool skin_button::set_text(HWND window, const std::u16string& caption) {
  skin_button* button = find(window);
  if (!button) return false;
  button->take_caption(caption);
  InvalidateRect(window, nullptr, FALSE);
  return true;
}

bool skin_button::set_tip(HWND window, const std::string& key) {
  skin_button* button = find(window);
  if (!button) return false;
  button->tip_key_ = key;
  return true;
}

bool skin_button::set_press_offset(HWND window, int pixels) {
  skin_button* button = find(window);
  if (!button) return false;
  button->press_offset_ = pixels;
  return true;
}

// The image is taken from the store's record at this moment; if the record is later given another
// image, the button goes on showing the one it holds.
bool skin_button::set_image(HWND window, int texture, int frame) {
  skin_button* button = find(window);
  if (!button) return false;
  skin_texture found;
  if (!get_skin_texture(texture, found)) return true;
  button->image_ = found.bitmap();
  button->image_owner_ = found.image;
  // Frames lie at multiples of the step, so frame 2 with an x_step of 16 starts 32 pixels into the
  // bitmap.
  button->source_ = POINT{frame * found.x_step, frame * found.y_step};
  button->image_size_ = SIZE{found.frame_width, found.frame_height};
  button->centre_image();
  InvalidateRect(window, nullptr, FALSE);
  return true;
}

void skin_button::redraw() {
  if (kind_ == skin_button_kind::check_box || kind_ == skin_button_kind::radio) {
    // They stand on the parent's skin: the parent repaints beneath them.
    HWND parent = GetParent(window_);
    RECT area{};
    GetWindowRect(window_, &area);
    // The two corners are converted together from screen to parent coordinates. The parent erases
    // this area because the button answers WM_ERASEBKGND without painting; without it an old mark
    // or focus frame could remain under the new one.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
    InvalidateRect(parent, &area, TRUE);
  }
  InvalidateRect(window_, nullptr, FALSE);
}

// Ends the hover without repainting. Callers invalidate the window themselves where the hover
// shows.
void skin_button::leave_hover() {
  KillTimer(window_, skin_button_hover_timer);
  ticks_ = 0;
  hovered_ = false;
  tool_tip_hide();
}

bool skin_button::cursor_inside() const {
  POINT p = cursor();
  RECT window_rect{};
  GetWindowRect(window_, &window_rect);
  if (!PtInRect(&window_rect, p)) return false;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // Window regions are relative to the window's corner, hence the subtraction. ERROR is what a
  // window without a region gives, and then the rectangle alone decides.
  bool inside = GetWindowRgn(window_, region) == ERROR ||
                PtInRegion(region, p.x - window_rect.left, p.y - window_rect.top);
  DeleteObject(region);
  return inside;
}

// Tests the original style, since the current type is owner-drawn for each skinned button.
bool skin_button::reports_double_clicks() const {
  DWORD type = original_style_ & BS_TYPEMASK;
  return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON || type == BS_OWNERDRAW ||
         (original_style_ & BS_NOTIFY);
}

// Whether the button procedure beneath is about to send BN_CLICKED: a check
// mark changes only then, so what the button shows and what its parent is
// told agree.
bool skin_button::click_follows(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONUP: {
      // Must be asked before the earlier procedure sees the message, because that procedure
      // releases the capture. A press that began elsewhere, or a release outside the client area,
      // does not click.
      if (GetCapture() != window_) return false;
      RECT client{};
      GetClientRect(window_, &client);
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      return PtInRect(&client, p) != 0;
    }
    case WM_KEYUP:
      // BM_GETSTATE goes to the earlier procedure, whose pushed bit shows that the space key went
      // down here and was not cancelled. The bit is cleared once that procedure handles the
      // release.
      return wparam == VK_SPACE && (call_previous(BM_GETSTATE, 0, 0) & BST_PUSHED);
    case BM_CLICK:
      return true;
    default:
      return false;
  }
}

// Callers must clear pressed_ first, as the mouse and key release branches do, or nothing changes.
// Buttons that are not automatic wait for their parent to send BM_SETCHECK.
void skin_button::toggle_check() {
  if (!automatic_ || pressed_) return;
  if (kind_ != skin_button_kind::radio) {
    checked_ = !checked_;
    redraw();
    return;
  }
  checked_ = true;
  redraw();
  HWND parent = GetParent(window_);
  // The group is walked once round; a walk that never comes back stops at
  // the first window seen twice.
  std::vector<HWND> seen;
  // In a group of A, B and C, a click on B visits C, then A, and stops on returning to B. The
  // others are cleared by message, so each updates its own flag and repaints itself.
  for (HWND other = GetNextDlgGroupItem(parent, window_, FALSE); other && other != window_;
       other = GetNextDlgGroupItem(parent, other, FALSE)) {
    if (std::find(seen.begin(), seen.end(), other) != seen.end()) break;
    seen.push_back(other);
    skin_button* button = find(other);
    if (button && button->automatic_ && button->kind_ == skin_button_kind::radio)
      SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

void skin_button::draw_text(HDC dc, int state, int vertical, bool focus_rect) {
  HGDIOBJ previous_font = SelectObject(dc, gui_font());
  int previous_mode = SetBkMode(dc, TRANSPARENT);
  RECT drawn{};
  draw_rich_text(nullptr, dc, texts_[static_cast<size_t>(state)], text_rect_, alignment_, vertical, &drawn);
  if (focus_rect) {
    // The measured text rectangle is moved to where the alignment puts the text. With 105 pixels
    // of room and 45 of text, 60 are free: the shift is 30 when centred, 60 when right-aligned and
    // 0 when left-aligned.
    int free_width = (text_rect_.right - text_rect_.left) - (drawn.right - drawn.left);
    int shift = alignment_ == rich_centre ? free_width / 2 : alignment_ == rich_right ? free_width : 0;
    OffsetRect(&drawn, shift, 0);
    InflateRect(&drawn, 2, 0);
    LOGBRUSH brush{BS_SOLID, GetTextColor(dc), 0};
    // This pen sets every other pixel, which gives the dotted focus frame in the text's colour.
    // The hollow brush leaves the text inside untouched, and the pen is deselected before it is
    // deleted.
    HPEN pen = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &brush, 0, nullptr);
    HGDIOBJ previous_pen = SelectObject(dc, pen);
    HGDIOBJ previous_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, drawn.left, drawn.top, drawn.right, drawn.bottom);
    SelectObject(dc, previous_brush);
    SelectObject(dc, previous_pen);
    DeleteObject(pen);
  }
  SetBkMode(dc, previous_mode);
  SelectObject(dc, previous_font);
}

void skin_button::draw_check_or_radio(HDC dc, int state, const RECT&) {
  // With the text on the left of a 105 wide area, text_rect_.right is 87, so the 13 pixel box
  // spans 92 to 105 and just fits the 106 wide window.
  int x = alignment_ == rich_right ? text_rect_.right + 5 : 0;
  int y = (text_rect_.bottom - check_box_size) / 2;
  RECT box{x, y, x + check_box_size, y + check_box_size};
  UINT kind = kind_ == skin_button_kind::radio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
  DrawFrameControl(dc, &box, DFC_BUTTON, kind | DFCS_TRANSPARENT | (checked_ ? DFCS_CHECKED : 0));
  draw_text(dc, state, rich_middle, focused_);
}

// With an image, the skin and the image are composed in a buffer unless narrow_window_text_mode()
// holds; everything else is painted straight onto the given context. The caption is drawn only
// when there is no image.
void skin_button::draw_push(const DRAWITEMSTRUCT& item, int state) {
  POINT at = image_at_;
  if (state == button_state_pressed) {
    at.x += press_offset_;
    at.y += press_offset_;
  }
  if (image_ && !narrow_window_text_mode()) {
    // One extra row and column: the margin alpha drawing into the buffer leaves.
    RECT area{item.rcItem.left, item.rcItem.top, item.rcItem.right + 1, item.rcItem.bottom + 1};
    offscreen_dc buffer(item.hDC, &area, true);
    if (!buffer.dc()) return;
    // Elements with alpha blend with what lies beneath them, so the buffer first needs a copy of
    // the current surface.
    if (skin_elements_use_alpha(skin_)) {
      BitBlt(buffer.dc(), area.left, area.top, area.right - area.left, area.bottom - area.top, item.hDC, area.left,
             area.top, SRCCOPY);
    }
    paint_skin_elements(window_, buffer.dc(), skin_, state, false);
    alpha_blend_offscreen(buffer, at.x, at.y, image_size_.cx, image_size_.cy, image_, source_.x, source_.y);
    return;
  }
  paint_skin_elements(window_, item.hDC, skin_, state, false);
  if (image_) {
    alpha_blend_texture(item.hDC, at.x, at.y, image_size_.cx, image_size_.cy, image_, source_.x, source_.y);
  } else {
    draw_text(item.hDC, state, rich_middle, false);
  }
}

void skin_button::draw(const DRAWITEMSTRUCT& item) {
  int state = button_drawing_state(item.itemState, pressed_, checked_, hovered_);
  // Saving the context lets the final restore undo the clipping and any other setting changed
  // while drawing. The region can be deleted at once because SelectClipRgn works on a copy.
  int saved = SaveDC(item.hDC);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(window_, region) != ERROR) SelectClipRgn(item.hDC, region);
  DeleteObject(region);
  switch (kind_) {
    case skin_button_kind::group_box: draw_text(item.hDC, state, rich_top, false); break;
    case skin_button_kind::check_box:
    case skin_button_kind::radio: draw_check_or_radio(item.hDC, state, item.rcItem); break;
    case skin_button_kind::push: draw_push(item, state); break;
  }
  RestoreDC(item.hDC, saved);
}

LRESULT skin_button::call_previous(UINT message, WPARAM wparam, LPARAM lparam) {
  return call_window_procedure(previous_, unicode_, window_, message, wparam, lparam);
}

// A case that returns has fully answered the message; one that breaks lets the earlier procedure
// have it at the end.
LRESULT skin_button::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  bool push = kind_ == skin_button_kind::push;
  switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The flag changes before the earlier procedure runs, so a repaint or query during that call
      // already sees the new focus.
      focused_ = message == WM_SETFOCUS;
      if (!focused_) leave_hover();
      LRESULT result = call_previous(message, wparam, lparam);
      redraw();
      return result;
    }
    case WM_SETTEXT: {
      // A null pointer leaves the caption empty, which clears all five texts apart from the markup
      // of push buttons.
      std::u16string caption;
      if (lparam && unicode_) caption = reinterpret_cast<const char16_t*>(lparam);
      else if (lparam) caption = text_to_wide_utf8(reinterpret_cast<const char*>(lparam));
      take_caption(caption);
      // The window keeps the caption too, so reading its text back gives what was set.
      call_previous(message, wparam, lparam);
      InvalidateRect(window_, nullptr, FALSE);
      return 1;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED: {
      LRESULT result = call_previous(message, wparam, lparam);
      // The client area may have changed size, and the image position is stored rather than worked
      // out at each paint.
      centre_image();
      return result;
    }
    case WM_GETDLGCODE:
      if (push) break;
      return original_dialog_code_;
    case WM_NCHITTEST:
      // A group box lets clicks through to the buttons it frames.
      if (kind_ == skin_button_kind::group_box) return HTTRANSPARENT;
      break;
    case BM_GETCHECK:
      return checked_ ? BST_CHECKED : BST_UNCHECKED;
    // The mark lives only in checked_: the earlier procedure is not told, and any value but
    // unchecked sets it.
    case BM_SETCHECK:
      checked_ = wparam != BST_UNCHECKED;
      redraw();
      return 0;
    case BM_SETIMAGE: {
      if (wparam != IMAGE_BITMAP) break;
      measure_image(reinterpret_cast<HBITMAP>(lparam));
      LRESULT result = call_previous(message, wparam, lparam);
      InvalidateRect(window_, nullptr, FALSE);
      return result;
    }
    case BM_CLICK: {
      tool_tip_hide();
      if (click_follows(message, wparam, lparam)) toggle_check();
      return call_previous(message, wparam, lparam);
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
      if (wparam != VK_SPACE) break;
      tool_tip_hide();
      // The order is essential. The click is judged while the earlier procedure still holds its
      // pushed state, pressed_ is cleared so that toggle_check acts, and the mark changes before
      // BN_CLICKED goes out, so a parent that asks in its handler gets the new value.
      bool clicks = click_follows(message, wparam, lparam);
      pressed_ = message == WM_KEYDOWN;
      if (clicks) toggle_check();
      LRESULT result = call_previous(message, wparam, lparam);
      InvalidateRect(window_, nullptr, FALSE);
      return result;
    }
    case WM_TIMER:
      if (wparam != skin_button_hover_timer) break;
      if (cursor_inside()) {
        // The tenth tick of 50 ms comes after about half a second. Testing for equality shows the
        // tip once per hover, as the count keeps rising past 10.
        if (++ticks_ == skin_button_tip_ticks && !tip_key_.empty()) {
          POINT p = cursor();
          tool_tip_show(POINT{p.x, p.y + 20}, tip_key_);
        }
      } else {
        // The end of a hover is noticed by this polling, so it can lag behind the cursor by one
        // timer interval.
        leave_hover();
        if (push) InvalidateRect(window_, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (!IsWindowEnabled(window_)) break;
      // While the mouse is held, dragging off the button releases its pressed look and dragging
      // back restores it. Repainting happens only when that changes.
      if (GetCapture() == window_) {
        bool over = WindowFromPoint(cursor()) == window_;
        if (over != pressed_) {
          pressed_ = over;
          InvalidateRect(window_, nullptr, FALSE);
        }
      }
      // hovered_ guards the timer: later moves inside the button do not restart it, so small
      // movements do not put off the tip.
      if (!hovered_ && cursor_inside()) {
        hovered_ = true;
        ticks_ = 0;
        if (push) InvalidateRect(window_, nullptr, FALSE);
        SetTimer(window_, skin_button_hover_timer, skin_button_hover_ms, nullptr);
      }
      break;
    case WM_LBUTTONDBLCLK:
      // Kinds that report no double click take the second click as a press,
      // as they did before they were owner-drawn.
      if (reports_double_clicks()) break;
      message = WM_LBUTTONDOWN;
      [[fallthrough]];
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      // Same order as for the space key: judge the click, clear pressed_, toggle the mark, and
      // only then let the earlier procedure notify the parent.
      bool clicks = click_follows(message, wparam, lparam);
      pressed_ = message == WM_LBUTTONDOWN;
      if (clicks) toggle_check();
      tool_tip_hide();
      LRESULT result = call_previous(message, wparam, lparam);
      InvalidateRect(window_, nullptr, FALSE);
      return result;
    }
    case WM_RBUTTONUP: {
      tool_tip_hide();
      POINT p = cursor();
      // Each coordinate is cut to 16 bits. On a monitor left of or above the primary one they are
      // negative, so the receiver must read them as signed values.
      PostMessageW(GetParent(window_), skin_button_right_click, static_cast<WPARAM>(GetDlgCtrlID(window_)),
                   MAKELPARAM(p.x, p.y));
      break;
    }
    default:
      break;
  }
  return call_previous(message, wparam, lparam);
}

LRESULT CALLBACK skin_button_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  skin_button* button = skin_button::find(window);
  if (!button) return DefWindowProcA(window, message, wparam, lparam);
  // The timer stops before the object leaves the registry. The button is not touched after
  // end_subclass, which gets the earlier procedure and both character-set flags as arguments.
  if (message == WM_DESTROY || message == WM_NCDESTROY) {
    KillTimer(window, skin_button_hover_timer);
    return end_subclass(registry(), window, button->previous_, button->unicode_, button->unicode_, message, wparam,
                        lparam);
  }
  return button->handle(message, wparam, lparam);
}
