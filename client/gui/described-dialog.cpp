/*
 * Builds a dialog from an XML description, shows it and collects what the user entered.
 * run_description turns the child elements into template items and the root into the header, then
 * runs the base class's loop. During that run on_init fills the controls, on_message colours them,
 * and on_destroy reads them back into an XML tree and a packet. The link between an element and
 * its control is the control id recorded on the element while the template is built; filling,
 * colouring and reading back all depend on it. Loaded images belong to the object and are freed
 * only after the window is gone.
 */
#include "client/gui/described-dialog.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-packetize.h"

#include <atomic>
#include <cstdlib>
#include <map>

#include "client/gui/gui-font.h"
#include "client/gui/gui-text.h"
#include "client/gui/program-folder.h"

namespace {

constexpr UINT ctlcolor_message = 0x0019;  // WM_CTLCOLOR of 16-bit programs
constexpr WPARAM small_icon = 0, big_icon = 1;

// Ids of elements without one: process-wide, never reset.
std::atomic<unsigned> next_automatic_id{1000};

// Styles of different control classes share values, such as SS_ICON and BS_AUTOCHECKBOX with 0x3,
// so a word means something only on the right element. IDOK and IDCANCEL are listed because ids go
// through the same parser.
const struct style_word {
  const char* word;
  DWORD bits;
} style_words[] = {
    {"IDOK", 0x1},           {"IDCANCEL", 0x2},          {"WS_BORDER", 0x800000},   {"WS_CAPTION", 0xC00000},
    {"WS_POPUP", 0x80000000}, {"WS_SYSMENU", 0x80000},    {"WS_VSCROLL", 0x200000},  {"WS_EX_APPWINDOW", 0x40000},
    {"WS_EX_CLIENTEDGE", 0x200}, {"BS_AUTORADIOBUTTON", 0x9}, {"BS_AUTOCHECKBOX", 0x3}, {"BS_CENTER", 0x300},
    {"CBS_DROPDOWN", 0x2},   {"CBS_DROPDOWNLIST", 0x3},  {"SS_BITMAP", 0xE},        {"SS_ICON", 0x3},
    {"SS_CENTER", 0x1},      {"SS_RIGHT", 0x2},          {"ES_AUTOVSCROLL", 0x40},  {"ES_AUTOHSCROLL", 0x80},
    {"ES_MULTILINE", 0x4},   {"ES_WANTRETURN", 0x1000},  {"ES_PASSWORD", 0x20},     {"WS_GROUP", 0x20000},
};

// A missing attribute reads as an empty string; callers that must tell the two apart ask has_attr.
std::string attr_text(const xml_node& element, const char* name) {
  const char* value = element.get_attr_value(name);
  return value ? value : "";
}

int attr_number(const xml_node& element, const char* name) { return kstd::atoi(attr_text(element, name)); }

bool has_attr(const xml_node& element, const char* name) { return element.find_attr(name) != nullptr; }

struct element_rect {
  int left, top, right, bottom;
};

element_rect rect_of(const xml_node& element) {
  element_rect r{attr_number(element, "left"), attr_number(element, "top"), attr_number(element, "right"),
                 attr_number(element, "bottom")};
  // A non-zero width or height wins over right or bottom: left 10 with width 50 gives right 60,
  // whatever right said.
  if (int width = attr_number(element, "width")) r.right = r.left + width;
  if (int height = attr_number(element, "height")) r.bottom = r.top + height;
  return r;
}

// A given non-zero number is the id; anything else is read as style words
// (so "IDOK" is 1) and moves the counter on, whose value a missing id takes.
WORD id_of(const xml_node& element) {
  std::string text = attr_text(element, "id");
  int number = kstd::atoi(text);
  if (number != 0 && text.find_first_not_of("0123456789") == std::string::npos) return static_cast<WORD>(number);
  unsigned automatic = next_automatic_id.fetch_add(1);
  if (!has_attr(element, "id")) return static_cast<WORD>(automatic);
  return static_cast<WORD>(parse_style_words(text));
}

bool is_check_button(HWND control, const xml_node& element) {
  // The low four style bits hold the button's type: 0 is a plain push button, 3 an automatic check
  // box, 9 an automatic radio button. They are read from the live window and not from the
  // description.
  return element.name == "Button" && (GetWindowLongW(control, GWL_STYLE) & 0xF) != 0;
}

// Description images are bare names of files in the program's folder.
bool bare_file_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

}  // namespace

