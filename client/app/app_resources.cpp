/*
 * Builds the program's dialogs and its two icons in memory and registers them as resources, once
 * per process. Dialogs are kept as table rows; describe turns a row into a dialog_description, and
 * write_dialog_template makes the template that is registered under the row's id. The icons are
 * drawn pixel by pixel, each registered as an image and a group that refers to it. The ids
 * returned by app_dialog_ids are a separate list that has to be kept in step with the table.
 */
#include "client/app/app_resources.h"

#include "platform/kernel/resource_table.h"
#include "platform/user/dialog_template_writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using orx::platform::dialog_description;
using orx::platform::dialog_font;
using orx::platform::dialog_item_description;
using orx::platform::template_name;

// A control as a resource script writes it: its kind gives the class and the
// usual style bits; `further` adds style bits.
enum class control_kind {
  push_button,
  def_push_button,
  owner_draw_button,
  auto_check_box,
  edit_text,
  combo_box,
  ltext,
  rtext,
  static_control,
  bitmap,
  icon,
  custom,  // CONTROL with a class name
};

// Rows are filled by position, so a row that sets a late field must also spell out those before
// it: a custom control gives further, hidden and ex_style to reach class_name. Position and size
// are in dialog units, not pixels.
struct control_row {
  WORD id;
  control_kind kind;
  const char16_t* text;  // null: no text
  short x, y, cx, cy;
  DWORD further = 0;
  bool hidden = false;
  DWORD ex_style = 0;
  const char16_t* class_name = nullptr;  // control_kind::custom only
};

// One dialog: its frame style, its size in dialog units and its controls. The position is left at
// the default of the description, as no row carries one.
struct dialog_row {
  WORD id;
  DWORD style;
  DWORD ex_style;
  short cx, cy;
  const char16_t* caption;
  const char16_t* face;
  std::vector<control_row> controls;
};

// The numbers by which a dialog template names the predefined window classes instead of spelling
// them out.
constexpr WORD button_class = 0x80, edit_class = 0x81, static_class = 0x82, combo_box_class = 0x85;
constexpr DWORD visible_child = WS_CHILD | WS_VISIBLE;

// What a kind contributes to an item: the class number and the base style, to which the row's
// further bits are added.
struct kind_form {
  WORD class_ordinal;
  DWORD style;
};

// Gives the base form of a kind. The switch covers every enumerator, so the return after it serves
// only values outside the enum.
kind_form form_of(control_kind kind) {
  switch (kind) {
    case control_kind::push_button: return {button_class, visible_child | WS_TABSTOP | BS_PUSHBUTTON};
    case control_kind::def_push_button: return {button_class, visible_child | WS_TABSTOP | BS_DEFPUSHBUTTON};
    case control_kind::owner_draw_button: return {button_class, visible_child | WS_TABSTOP | BS_OWNERDRAW};
    case control_kind::auto_check_box: return {button_class, visible_child | WS_TABSTOP | BS_AUTOCHECKBOX};
    case control_kind::edit_text: return {edit_class, visible_child | WS_TABSTOP | WS_BORDER | ES_LEFT};
    // No list style is included, so a row has to choose one through further, as the settings rows
    // do with CBS_DROPDOWNLIST.
    case control_kind::combo_box: return {combo_box_class, visible_child | WS_TABSTOP};
    case control_kind::ltext: return {static_class, visible_child | WS_GROUP | SS_LEFT};
    case control_kind::rtext: return {static_class, visible_child | WS_GROUP | SS_RIGHT};
    // Carries no SS_ type bits, so the row can pick the type, such as SS_OWNERDRAW.
    case control_kind::static_control: return {static_class, visible_child};
    case control_kind::bitmap: return {static_class, visible_child | SS_BITMAP};
    case control_kind::icon: return {static_class, visible_child | SS_ICON};
    // The class number 0 is not used: describe takes the class name from the row for this kind.
    case control_kind::custom: return {0, visible_child};
  }
  return {0, visible_child};
}

template_name ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }
// A null pointer becomes empty text, so rows may pass nullptr for a control without a caption.
template_name text(const char16_t* value) { return {template_name::kind::text, 0, value ? value : u""}; }

