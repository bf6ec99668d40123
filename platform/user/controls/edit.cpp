// The "Edit" class over edit_model and edit_view: typing, caret keys with
// Shift and Ctrl, mouse selection, lines with wrapping and scrolling (and
// the WS_VSCROLL bar in step), the clipboard, undo, EM_* messages and EN_*
// notifications, read-only and password styles. It draws and hit-tests in
// its client rectangle only, so a subclass that owns the non-client area
// (its size, painting and hit codes) gets its way.
#include <windows.h>

#include "platform/user/controls/edit_model.h"
#include "platform/user/controls/edit_view.h"
#include "platform/user/controls/parent_command.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/dialog_focus.h"
#include "platform/user/dialog_state.h"
#include "platform/user/scroll_bar_step.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orx::platform {
namespace {

// Identifies the drag timer. The WM_TIMER case acts only on this id, so a timer a subclass sets on
// the window needs another one.
constexpr UINT_PTR drag_scroll_timer = 1;
constexpr UINT drag_scroll_interval = 100;
// A COLORREF is laid out 0x00BBGGRR, so select_colour is a dark blue, not a dark red.
constexpr COLORREF back_colour = 0x00FFFFFF, read_only_colour = 0x00C0C0C0, select_colour = 0x00800000;

// One per window: made in WM_NCCREATE, kept as a pointer in the window's extra bytes, deleted in
// WM_NCDESTROY. No layout is kept here; each method that needs one builds an edit_view from the
// window, font and model as they are then, so a view must be built after the model changes, not
// before.
struct edit_control {
  explicit edit_control(edit_options options) : model(options) {}
  edit_model model;
  // Belongs to whoever sent WM_SETFONT and is not deleted here. While null, paint leaves the font
  // already in the DC.
  HFONT font = nullptr;
  bool focused = false;
  // Counts lines as laid out, wrapped ones included, so a change of text or size can leave it too
  // large until settle_view clamps it.
  size_t first_line = 0;  // multi-line: the line at the top
  int x_offset = 0;       // pixels scrolled to the left
  bool selecting = false;  // a mouse drag is extending the selection
  bool drag_scrolling = false;  // the drag is held beyond the text
  // The last mouse position of the drag in client coordinates, kept because a timer tick brings
  // none.
  POINT drag_point{};
  // Measured from the left of the text area as if nothing were scrolled sideways; -1 means not
  // set. Going from x 80 through a line only 30 pixels wide, it stays 80, so the next line is
  // entered at 80 again.
  int goal_x = -1;         // Up and Down keep to this column
};

// Extra bytes start as zero, so this gives null before WM_NCCREATE has stored the pointer and
// again after WM_NCDESTROY.
edit_control* edit_of(HWND window) { return reinterpret_cast<edit_control*>(GetWindowLongPtrW(window, 0)); }

// Read once, at creation. A style bit changed later does not reach the model by itself, which is
// why EM_SETREADONLY sets both.
edit_options options_of(DWORD style) {
  edit_options options;
  options.multiline = (style & ES_MULTILINE) != 0;
  options.password = (style & ES_PASSWORD) && !(style & ES_MULTILINE);
  options.read_only = (style & ES_READONLY) != 0;
  options.number = (style & ES_NUMBER) != 0;
  return options;
}

void notify(HWND window, WORD code) { send_command_to_parent(window, code); }

// Keeps the window's own scroll bars in step with the view.
void update_scroll_bars(HWND window, const edit_control& edit, const edit_view& view) {
  if (view.style & WS_VSCROLL) {
    // The range is inclusive, hence the -1: 50 lines with 10 in view give 0 to 49 and a page of
    // 10, so the thumb stops at 40, where the last line is at the bottom. SIF_DISABLENOSCROLL
    // keeps the bar shown but disabled when everything fits, so the client width does not change.
    SCROLLINFO info{sizeof(info), SIF_ALL | SIF_DISABLENOSCROLL, 0,
                    static_cast<int>(view.layout.line_count()) - 1, static_cast<UINT>(view.visible_lines()),
                    static_cast<int>(edit.first_line), 0};
    SetScrollInfo(window, SB_VERT, &info, TRUE);
  }
  if (view.style & WS_HSCROLL) {
    int widest = 0;
    // Measures every line of the text, so each update costs more as the text grows; only windows
    // with WS_HSCROLL pay for it.
    for (size_t i = 0; i < view.layout.line_count(); ++i) widest = std::max(widest, view.layout.line_width(i));
    SCROLLINFO info{sizeof(info), SIF_ALL | SIF_DISABLENOSCROLL, 0, widest, static_cast<UINT>(view.width()),
                    edit.x_offset, 0};
    SetScrollInfo(window, SB_HORZ, &info, TRUE);
  }
}

// Moves the view to where it may be (after a change of text or size), then
// redraws and moves the bars when anything changed.
void settle_view(HWND window, edit_control& edit, const edit_view& view, bool changed) {
  // If the text shrinks so that the last allowed top line is 5 while first_line is 40, it becomes
  // 5 and the change forces a redraw.
  size_t first = std::min(edit.first_line, view.last_first_line());
  int x = std::max(edit.x_offset, 0);
  if (first != edit.first_line || x != edit.x_offset) changed = true;
  edit.first_line = first;
  edit.x_offset = x;
  // No erase is needed, since paint fills the whole client rectangle itself.
  if (changed) InvalidateRect(window, nullptr, FALSE);
  // Done even when nothing moved, since the range or the page may have changed while the top line
  // stayed the same.
  update_scroll_bars(window, edit, view);
}

// Scrolls so that the caret can be seen: always for EM_SCROLLCARET and the
// caret keys, after typing only as ES_AUTOVSCROLL and ES_AUTOHSCROLL allow.
void show_caret(HWND window, edit_control& edit, bool always) {
  edit_view view(window, edit.font, edit.model);
  bool changed = false;
  size_t caret = edit.model.caret();
  if (edit.model.options().multiline && (always || (view.style & ES_AUTOVSCROLL))) {
    size_t line = view.layout.line_of(caret), page = view.visible_lines();
    size_t first = edit.first_line;
    if (line < first) first = line;
    else if (line >= first + page) first = line - page + 1;
    changed |= first != edit.first_line;
    edit.first_line = first;
  }
  if (always || (view.style & ES_AUTOHSCROLL)) {
    size_t line = view.layout.line_of(caret);
    // Includes the line's alignment but not the scroll offset, so it can be compared with x_offset
    // directly.
    int x = view.align_x(line) + view.layout.x_of(caret);
    int offset = edit.x_offset;
    // The caret is one pixel wide and must lie wholly inside: with a width of 100 and an offset of
    // 0, a caret at 130 gives an offset of 31 and is drawn at 99, the last pixel.
    if (x < offset) offset = x;
    else if (x > offset + view.width() - 1) offset = x - view.width() + 1;
    changed |= offset != edit.x_offset;
    edit.x_offset = offset;
  }
  settle_view(window, edit, view, changed);
}

// The common end of every edit made by key, clipboard, undo or EM_REPLACESEL. The two flags are
// tested apart, so one edit can both change the text and report the limit, and an edit that
// changed nothing sends no EN_UPDATE or EN_CHANGE. The view is settled first, so a parent that
// queries the edit from its handler gets the new scroll position.
void after_edit(HWND window, edit_control& edit, const edit_result& result) {
  if (result.changed) {
    edit.goal_x = -1;
    InvalidateRect(window, nullptr, TRUE);
    show_caret(window, edit, false);
    notify(window, EN_UPDATE);
    notify(window, EN_CHANGE);
  }
  if (result.hit_limit) notify(window, EN_MAXTEXT);
}

// Scrolls a multi-line edit by lines (WM_VSCROLL, EM_LINESCROLL) and
// sideways by pixels.
void scroll_by(HWND window, edit_control& edit, long lines, long pixels) {
  edit_view view(window, edit.font, edit.model);
  long first = static_cast<long>(edit.first_line) + lines;
  edit.first_line = static_cast<size_t>(std::clamp<long>(first, 0, static_cast<long>(view.last_first_line())));
  edit.x_offset = static_cast<int>(std::max<long>(0, edit.x_offset + pixels));
  settle_view(window, edit, view, true);
}

// Turns a scroll code into a row by way of scrolled_row, and does nothing, not even notify, when
// that gives none. EN_VSCROLL is sent from here alone; the wheel and EM_LINESCROLL go straight to
// scroll_by and send nothing.
void vertical_scroll(HWND window, edit_control& edit, WORD code, int thumb) {
  edit_view view(window, edit.font, edit.model);
  user::row_scroll lines{static_cast<int>(edit.first_line), static_cast<int>(view.visible_lines()),
                         static_cast<int>(view.layout.line_count())};
  auto first = user::scrolled_row(code, lines, thumb);
  if (!first) return;
  scroll_by(window, edit, static_cast<long>(*first) - lines.top, 0);
  notify(window, EN_VSCROLL);
}

void horizontal_scroll(HWND window, edit_control& edit, WORD code, int thumb) {
  edit_view view(window, edit.font, edit.model);
  // A page is at least one pixel, so the page codes still move when the text area has no width.
  int step = view.metrics.average_width(), page = std::max(view.width(), 1);
  switch (code) {
    case SB_LINELEFT: scroll_by(window, edit, 0, -step); break;
    case SB_LINERIGHT: scroll_by(window, edit, 0, step); break;
    case SB_PAGELEFT: scroll_by(window, edit, 0, -page); break;
    case SB_PAGERIGHT: scroll_by(window, edit, 0, page); break;
    case SB_THUMBTRACK:
    // The thumb gives an absolute position: at offset 30 a thumb of 100 scrolls by 70.
    case SB_THUMBPOSITION: scroll_by(window, edit, 0, thumb - edit.x_offset); break;
    case SB_LEFT: scroll_by(window, edit, 0, -edit.x_offset); break;
    // Other codes, such as SB_ENDSCROLL, move nothing and so send no EN_HSCROLL.
    default: return;
  }
  notify(window, EN_HSCROLL);
}

void copy_to_clipboard(HWND window, const std::u16string& text) {
  // Fails while another window holds the clipboard open; the copy is then dropped and the old
  // clipboard content stays.
  if (!OpenClipboard(window)) return;
  // Besides clearing the content, this makes the window the clipboard's owner, which has to happen
  // before data is set.
  EmptyClipboard();
  // The clipboard takes movable memory only. The extra character is for the terminator: 5
  // characters need 12 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  if (block) {
    auto* out = static_cast<char16_t*>(GlobalLock(block));
    if (out) {
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      GlobalUnlock(block);
      // The block is unlocked before it is handed over, and once the clipboard has accepted it the
      // system owns it, so it must not be freed or written to here.
      SetClipboardData(CF_UNICODETEXT, block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

// Gives an empty string when the clipboard cannot be opened or holds no text.
std::u16string clipboard_text(HWND window) {
  std::u16string text;
  if (!OpenClipboard(window)) return text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* in = static_cast<const char16_t*>(GlobalLock(block))) {
      // Copies up to the first null. This has to be done before the clipboard is closed, because
      // the block stays the clipboard's and is not freed here.
      text = in;
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return text;
}

// Up, Down, PageUp and PageDown in a multi-line edit: the same column
// `lines` lines away.
void move_lines(HWND window, edit_control& edit, long lines, bool extend) {
  edit_view view(window, edit.font, edit.model);
  size_t caret = edit.model.caret();
  size_t line = view.layout.line_of(caret);
  // Set by the first vertical move of a run only. Later moves reuse it, and a click, an edit or
  // another caret key sets it back to -1.
  if (edit.goal_x < 0) edit.goal_x = view.align_x(line) + view.layout.x_of(caret);
  long target = std::clamp<long>(static_cast<long>(line) + lines, 0, static_cast<long>(view.layout.line_count()) - 1);
  auto index = static_cast<size_t>(target);
  // goal_x is measured from the text area but the layout wants a distance from the line's own
  // start: a goal of 80 on a centred line that begins at 30 asks for 50. A negative result gives
  // the start of the line.
  edit.model.place_caret(view.layout.pos_at(index, edit.goal_x - view.align_x(index)), extend);
}

// Home and End: the shown line's ends (with Ctrl, the text's).
void move_line_end(HWND window, edit_control& edit, bool to_end, bool whole_text, bool extend) {
  edit_model& m = edit.model;
  // A single-line edit has one line, so its ends are the text's ends and no layout is built.
  if (whole_text || !m.options().multiline) {
    m.place_caret(to_end ? m.text().size() : 0, extend);
    return;
  }
  edit_view view(window, edit.font, edit.model);
  const edit_layout::line& line = view.layout.at(view.layout.line_of(m.caret()));
  m.place_caret(to_end ? line.end : line.start, extend);
}

// The dialog a multi-line edit stands in: it wants all keys there
// (DLGC_WANTALLKEYS), so it does the dialog's part of Tab, Enter and Escape
// itself. A child dialog (WS_EX_CONTROLPARENT) passes them to the dialog
// that holds it. Null outside a dialog.
HWND dialog_of(HWND window, const edit_control& edit) {
  // A single-line edit does not ask for all keys, so the dialog's own key handling serves it.
  if (!edit.model.options().multiline) return nullptr;
  HWND dialog = GetParent(window);
  if (dialog == nullptr || dialog_state_of(dialog) == nullptr) return nullptr;
  // Climbs while the dialog is a child and a control parent, and stops below a parent that is not
  // a dialog. For an edit on a page dialog inside a main dialog this gives the main one, so Tab
  // can leave the page and Escape closes the whole.
  while ((GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) && is_control_parent(dialog)) {
    HWND outer = GetParent(dialog);
    if (outer == nullptr || dialog_state_of(outer) == nullptr) break;
    dialog = outer;
  }
  return dialog;
}

bool wants_return(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & ES_WANTRETURN) != 0; }

// A dialog's key in a multi-line edit (Ctrl types the character instead):
// Tab moves on, Enter without ES_WANTRETURN presses the default, Escape
// closes the dialog. True when the key was the dialog's.
bool dialog_key_down(HWND window, const edit_control& edit, WPARAM key, bool shift, bool control) {
  // Runs before the edit's own key handling; false means the key is still the edit's to handle.
  if (control || (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE)) return false;
  HWND dialog = dialog_of(window, edit);
  if (dialog == nullptr) return false;
  switch (key) {
    case VK_TAB: SendMessageW(dialog, WM_NEXTDLGCTL, shift ? 1 : 0, 0); return true;
    case VK_RETURN:
      // False lets the key through, and the line break is then typed when its WM_CHAR arrives.
      if (wants_return(window)) return false;
      press_default_id(dialog);
      return true;
    // Posted, not sent, so this handler has returned before closing the dialog can destroy the
    // edit whose state is in use.
    default: PostMessageW(dialog, WM_CLOSE, 0, 0); return true;
  }
}

// The character that follows such a key is not typed.
bool is_dialog_char(HWND window, const edit_control& edit, WPARAM c) {
  // A key down and its character are separate messages. Without this check Tab would move the
  // focus and also put a tab in the text. The tests must match those in dialog_key_down, or a key
  // would be handled twice or not at all.
  if (GetKeyState(VK_CONTROL) < 0 || dialog_of(window, edit) == nullptr) return false;
  return c == u'\t' || c == 0x1B || (c == u'\r' && !wants_return(window));
}

void key_down(HWND window, edit_control& edit, WPARAM key) {
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool control = GetKeyState(VK_CONTROL) < 0;
  if (dialog_key_down(window, edit, key, shift, control)) return;
  edit_model& m = edit.model;
  bool multiline = m.options().multiline;
  bool keeps_column = false;
  switch (key) {
    case VK_LEFT: m.move_left(shift, control); break;
    case VK_RIGHT: m.move_right(shift, control); break;
    case VK_UP:
    case VK_PRIOR:
    case VK_DOWN:
    case VK_NEXT: {
      if (!multiline) {  // one line: Up and Down go left and right
        if (key == VK_UP) m.move_left(shift);
        if (key == VK_DOWN) m.move_right(shift);
        break;
      }
      // This view lives only long enough to give the page size; move_lines builds its own.
      long page = static_cast<long>(edit_view(window, edit.font, edit.model).visible_lines());
      long lines = key == VK_UP ? -1 : key == VK_DOWN ? 1 : key == VK_PRIOR ? -page : page;
      move_lines(window, edit, lines, shift);
      keeps_column = true;
      break;
    }
    case VK_HOME: move_line_end(window, edit, false, control, shift); break;
    case VK_END: move_line_end(window, edit, true, control, shift); break;
    case VK_DELETE:
      // Shift+Delete cuts. The clipboard keys send messages instead of calling the code directly,
      // so a subclass sees them as it would a menu's WM_CUT.
      if (shift) {
        SendMessageW(window, WM_CUT, 0, 0);
      } else {
        after_edit(window, edit, m.delete_forward());
      }
      // after_edit has already redrawn and reset the goal column, so the caret handling at the end
      // is skipped.
      return;
    case VK_INSERT:
      if (control) SendMessageW(window, WM_COPY, 0, 0);
      if (shift) SendMessageW(window, WM_PASTE, 0, 0);
      return;
    default:
      return;
  }
  // Only a vertical move in a multi-line edit keeps the goal column.
  if (!keeps_column) edit.goal_x = -1;
  // show_caret redraws only if it scrolls, but the caret or selection may have changed without
  // that.
  InvalidateRect(window, nullptr, FALSE);
  show_caret(window, edit, true);
}

void char_typed(HWND window, edit_control& edit, WPARAM c) {
  if (is_dialog_char(window, edit, c)) return;
  // Ctrl+A, C, V, X, Z arrive as control characters.
  switch (c) {
    // Changes the selection but no text, so nothing is notified and the view does not scroll.
    case 0x01: edit.model.select_all(); InvalidateRect(window, nullptr, FALSE); return;
    case 0x03: SendMessageW(window, WM_COPY, 0, 0); return;
    case 0x16: SendMessageW(window, WM_PASTE, 0, 0); return;
    case 0x18: SendMessageW(window, WM_CUT, 0, 0); return;
    case 0x1A: SendMessageW(window, WM_UNDO, 0, 0); return;
    default: break;
  }
  // The remaining control characters, Backspace (0x08) and Enter (0x0D) among them, go to the
  // model like any other.
  after_edit(window, edit, edit.model.type_char(static_cast<char16_t>(c)));
}

// These macros keep the sign. A captured drag reports points left of or above the window, and a
// low word of 0xFFFB must read as -5, not 65531.
POINT point_of(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

// A press puts the caret under the point (Shift: extends the selection to
// it) and starts a drag; a double click takes the word.
void mouse_down(HWND window, edit_control& edit, LPARAM lparam, WPARAM keys, bool double_click) {
  if (GetFocus() != window) SetFocus(window);
  // The point is resolved with the scroll position the user clicked on, before show_caret can
  // change it.
  size_t pos = edit_view(window, edit.font, edit.model).pos_at(point_of(lparam), edit.first_line, edit.x_offset);
  if (double_click) edit.model.select_word_at(pos);
  else edit.model.place_caret(pos, (keys & MK_SHIFT) != 0);
  edit.goal_x = -1;
  // A double click starts no drag, so a small movement before the release does not replace the
  // selected word.
  edit.selecting = !double_click;
  // With the capture, moves and the release reach this window even when the mouse has left it.
  if (edit.selecting) SetCapture(window);
  InvalidateRect(window, nullptr, FALSE);
  show_caret(window, edit, true);
}

// Extends the selection to the point; held beyond the text, the drag goes
// on scrolling on a timer.
void mouse_drag(HWND window, edit_control& edit, POINT p) {
  if (!edit.selecting) return;
  edit_view view(window, edit.font, edit.model);
  edit.drag_point = p;
  bool outside = p.y < view.area.top || p.y >= view.area.bottom || p.x < view.area.left || p.x >= view.area.right;
  // The timer is touched only when the point crosses the edge. Setting it on every move would
  // restart its interval, and a steadily moving mouse could hold off the ticks.
  if (outside != edit.drag_scrolling) {
    edit.drag_scrolling = outside;
    if (outside) SetTimer(window, drag_scroll_timer, drag_scroll_interval, nullptr);
    else KillTimer(window, drag_scroll_timer);
  }
  size_t pos = view.pos_at(p, edit.first_line, edit.x_offset);
  // Movement within one character changes nothing, so it causes no redraw.
  if (pos == edit.model.caret()) return;
  edit.model.place_caret(pos, true);
  InvalidateRect(window, nullptr, FALSE);
  show_caret(window, edit, true);
}

// May run twice for one drag, as releasing the capture brings WM_CAPTURECHANGED; the second call
// finds the flags clear and does nothing more.
void end_drag(HWND window, edit_control& edit) {
  edit.selecting = false;
  if (edit.drag_scrolling) KillTimer(window, drag_scroll_timer);
  edit.drag_scrolling = false;
}

void fill(HDC dc, const RECT& r, COLORREF colour) {
  fill_solid(dc, r, colour);
}

void paint(HWND window, edit_control& edit) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  HBRUSH back = CreateSolidBrush(edit.model.options().read_only ? read_only_colour : back_colour);
  // The owner may choose the colours (WM_CTLCOLORSTATIC when read-only).
  UINT colour_message = edit.model.options().read_only ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  // Asked on every paint, before text is drawn, so a text colour the parent sets in the DC is the
  // one the lines use. The parent's brush stays its own; only `back` is deleted here.
  auto chosen = reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(window), colour_message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
  FillRect(dc, &client, chosen ? chosen : back);
  DeleteObject(back);
  {
    edit_view view(window, edit.font, edit.model);
    HGDIOBJ old_font = edit.font ? SelectObject(dc, edit.font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    // Saved after the font is selected, so RestoreDC removes the clipping and the old font can
    // then be put back separately.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, view.area.left, view.area.top, view.area.right, view.area.bottom);
    // Layout positions index this string directly, so it must have a character for each position
    // the layout covers.
    const std::u16string shown = edit.model.display_text();
    size_t sel_start = edit.model.selection_start(), sel_end = edit.model.selection_end();
    bool show_selection = edit.focused && sel_start != sel_end;
    int height = view.metrics.line_height();
    size_t last = std::min(view.layout.line_count(), edit.first_line + view.visible_lines() + 1);
    for (size_t i = edit.first_line; i < last; ++i) {
      const edit_layout::line& line = view.layout.at(i);
      int x = view.area.left + view.align_x(i) - edit.x_offset;
      int y = view.area.top + static_cast<int>(i - edit.first_line) * height;
      TextOutW(dc, x, y, shown.c_str() + line.start, static_cast<int>(line.end - line.start));
      // The part of the selection on this line. A selection of 3 to 20 gives 3 to 10 on a line
      // from 0 to 10, while a line from 30 to 40 gives 30 to 20, which the test below takes as
      // empty.
      size_t from = std::max(sel_start, line.start), to = std::min(sel_end, line.end);
      if (show_selection && from < to) {
        int left = x + view.layout.x_of(from), right = x + view.layout.x_of(to);
        fill(dc, RECT{left, y, right, y + height}, select_colour);
        COLORREF old_colour = SetTextColor(dc, 0x00FFFFFF);
        TextOutW(dc, left, y, shown.c_str() + from, static_cast<int>(to - from));
        // Puts back the colour in force before, which may be the parent's choice, for the lines
        // that follow.
        SetTextColor(dc, old_colour);
      }
    }
    size_t caret_line = view.layout.line_of(edit.model.caret());
    // The caret is drawn as part of the text, a black bar one pixel wide, so moving it needs a
    // repaint of the window.
    if (edit.focused && caret_line >= edit.first_line && caret_line < last) {
      int x = view.area.left + view.align_x(caret_line) - edit.x_offset + view.layout.x_of(edit.model.caret());
      int y = view.area.top + static_cast<int>(caret_line - edit.first_line) * height;
      fill(dc, RECT{x, y, x + 1, y + height}, 0);
    }
    RestoreDC(dc, saved);
    if (old_font) SelectObject(dc, old_font);
  }
  EndPaint(window, &ps);
}

// EM_LINELENGTH of -1: what is left unselected on the lines the selection touches.
LRESULT unselected_on_selected_lines(const edit_model& m, const edit_layout& layout) {
  // With lines from 0 to 10 and 12 to 20 and a selection of 3 to 14, 3 characters are left before
  // it and 6 after, giving 9. With no selection the result is the length of the caret's line.
  size_t start = m.selection_start(), end = m.selection_end();
  if (start == end) {
    const edit_layout::line& l = layout.at(layout.line_of(start));
    return static_cast<LRESULT>(l.end - l.start);
  }
  const edit_layout::line& first = layout.at(layout.line_of(start));
  const edit_layout::line& last = layout.at(layout.line_of(end));
  // The selection may end inside a line break, beyond last.end; the test keeps the unsigned
  // subtraction from wrapping and counts 0.
  return static_cast<LRESULT>((start - first.start) + (last.end > end ? last.end - end : 0));
}

// EM_GETLINE: the line's text into a buffer whose first WORD gives its size; no terminator.
LRESULT copy_line(const edit_model& m, const edit_layout& layout, WPARAM index, LPARAM buffer) {
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (out == nullptr) return 0;
  // The size shares memory with the output, so it is read before the copy overwrites it.
  size_t room = *reinterpret_cast<const WORD*>(out);
  // A single-line edit ignores the index and gives its one line.
  if (!m.options().multiline) index = 0;
  if (index >= layout.line_count()) return 0;
  const edit_layout::line& l = layout.at(index);
  size_t n = std::min(room, l.end - l.start);
  std::copy_n(m.text().begin() + static_cast<std::ptrdiff_t>(l.start), n, out);
  return static_cast<LRESULT>(n);
}

LRESULT get_text(const edit_control& edit, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (!out || size == 0) return 0;
  const std::u16string& text = edit.model.text();
  // `size` counts the terminator: a size of 4 for "hello" stores "hel" and a null, and returns 3.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  edit_control* edit = edit_of(window);
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* made = new edit_control(options_of(static_cast<DWORD>(create->style)));
    // Goes to the model directly, so the initial text sends no notifications.
    if (create->lpszName) made->model.set_text(create->lpszName);
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(made));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete edit;
    // Cleared so that a later message finds null instead of the deleted object.
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when there is no
  // object yet.
  if (!edit) return DefWindowProcW(window, message, wparam, lparam);
  edit_model& m = edit->model;
  switch (message) {
    case WM_SETTEXT: {
      m.set_text(lparam ? reinterpret_cast<LPCWSTR>(lparam) : u"");
      edit->first_line = 0;
      edit->x_offset = 0;
      edit->goal_x = -1;
      InvalidateRect(window, nullptr, TRUE);
      settle_view(window, *edit, edit_view(window, edit->font, edit->model), true);
      // A program's own text change is told like a typed one.
      notify(window, EN_UPDATE);
      notify(window, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: return get_text(*edit, wparam, lparam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(m.text().size());
    case WM_CHAR: char_typed(window, *edit, wparam); return 0;
    case WM_KEYDOWN: key_down(window, *edit, wparam); return 0;
    case WM_COPY:
      if (auto text = m.copy()) copy_to_clipboard(window, *text);
      return 0;
    case WM_CUT:
      if (auto text = m.cut()) {
        copy_to_clipboard(window, *text);
        after_edit(window, *edit, edit_result{true, false, false});
      }
      return 0;
    case WM_PASTE: after_edit(window, *edit, m.paste(clipboard_text(window))); return 0;
    case WM_CLEAR:
      // The read-only test is made here for the user's command; the EM_REPLACESEL case makes none
      // of its own.
      if (!m.options().read_only) after_edit(window, *edit, m.replace_selection(u"", true));
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      bool undone = m.undo();
      if (undone) after_edit(window, *edit, edit_result{true, false, false});
      return undone ? TRUE : FALSE;
    }
    case EM_CANUNDO: return m.can_undo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: m.empty_undo(); return 0;
    case EM_GETSEL: {
      auto start = static_cast<DWORD>(m.selection_start()), end = static_cast<DWORD>(m.selection_end());
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = start;
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = end;
      // The pointers receive the full positions. The return value has 16 bits for each, so a
      // position of 70000 is returned as 65535.
      return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL:
      // Narrowed to int first so that -1 stays negative however a 64-bit caller widened it. The
      // view does not follow; a program sends EM_SCROLLCARET for that.
      m.set_selection(static_cast<long>(static_cast<int>(wparam)), static_cast<long>(static_cast<int>(lparam)));
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case EM_REPLACESEL:
      after_edit(window, *edit, m.replace_selection(lparam ? reinterpret_cast<LPCWSTR>(lparam) : u"", wparam != 0));
      return 0;
    case EM_LIMITTEXT: m.set_limit(wparam); return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(m.limit());
    case EM_GETMODIFY: return m.modified() ? TRUE : FALSE;
    case EM_SETMODIFY: m.set_modified(wparam != 0); return 0;
    case EM_SETREADONLY: {
      m.set_read_only(wparam != 0);
      LONG style = GetWindowLongW(window, GWL_STYLE);
      SetWindowLongW(window, GWL_STYLE, wparam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: m.set_password_char(static_cast<char16_t>(wparam)); InvalidateRect(window, nullptr, TRUE); return 0;
    case EM_GETPASSWORDCHAR: return m.options().password ? m.options().password_char : 0;
    case EM_SCROLLCARET: show_caret(window, *edit, true); return TRUE;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(edit_view(window, edit->font, edit->model).layout.line_count());
    case EM_LINEINDEX: {
      edit_view view(window, edit->font, edit->model);
      // -1 asks for the caret's line. A line past the end gives -1, as 0 is a valid start.
      size_t line = static_cast<int>(wparam) == -1 ? view.layout.line_of(m.caret()) : wparam;
      return line < view.layout.line_count() ? static_cast<LRESULT>(view.layout.at(line).start) : -1;
    }
    case EM_LINELENGTH: {
      edit_view view(window, edit->font, edit->model);
      if (static_cast<int>(wparam) == -1) return unselected_on_selected_lines(m, view.layout);
      // wparam is a character position here, not a line number. One equal to the text's length is
      // still valid and means the last line.
      if (wparam > m.text().size()) return 0;
      const edit_layout::line& line = view.layout.at(view.layout.line_of(wparam));
      return static_cast<LRESULT>(line.end - line.start);
    }
    case EM_LINEFROMCHAR: {
      edit_view view(window, edit->font, edit->model);
      size_t pos = static_cast<int>(wparam) == -1 ? m.selection_start() : std::min<size_t>(wparam, m.text().size());
      return static_cast<LRESULT>(view.layout.line_of(pos));
    }
    case EM_GETLINE: return copy_line(m, edit_view(window, edit->font, edit->model).layout, wparam, lparam);
    case EM_GETFIRSTVISIBLELINE: {
      if (m.options().multiline) return static_cast<LRESULT>(edit->first_line);
      // One line: the first character shown whole.
      edit_view view(window, edit->font, edit->model);
      size_t pos = view.layout.pos_at(0, edit->x_offset);
      // pos_at picks the nearest boundary, which may lie left of the view. With characters 8
      // pixels wide and an offset of 10 it gives 1, at x 8; that character is partly hidden, so
      // the answer is 2.
      if (view.layout.x_of(pos) < edit->x_offset && pos < m.text().size()) ++pos;
      return static_cast<LRESULT>(pos);
    }
    case EM_LINESCROLL: {
      if (!m.options().multiline) return FALSE;
      int step = edit_view(window, edit->font, edit->model).metrics.average_width();
      // lparam counts lines and wparam characters, turned into pixels by the average width: 3
      // characters of 7 pixels scroll by 21.
      scroll_by(window, *edit, static_cast<long>(static_cast<LONG>(lparam)),
                static_cast<long>(static_cast<int>(wparam)) * step);
      return TRUE;
    }
    case WM_VSCROLL:
      if (m.options().multiline) vertical_scroll(window, *edit, LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_MOUSEWHEEL: {
      if (!m.options().multiline) return 0;
      if (int lines = user::wheel_rows(wparam)) scroll_by(window, *edit, lines, 0);
      return 0;
    }
    case WM_HSCROLL: horizontal_scroll(window, *edit, LOWORD(wparam), HIWORD(wparam)); return 0;
    case WM_CREATE: settle_view(window, *edit, edit_view(window, edit->font, edit->model), false); return 0;
    case WM_SIZE: settle_view(window, *edit, edit_view(window, edit->font, edit->model), true); return 0;
    case WM_GETDLGCODE:
      // A multi-line edit takes Tab, Enter and Escape itself (dialog_key_down).
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (m.options().multiline ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      edit->focused = true;
      InvalidateRect(window, nullptr, FALSE);
      notify(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      edit->focused = false;
      InvalidateRect(window, nullptr, FALSE);
      notify(window, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: mouse_down(window, *edit, lparam, wparam, false); return 0;
    case WM_LBUTTONDBLCLK: mouse_down(window, *edit, lparam, wparam, true); return 0;
    case WM_MOUSEMOVE: mouse_drag(window, *edit, point_of(lparam)); return 0;
    case WM_TIMER:
      // A tick already in the queue can arrive after the timer is killed, so the flag is checked
      // as well as the id.
      if (wparam == drag_scroll_timer && edit->drag_scrolling) {
        // Each tick moves the caret a line (or a character) on past the view's edge.
        edit->model.place_caret(
            edit_view(window, edit->font, edit->model).pos_at(edit->drag_point, edit->first_line, edit->x_offset), true);
        InvalidateRect(window, nullptr, FALSE);
        show_caret(window, *edit, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (edit->selecting) {
        // The drag is ended before the capture is released, since ReleaseCapture sends
        // WM_CAPTURECHANGED back into this procedure.
        end_drag(window, *edit);
        if (GetCapture() == window) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: end_drag(window, *edit); return 0;
    case WM_SETFONT:
      edit->font = reinterpret_cast<HFONT>(wparam);
      // lparam says whether to redraw, but a top line that the new font makes invalid is corrected
      // and redrawn either way.
      settle_view(window, *edit, edit_view(window, edit->font, edit->model), lparam != 0);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(edit->font);
    case WM_PAINT: paint(window, *edit); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_edit_class() {
  // The extra bytes hold the pointer that edit_of reads at offset 0. Without CS_DBLCLKS no
  // WM_LBUTTONDBLCLK would come, and a double click could not select a word.
  register_control_class(u"Edit", edit_proc, static_cast<int>(sizeof(LONG_PTR)), CS_DBLCLKS, IDC_IBEAM);
}

}  // namespace orx::platform