DWORD parse_style_words(const std::string& text) {
  DWORD style = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  // strtoul also accepts leading blanks and a sign, so "-1" would set every bit; such text starts
  // from 0 instead.
  if (!text.empty() && (text[0] < '0' || text[0] > '9')) style = 0;  // only a number at the start counts
  // Words are found anywhere in the text, so separators don't matter and unknown words are
  // skipped. "CBS_DROPDOWNLIST" also matches "CBS_DROPDOWN", which does no harm because 0x3 | 0x2
  // is still 0x3; with "|WS_VSCROLL" after it the result is 0x200003.
  for (const auto& entry : style_words)
    if (text.find(entry.word) != std::string::npos) style |= entry.bits;
  return style;
}

CDescribedDialog::CDescribedDialog(HWND parent_window) : CBaseDialog(0, parent_window) {}

CDescribedDialog::~CDescribedDialog() {
  // Destroyed here and not left to the base class, so that WM_DESTROY still reaches this class's
  // on_destroy. The images go afterwards, since the window may be showing them until then.
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  free_images();
}

bool CDescribedDialog::load_description(const std::string& xml_text) {
  xml_parse_info info = default_xml_parse_info();
  return description_.load(xml_text, info);
}

void CDescribedDialog::add_element(xml_node& element, const placeholder_pairs& placeholders) {
  element_rect r = rect_of(element);
  WORD id = id_of(element);
  std::string title = attr_text(element, "title");
  DWORD style = parse_style_words(attr_text(element, "style")) | WS_VISIBLE;
  // Extended styles can come as words in "exstyle", as a number in "ex-style", or as both
  // combined.
  DWORD ex_style = parse_style_words(attr_text(element, "exstyle")) |
                   static_cast<DWORD>(kstd::atoi(attr_text(element, "ex-style")));
  // Positions and sizes are dialog units, which the template stores as 16-bit values.
  auto x = static_cast<short>(r.left), y = static_cast<short>(r.top);
  auto cx = static_cast<short>(r.right - r.left), cy = static_cast<short>(r.bottom - r.top);

  if (element.name == "dialog") {
    template_.set_title(title.c_str());
    template_.set_header(style, ex_style, x, y, cx, cy);
    std::string face = attr_text(element, "fontName");
    int size = attr_number(element, "fontSize");
    // The description's font counts only when both face and size are given; otherwise the dialog
    // takes the toolkit's font, with its height converted to points.
    if (!face.empty() && size != 0) {
      template_.set_font(static_cast<WORD>(size), face.c_str());
    } else {
      LOGFONTW font{};
      GetObjectW(gui_font(), sizeof font, &font);
      template_.set_font(static_cast<WORD>(gui_font_point_size(font.lfHeight)), font.lfFaceName);
    }
    return;
  }
  // A data element makes no control. Its value, with the placeholders replaced, waits in the
  // description until on_destroy copies it into the results.
  if (element.name == "data") {
    for (const auto& [from, to] : placeholders)
      if (from != to) replace_all(element.value, from, to);
    return;
  }
  DWORD control_style = style | WS_CHILD | (element.name == "static" ? 0 : WS_TABSTOP);
  template_.add_item(x, y, cx, cy, id, control_style, element.name.c_str(), title.c_str(), ex_style);
  // Only elements that will be looked up later get their id recorded. The break keeps it to one
  // record when an element has several markers, for example both "result" and "bcolor".
  for (const char* marker : {"result", "bcolor", "tcolor", "brush", "image"}) {
    if (has_attr(element, marker)) {
      element.append_control_id(kstd::to_string(id));
      break;
    }
  }
}

