// Dialog templates (DLGTEMPLATE and DLGTEMPLATEEX with their items) read
// into a plain description that the dialog manager creates windows from.
#pragma once

#include "win/base.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform {

// A template field that is absent, a 16-bit ordinal or a text.
struct template_name {
  enum class kind { none, ordinal, text };
  kind form = kind::none;
  WORD ordinal = 0;
  std::u16string text;

  bool operator==(const template_name&) const = default;
};

struct dialog_item_description {
  DWORD help_id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD id = 0;                         // 16 bits in the plain form
  template_name window_class;
  template_name title;
  std::vector<BYTE> creation_data;  // the bytes after the size word
};

struct dialog_font {
  WORD point_size = 0;
  WORD weight = 0;  // FW_DONTCARE in the plain form
  bool italic = false;
  BYTE charset = 0;
  std::u16string face;
};

struct dialog_description {
  bool extended = false;
  DWORD help_id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  template_name menu;
  template_name window_class;
  std::u16string title;
  std::optional<dialog_font> font;
  std::vector<dialog_item_description> items;
};

struct template_error {
  size_t offset;     // where the reading stopped
  std::string what;  // which field was cut off or wrong
};

// Reads a template of at most `size` bytes. Nothing past `size` is read;
// any field cut off, a text without its terminating zero or fewer items
// than the count says gives an error.
std::optional<dialog_description> parse_dialog_template(const void* data, size_t size,
                                                        template_error* error = nullptr);

// The window class of an item: the predefined classes for the ordinals
// 0x80 to 0x85 ("Button", "Edit", "Static", "ListBox", "ScrollBar",
// "ComboBox"), the text as it stands, nothing for another ordinal or none.
std::optional<std::u16string> item_class_name(const template_name& window_class);

}  // namespace orx::platform
