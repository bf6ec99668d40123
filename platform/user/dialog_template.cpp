// Reading DLGTEMPLATE and DLGTEMPLATEEX: little-endian fields, WORD-sized
// texts, each item on a DWORD boundary from the start of the template.
#include <windows.h>

#include "platform/user/dialog_template.h"

#include <array>

namespace orx::platform {
namespace {

constexpr WORD ordinal_marker = 0xFFFF;
constexpr WORD extended_signature = 0xFFFF;

// Reads fields in order and remembers the first failure. After it, field reads return zero or
// empty without advancing, so a caller can read a whole run of fields and test failed() once at
// the end.
class bounded_reader {
 public:
  bounded_reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  bool failed() const { return failed_; }
  size_t offset() const { return offset_; }
  const std::string& what() const { return what_; }

  WORD word(const char* field) {
    if (!need(2, field)) return 0;
    WORD value = static_cast<WORD>(data_[offset_] | (data_[offset_ + 1] << 8));
    offset_ += 2;
    return value;
  }
  // The low word comes first: the bytes 78 56 34 12 give 0x12345678. With only two bytes left the
  // low word is still consumed, so the reported offset then lies inside the field.
  DWORD dword(const char* field) {
    WORD low = word(field);
    WORD high = word(field);
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
  }
  short signed_word(const char* field) { return static_cast<short>(word(field)); }
  BYTE byte(const char* field) {
    if (!need(1, field)) return 0;
    return data_[offset_++];
  }

  // The terminating zero is consumed but not stored. When the data ends first, the partial text is
  // returned with the failure set, and the caller has to discard it.
  std::u16string text(const char* field) {
    std::u16string out;
    while (!failed_) {
      WORD c = word(field);
      if (failed_ || c == 0) break;
      out.push_back(static_cast<char16_t>(c));
    }
    return out;
  }

  // None (0x0000), an ordinal (0xFFFF then the value) or a text.
  template_name name(const char* field) {
    template_name out;
    if (!need(2, field)) return out;
    // Peeks without advancing: a word other than 0 and 0xFFFF is already the first character, and
    // text() has to read it again.
    WORD first = static_cast<WORD>(data_[offset_] | (data_[offset_ + 1] << 8));
    if (first == 0) {
      offset_ += 2;
    } else if (first == ordinal_marker) {
      offset_ += 2;
      out.form = template_name::kind::ordinal;
      out.ordinal = word(field);
    } else {
      out.form = template_name::kind::text;
      out.text = text(field);
    }
    return out;
  }

  std::vector<BYTE> bytes(size_t count, const char* field) {
    if (!need(count, field)) return {};
    std::vector<BYTE> out(data_ + offset_, data_ + offset_ + count);
    offset_ += count;
    return out;
  }

  void align_dword(const char* field) {
    // Rounds up to a multiple of 4: offset 18 becomes 20, while 20 stays.
    size_t aligned = (offset_ + 3) & ~static_cast<size_t>(3);
    if (aligned > size_) {
      fail(field);
      return;
    }
    offset_ = aligned;
  }

 private:
  bool need(size_t count, const char* field) {
    if (failed_) return false;
    // Compares with the bytes left instead of adding to the offset, so a huge count cannot wrap.
    // The offset never passes size_, which keeps the subtraction from going below zero.
    if (count > size_ - offset_) {
      fail(field);
      return false;
    }
    return true;
  }
  void fail(const char* field) {
    // Keeps the name of the field that failed first; later failures only follow from it.
    if (failed_) return;
    failed_ = true;
    what_ = std::string(field) + " is cut off";
  }