int CDescribedDialog::run_description(const placeholder_pairs& placeholders) {
  for (auto& child : description_.children) add_element(*child, placeholders);
  add_element(description_, placeholders);
  // The built template must stay alive while run uses it, so it is released only afterwards. run
  // destroys the window before it returns, so the results are already collected here; if no window
  // could be made, on_destroy did not run.
  const DLGTEMPLATE* built = template_.build();
  int code = run(built);
  template_.release();
  free_images();  // the window that showed them is gone
  return code;
}

// Compares ids as text, since that is how they were recorded; null when no child element belongs
// to the control.
xml_node* CDescribedDialog::element_of_control(int control_id) const {
  std::string id = kstd::to_string(control_id);
  for (const auto& child : description_.children) {
    const char* value = child->get_attr_value("controlID");
    if (value != nullptr && id == value) return child.get();
  }
  return nullptr;
}

void CDescribedDialog::load_image(xml_node& element, HWND target) {
  bool is_bitmap = has_attr(element, "image");
  std::string name = attr_text(element, is_bitmap ? "image" : "icon");
  if (!bare_file_name(name)) return;
  std::u16string path = kstd::utf8_to_wide(path_in_folder(program_folder(), name));
  int width = 0, height = 0;
  if (is_bitmap) {
    // The description's size is in dialog units; MapDialogRect turns it into pixels so that the
    // bitmap matches its scaled control. Icons keep 0 by 0, which loads them at the size stored in
    // the file.
    RECT size{0, 0, attr_number(element, "width"), attr_number(element, "height")};
    MapDialogRect(window, &size);
    width = size.right;
    height = size.bottom;
  }
  UINT kind = is_bitmap ? IMAGE_BITMAP : IMAGE_ICON;
  HANDLE image = LoadImageW(nullptr, path.c_str(), kind, width, height, LR_LOADFROMFILE | LR_LOADTRANSPARENT);
  if (image == nullptr) return;
  // Recorded before use, because neither the window nor the control takes over the handle;
  // free_images releases it later.
  images_.emplace_back(image, kind);
  if (target == window) {
    SendMessageW(window, WM_SETICON, small_icon, reinterpret_cast<LPARAM>(image));
    SendMessageW(window, WM_SETICON, big_icon, reinterpret_cast<LPARAM>(image));
  } else if (element.name == "Static") {
    SendMessageW(target, STM_SETIMAGE, kind, reinterpret_cast<LPARAM>(image));
  }
}

// Phase 0 runs during on_init and does all the filling; phase 1 comes from the timer and only
// resets the caret of edit controls, so text the user has typed by then is kept.
void CDescribedDialog::fill_control(xml_node& element, int phase) {
  HWND control = nullptr;
  if (const char* id = element.get_attr_value("controlID"))
    control = GetDlgItem(window, kstd::atoi(id));
  else if (has_attr(element, "icon"))
    control = window;
  if (control == nullptr) return;

  if (element.name == "Edit") {
    if (phase == 0) SetWindowTextW(control, text_to_wide_utf8(element.value).c_str());
    // Posted, so the caret moves to the start only after the work in progress, such as setting the
    // text, is done.
    PostMessageW(control, EM_SETSEL, 0, 0);
    PostMessageW(control, EM_SCROLLCARET, 0, 0);
  }
  if (phase != 0) return;
  if (has_attr(element, "image") || has_attr(element, "icon")) load_image(element, control);
  if (!has_attr(element, "result")) return;
  if (is_check_button(control, element)) {
    if (element.value == "true") SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
  } else if (element.name == "ComboBox") {
    std::string delimiters = has_attr(element, "delimiters") ? attr_text(element, "delimiters") : " ;";
    std::vector<std::string> items;
    kstd::split_keep_empty(element.value, delimiters, items);
    // A delimiter at the end would add an empty entry: "a;b;" splits into "a", "b" and "", and the
    // last is dropped.
    if (!items.empty() && items.back().empty()) items.pop_back();
    for (const auto& item : items)
      SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text_to_wide_utf8(item).c_str()));
    // Without "selected" the last item is chosen: index 1 for "a;b;". An empty list gives -1,
    // which leaves the box with no selection.
    int selected = has_attr(element, "selected") ? attr_number(element, "selected")
                                                 : static_cast<int>(items.size()) - 1;
    SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  }
}