// Turns a table row into the description that the template writer takes, with the items in the
// order of the rows. Windows creates controls in that order and tabs through them in it, so moving
// a row changes the tab order.
dialog_description describe(const dialog_row& row) {
  dialog_description d;
  d.extended = true;
  d.style = row.style;
  d.ex_style = row.ex_style;
  d.cx = row.cx;
  d.cy = row.cy;
  d.title = row.caption;
  // Every dialog uses 8 points and normal weight; only the face differs by row.
  d.font = dialog_font{8, FW_NORMAL, false, DEFAULT_CHARSET, row.face};
  for (const control_row& c : row.controls) {
    kind_form form = form_of(c.kind);
    dialog_item_description item;
    // The visible bit is cleared last, so further cannot bring it back. A push button has
    // 0x50010000 (child, visible, tab stop); with hidden set it becomes 0x40010000.
    item.style = (form.style | c.further) & ~(c.hidden ? WS_VISIBLE : 0);
    item.ex_style = c.ex_style;
    item.x = c.x;
    item.y = c.y;
    item.cx = c.cx;
    item.cy = c.cy;
    item.id = c.id;
    // A custom control is looked up by name, the others by class number.
    item.window_class = c.kind == control_kind::custom ? text(c.class_name) : ordinal(form.class_ordinal);
    item.title = text(c.text);
    d.items.push_back(std::move(item));
  }
  return d;
}

using K = control_kind;

// DS_SETFONT says that the template carries font data, which describe fills in for each dialog.
constexpr DWORD plain_dialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// DS_FIXEDSYS together with DS_SETFONT makes up DS_SHELLFONT, which lets the face MS Shell Dlg
// follow the system's shell font; the rows with that face use this style.
constexpr DWORD fixed_dialog = plain_dialog | DS_FIXEDSYS;
constexpr DWORD main_dialog_style =
    plain_dialog | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_SETFOREGROUND;