  const BYTE* data_;
  size_t size_;
  size_t offset_ = 0;
  bool failed_ = false;
  std::string what_;
};

void read_font(bounded_reader& in, dialog_description& dialog) {
  // Without DS_SETFONT the font fields are absent from the data, and reading them would swallow
  // the start of the first item.
  if (!(dialog.style & DS_SETFONT)) return;
  dialog_font font;
  font.point_size = in.word("font size");
  if (dialog.extended) {
    font.weight = in.word("font weight");
    font.italic = in.byte("font italic") != 0;
    font.charset = in.byte("font charset");
  }
  font.face = in.text("font face");
  dialog.font = std::move(font);
}

dialog_item_description read_item(bounded_reader& in, bool extended) {
  dialog_item_description item;
  // The padding belongs in front of an item, so a template may end unpadded after its last one.
  in.align_dword("item");
  if (extended) {
    item.help_id = in.dword("item help id");
    item.ex_style = in.dword("item extended style");
    item.style = in.dword("item style");
  } else {
    // The plain form has the two styles in the opposite order to the extended one.
    item.style = in.dword("item style");
    item.ex_style = in.dword("item extended style");
  }
  item.x = in.signed_word("item x");
  item.y = in.signed_word("item y");
  item.cx = in.signed_word("item cx");
  item.cy = in.signed_word("item cy");
  item.id = extended ? in.dword("item id") : in.word("item id");
  item.window_class = in.name("item class");
  item.title = in.name("item title");
  WORD data_size = in.word("item creation data size");
  item.creation_data = in.bytes(data_size, "item creation data");
  return item;
}

}  // namespace

std::optional<dialog_description> parse_dialog_template(const void* data, size_t size, template_error* error) {
  if (!data) {
    if (error) *error = template_error{0, "no template"};
    return std::nullopt;
  }
  bounded_reader in(static_cast<const BYTE*>(data), size);
  dialog_description dialog;
  WORD count = 0;
  WORD version = in.word("header");
  WORD signature = in.word("header");
  // A plain template starts with its style, so these two words may be its halves: 0x00C0 and
  // 0x80C8 make the style 0x80C800C0. Only the pair 1 and 0xFFFF marks the extended form.
  dialog.extended = !in.failed() && version == 1 && signature == extended_signature;
  if (dialog.extended) {
    dialog.help_id = in.dword("help id");
    dialog.ex_style = in.dword("extended style");
    dialog.style = in.dword("style");
  } else {
    dialog.style = static_cast<DWORD>(version) | (static_cast<DWORD>(signature) << 16);
    dialog.ex_style = in.dword("extended style");
  }
  count = in.word("item count");
  dialog.x = in.signed_word("x");
  dialog.y = in.signed_word("y");
  dialog.cx = in.signed_word("cx");
  dialog.cy = in.signed_word("cy");
  dialog.menu = in.name("menu");
  dialog.window_class = in.name("class");
  dialog.title = in.text("title");
  read_font(in, dialog);
  // Stopping at the first failure keeps a count larger than the data from adding empty items.
  for (WORD i = 0; i < count && !in.failed(); ++i) {
    auto item = read_item(in, dialog.extended);
    if (!in.failed()) dialog.items.push_back(std::move(item));
  }
  // This one check covers the header, the font and the items, so a partly read description is
  // never returned.
  if (in.failed()) {
    if (error) *error = template_error{in.offset(), in.what()};
    return std::nullopt;
  }
  return dialog;
}

std::optional<std::u16string> item_class_name(const template_name& window_class) {
  static const std::array<const char16_t*, 6> predefined = {u"Button",    u"Edit",    u"Static",
                                                            u"ListBox",   u"ScrollBar", u"ComboBox"};
  switch (window_class.form) {
    case template_name::kind::text:
      return window_class.text;
    case template_name::kind::ordinal:
      // The ordinal less 0x80 is the index: 0x82 gives entry 2, "Static".
      if (window_class.ordinal >= 0x80 && window_class.ordinal <= 0x85) return predefined[window_class.ordinal - 0x80];
      return std::nullopt;
    case template_name::kind::none:
      break;
  }
  return std::nullopt;
}

}  // namespace orx::platform