void CDescribedDialog::fill_controls(int phase) {
  for (auto& child : description_.children) fill_control(*child, phase);
  // The root comes too, for the window's icon.
  fill_control(description_, phase);
}

bool CDescribedDialog::on_init() {
  fill_controls(0);
  // Centred before the base procedure shows the window, which it does only after on_init returns
  // true, so the user sees no jump.
  center_on(parent);
  SetTimer(window, fill_timer, 500, nullptr);
  return true;
}

void CDescribedDialog::on_timer(WPARAM timer_id) {
  if (timer_id != fill_timer) return;
  // Stopped on its first tick, so the second pass runs once.
  KillTimer(window, fill_timer);
  // Holds back drawing while the focus and carets change. The system allows only one locked window
  // at a time, so the release with null below must be reached.
  LockWindowUpdate(window);
  SetFocus(window);
  for (auto& child : description_.children) fill_control(*child, 1);
  LockWindowUpdate(nullptr);
}

bool CDescribedDialog::on_message(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  bool asked = msg == ctlcolor_message || msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORSTATIC;
  // The other control colour messages are taken as well but answered with 0, without looking for
  // an element.
  bool other = msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC;
  if (!asked && !other) return false;
  *result = 0;
  if (!asked) return true;
  xml_node* element = element_of_control(GetDlgCtrlID(reinterpret_cast<HWND>(lparam)));
  if (element == nullptr) return true;
  HDC dc = reinterpret_cast<HDC>(wparam);
  // The numbers are COLORREF values with red in the lowest byte, so 255 is pure red. Zero is taken
  // as not given.
  if (int background = attr_number(*element, "bcolor")) SetBkColor(dc, static_cast<COLORREF>(background));
  if (int text = attr_number(*element, "tcolor")) SetTextColor(dc, static_cast<COLORREF>(text));
  // The number is a GetStockObject index; stock brushes belong to the system and need no release.
  if (int brush = attr_number(*element, "brush")) *result = reinterpret_cast<LRESULT>(GetStockObject(brush));
  return true;
}

// Called while the controls still exist, whether the dialog ended by OK, Cancel or destruction;
// the end code does not affect what is collected.
void CDescribedDialog::on_destroy() {
  const char* root_result = description_.get_attr_value("result");
  result_packet_.clear();
  vora_packet<std::string>::push(result_packet_, root_result ? root_result : "results");
  xml_parse_info info = default_xml_parse_info();
  // The root's "result" text serves twice: as the packet's first entry and, parsed as XML, as the
  // tree the values are added to. Without it these are "results" and an empty results element.
  results_.load(root_result ? std::string(root_result) : std::string("<results></results>"), info);

  std::map<std::string, std::string> values;
  for (const auto& child : description_.children) {
    const char* key = child->get_attr_value("result");
    if (key == nullptr) continue;
    // Data values go only into the packet's map, not into the XML tree.
    if (child->name == "data") {
      values[key] = child->value;
      continue;
    }
    const char* id = child->get_attr_value("controlID");
    HWND control = id ? GetDlgItem(window, kstd::atoi(id)) : nullptr;
    if (control == nullptr) continue;
    std::string value;
    if (is_check_button(control, *child))
      value = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false";
    else
      value = get_window_text(control);
    results_.append_child(key, value);
    // When two elements share a key the map keeps the later value, while the tree gets a child for
    // each control.
    values[key] = value;
  }
  // The packet's order is fixed: first the result text, then the map of values.
  vora_packet<std::map<std::string, std::string>>::push(result_packet_, values);
}

// Icons and bitmaps need different release calls, hence the kind kept with each handle. Clearing
// the list makes the destructor's call after run_description find nothing left to free.
void CDescribedDialog::free_images() {
  for (const auto& [image, kind] : images_) {
    if (kind == IMAGE_ICON)
      DestroyIcon(static_cast<HICON>(image));
    else
      DeleteObject(image);
  }
  images_.clear();
}