// The table is built at the first call and lives until the program ends, so the reference stays
// valid. Control ids are unique within a dialog only: 1012 is a bitmap in the main dialog and a
// push button in the general settings.
const std::vector<dialog_row>& dialog_rows() {
  static const std::vector<dialog_row> rows = {
      {main_dialog_id, main_dialog_style, WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, 176, 239,
       u"ORX Beam Generic Dialog", u"MS Sans Serif",
       {
           {1007, K::edit_text, nullptr, 60, 92, 49, 14, ES_AUTOHSCROLL | ES_CENTER},
           {1005, K::owner_draw_button, u"Action", 5, 117, 95, 19},
           {1059, K::push_button, u"Log", 113, 117, 21, 19},
           {1004, K::owner_draw_button, u"Close", 145, 117, 21, 19},
           {1090, K::edit_text, nullptr, 2, 198, 135, 21, ES_MULTILINE | ES_AUTOVSCROLL},
           {1018, K::def_push_button, u"Send", 146, 201, 21, 19},
           {1061, K::push_button, u"Log", 5, 6, 21, 19, 0, true},
           {1006, K::owner_draw_button, u"Close", 5, 34, 21, 19, 0, true},
           {1009, K::push_button, u"Desktop", 34, 0, 62, 58, 0, true},
           {1013, K::push_button, u"FileTransfer", 102, 41, 11, 9, 0, true},
           {1015, K::push_button, u"Video", 117, 42, 14, 8, 0, true},
           {1014, K::push_button, u"Audio", 138, 41, 10, 8, 0, true},
           {1016, K::ltext, u"Static", 1, 125, 171, 69, 0, true},
           {1019, K::rtext, u"Code", 13, 90, 35, 19},
           {1008, K::ltext, u".", 7, 62, 159, 49},
           {1011, K::bitmap, nullptr, 103, 1, 4, 57, 0, true},
           {1068, K::static_control, nullptr, 0, 224, 175, 1, SS_OWNERDRAW, true},
           {1020, K::ltext, nullptr, 129, 102, 41, 9},
           {1021, K::rtext, nullptr, 46, 102, 79, 9},
           {1012, K::bitmap, nullptr, 103, 1, 67, 57},
       }},
      {message_box_dialog_id, fixed_dialog, 0, 131, 59, u"Message Box", u"MS Shell Dlg",
       {
           {IDOK, K::def_push_button, u"IDC_OK", 14, 38, 50, 14},
           {IDCANCEL, K::push_button, u"IDC_CANCEL", 74, 38, 50, 14},
           {1088, K::ltext, nullptr, 37, 7, 87, 25},
           {1089, K::icon, nullptr, 7, 7, 20, 20},
       }},
      {num_pad_dialog_id, plain_dialog, 0, 147, 158, u"Touch Pad", u"MS Sans Serif",
       {
           {1038, K::push_button, u"1", 0, 2, 45, 34},
           {1039, K::push_button, u"2", 51, 2, 45, 34},
           {1040, K::push_button, u"3", 102, 2, 45, 34},
           {1041, K::push_button, u"4", 0, 40, 45, 34},
           {1042, K::push_button, u"5", 51, 40, 45, 34},
           {1043, K::push_button, u"6", 102, 40, 45, 34},
           {1044, K::push_button, u"7", 0, 80, 45, 34},
           {1045, K::push_button, u"8", 51, 80, 45, 34},
           {1046, K::push_button, u"9", 102, 80, 45, 34},
           {1047, K::push_button, u"0", 51, 120, 45, 34},
           {1048, K::push_button, u"F11", 0, 120, 45, 34, 0, true},
           {1049, K::push_button, u"F12", 102, 120, 45, 34, 0, true},
       }},
      {login_dialog_id, plain_dialog, 0, 176, 149, u"Proxy Server Authentication", u"MS Sans Serif",
       {
           {1020, K::edit_text, nullptr, 76, 35, 88, 13, ES_AUTOHSCROLL},
           {1022, K::edit_text, nullptr, 76, 60, 88, 13, ES_AUTOHSCROLL | ES_PASSWORD},
           {1027, K::auto_check_box, u"Save Password", 76, 80, 93, 9, BS_MULTILINE},
           {IDOK, K::def_push_button, u"OK", 100, 102, 69, 16},
           {IDCANCEL, K::push_button, u"Cancel", 100, 126, 69, 16},
           {1028, K::ltext, u"Username", 7, 38, 63, 13},
           {1029, K::ltext, u"Password", 7, 62, 63, 12},
           {1024, K::ltext, u"Please entrer username and password to connect to proxy server.", 7, 4, 162, 28},
       }},
      {settings_dialog_id, fixed_dialog, 0, 238, 134, u"SETTINGS_NAME", u"MS Shell Dlg",
       {
           {1074, K::custom, nullptr, 7, 7, 109, 120, 0x2000, false, 0, u"SysTreeView32"},
           {IDOK, K::def_push_button, u"OK", 123, 113, 50, 14},
           {IDCANCEL, K::push_button, u"IDC_CANCEL", 181, 113, 50, 14},
       }},
      {general_settings_dialog_id, fixed_dialog, 0, 316, 204, u"GENERAL_SETTINGS", u"MS Shell Dlg",
       {
           {1081, K::edit_text, nullptr, 201, 7, 108, 14, ES_AUTOHSCROLL | ES_READONLY},
           {1078, K::combo_box, nullptr, 201, 28, 108, 76, CBS_DROPDOWNLIST},
           {1080, K::combo_box, nullptr, 201, 48, 108, 76, CBS_DROPDOWNLIST},
           {1012, K::push_button, u"SHOW_LOG_FILE", 7, 66, 50, 14},
           {1082, K::auto_check_box, u"ENABLE_DEBUG_LOG", 77, 68, 232, 10, 0, false, WS_EX_RIGHT},
           {IDOK, K::def_push_button, u"OK", 105, 182, 50, 14},
           {IDCANCEL, K::push_button, u"Cancel", 162, 182, 50, 14},
           {1076, K::rtext, u"CONNECTED_TO", 7, 9, 187, 8},
           {1079, K::rtext, u"SELECTED_LANGUAGE", 7, 30, 187, 8},
           {1083, K::rtext, u"SELECTED_MTU", 7, 50, 187, 8},
           {1077, K::ltext, u".", 7, 86, 302, 90, 0, false, WS_EX_CLIENTEDGE},
       }},
      {plugin_download_dialog_id, fixed_dialog, 0, 304, 148, u"Dialog", u"MS Shell Dlg",
       {
           {IDOK, K::def_push_button, u"Apply", 192, 127, 50, 14},
           {IDCANCEL, K::push_button, u"Cancel", 247, 127, 50, 14},
           {1070, K::custom, nullptr, 7, 7, 290, 114, 0x80d, false, WS_EX_CLIENTEDGE, u"SysListView32"},
           {1002, K::custom, nullptr, 7, 127, 172, 14, 0x1, false, 0, u"msctls_progress32"},
       }},
  };
  return rows;
}

// The program's icon, drawn here: a blue disc with a white ring on a
// transparent ground, as a 32-bit icon image (header, colour rows bottom-up,
// then the AND mask).
std::vector<BYTE> icon_image(int size) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = size;
  // An icon image states the height of the colour rows and the mask rows together, so a 32 pixel
  // icon says 64.
  header.biHeight = size * 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  // The mask has one bit per pixel, with rows padded to 4 bytes: sizes 16 and 32 both give 4, and
  // 33 would give 8.
  const int mask_stride = ((size + 31) / 32) * 4;
  // For size 32 this is 40 + 4096 + 128 = 4264 bytes. The vector starts zeroed, so a pixel that is
  // skipped below stays fully transparent and a mask bit that is not set means opaque.
  std::vector<BYTE> out(sizeof header + static_cast<size_t>(size) * size * 4 +
                        static_cast<size_t>(mask_stride) * size);
  std::memcpy(out.data(), &header, sizeof header);
  BYTE* colour = out.data() + sizeof header;
  BYTE* mask = colour + static_cast<size_t>(size) * size * 4;
  // The centre lies between pixels for even sizes: size 32 gives 15.5 and a radius of 16. The
  // corner pixel is then about 1.37 radii away and falls outside the disc, while the middle of the
  // top row is at about 0.97 and falls inside.
  const double centre = (size - 1) / 2.0, radius = size / 2.0;
  // Rows are stored bottom-up, but the drawing is symmetric about its centre, so row needs no
  // flipping. A drawing without that symmetry would need it.
  for (int row = 0; row < size; ++row) {
    for (int x = 0; x < size; ++x) {
      double distance = std::hypot(x - centre, row - centre) / radius;
      BYTE* pixel = colour + (static_cast<size_t>(row) * size + x) * 4;
      if (distance > 1.0) {
        // The highest bit is the leftmost pixel: x = 10 sets 0x20 in the second byte of the row.
        mask[row * mask_stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        continue;
      }
      // At size 32 the ring covers distances from about 7.2 to 11.2 pixels from the centre.
      bool ring = distance > 0.45 && distance < 0.7;
      // The bytes of a pixel are blue, green, red, alpha. Blue falls from 0xE0 at the centre to
      // 0x80 at the rim and green from 0x70 to 0x40; distance is at most 1 here, so neither leaves
      // the range of a byte.
      pixel[0] = ring ? 0xFF : static_cast<BYTE>(0xE0 - 0x60 * distance);  // blue
      pixel[1] = ring ? 0xFF : static_cast<BYTE>(0x70 - 0x30 * distance);  // green
      pixel[2] = ring ? 0xFF : 0x20;                                       // red
      // Alpha must be set for the disc, as the zeroed buffer would leave it transparent.
      pixel[3] = 0xFF;
    }
  }
  return out;
}

// Registers one drawn image and a group with that single entry. Programs load an icon by the
// group's id, and the group leads to the image through image_id, so the two ids given here must
// belong together.
void register_icon_group(WORD group_id, WORD image_id, int size) {
  using orx::platform::register_resource;
  using orx::platform::resource_key;
  std::vector<BYTE> image = icon_image(size);
  register_resource(nullptr, resource_key(WORD{3}), resource_key(image_id), image);  // RT_ICON
  auto size_bytes = static_cast<uint32_t>(image.size());
  // The 6-byte group header is followed by one 14-byte entry, which starts with width, height,
  // colour count, a reserved byte, planes and bits per pixel. Width and height have one byte each,
  // so size must not exceed 256, which is stored as 0.
  std::vector<BYTE> group = {0, 0, 1, 0, 1, 0,  // reserved, type icon, one entry
                             static_cast<BYTE>(size), static_cast<BYTE>(size), 0, 0, 1, 0, 32, 0};
  // The image size goes in lowest byte first: 4264 is 0x10A8 and becomes A8 10 00 00.
  for (int i = 0; i < 4; ++i) group.push_back(static_cast<BYTE>(size_bytes >> (8 * i)));
  // The entry ends with the image's resource id, low byte first, where an icon file would hold an
  // offset.
  group.push_back(static_cast<BYTE>(image_id & 0xFF));
  group.push_back(static_cast<BYTE>(image_id >> 8));
  register_resource(nullptr, resource_key(WORD{14}), resource_key(group_id), group);  // RT_GROUP_ICON
}

}  // namespace

void register_app_resources() {
  static std::once_flag once;
  // Later calls do nothing, and a call made while another thread is registering waits for it to
  // finish. If the registration throws, the flag stays unset and the next call starts again from
  // the first dialog.
  std::call_once(once, [] {
    using orx::platform::register_resource;
    using orx::platform::resource_key;
    for (const dialog_row& row : dialog_rows())
      register_resource(nullptr, resource_key(WORD{5}), resource_key(row.id),  // RT_DIALOG
                        orx::platform::write_dialog_template(describe(row)));
    // Both images are registered under the same type, so their ids 1 and 2 must differ.
    register_icon_group(program_icon_id, 1, 32);
    register_icon_group(small_program_icon_id, 2, 16);
  });
}

std::span<const WORD> app_dialog_ids() {
  // Static storage keeps the returned span valid after the call. The order is that of dialog_rows;
  // a new dialog needs a row there, an id here and a larger array size.
  static constexpr std::array<WORD, 7> ids = {main_dialog_id, message_box_dialog_id, num_pad_dialog_id,
                                              login_dialog_id, settings_dialog_id,
                                              general_settings_dialog_id, plugin_download_dialog_id};
  return ids;
}
