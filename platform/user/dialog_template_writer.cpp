/*
 * Serialises a dialog description into the layout that parse_dialog_template reads: header, menu,
 * class and title, the font if the style asks for one, then the items. The fields are appended in
 * little-endian order to one growing vector, whose size therefore doubles as the offset for
 * alignment. Taking the buffer moves it out, so that has to be the last step.
 */
#include "platform/user/dialog_template_writer.h"

namespace orx::platform {
namespace {

constexpr DWORD set_font_style = 0x40;  // DS_SETFONT

class template_bytes {
 public:
  void word(WORD value) {
    out_.push_back(static_cast<BYTE>(value & 0xFF));
    out_.push_back(static_cast<BYTE>(value >> 8));
  }
  void dword(DWORD value) {
    word(static_cast<WORD>(value & 0xFFFF));
    word(static_cast<WORD>(value >> 16));
  }
  void byte(BYTE value) { out_.push_back(value); }
  void text(const std::u16string& value) {
    for (char16_t c : value) word(static_cast<WORD>(c));
    word(0);
  }
  // An empty text writes the same single zero word as an absent name, so it reads back as absent.
  void name(const template_name& value) {
    switch (value.form) {
      case template_name::kind::none: word(0); break;
      case template_name::kind::ordinal:
        word(0xFFFF);
        word(value.ordinal);
        break;
      case template_name::kind::text: text(value.text); break;
    }
  }
  void bytes(const std::vector<BYTE>& value) { out_.insert(out_.end(), value.begin(), value.end()); }
  void align_dword() {
    while (out_.size() % 4) out_.push_back(0);
  }
  std::vector<BYTE> take() { return std::move(out_); }

 private:
  std::vector<BYTE> out_;
};

}  // namespace

std::vector<BYTE> write_dialog_template(const dialog_description& dialog) {
  template_bytes out;
  auto count = static_cast<WORD>(dialog.items.size());
  if (dialog.extended) {
    out.word(1);
    out.word(0xFFFF);
    out.dword(dialog.help_id);
    out.dword(dialog.ex_style);
    out.dword(dialog.style);
  } else {
    out.dword(dialog.style);
    out.dword(dialog.ex_style);
  }
  out.word(count);
  for (short v : {dialog.x, dialog.y, dialog.cx, dialog.cy}) out.word(static_cast<WORD>(v));
  out.name(dialog.menu);
  out.name(dialog.window_class);
  out.text(dialog.title);
  if (dialog.style & set_font_style) {
    // The style bit alone tells a reader that font fields follow, so they are written even when
    // the description has no font, with a zero size and an empty face.
    dialog_font font = dialog.font.value_or(dialog_font{});
    out.word(font.point_size);
    if (dialog.extended) {
      out.word(font.weight);
      out.byte(font.italic ? 1 : 0);
      out.byte(font.charset);
    }
    out.text(font.face);
  }
  for (const auto& item : dialog.items) {
    // Pads before the item, not after it: if the data so far is 30 bytes long, two zeros follow
    // and the item starts at 32.
    out.align_dword();
    if (dialog.extended) {
      out.dword(item.help_id);
      out.dword(item.ex_style);
      out.dword(item.style);
    } else {
      out.dword(item.style);
      out.dword(item.ex_style);
    }
    for (short v : {item.x, item.y, item.cx, item.cy}) out.word(static_cast<WORD>(v));
    if (dialog.extended) {
      out.dword(item.id);
    } else {
      out.word(static_cast<WORD>(item.id));
    }
    out.name(item.window_class);
    out.name(item.title);
    // Written even when there is no creation data, because the reader expects the size word in
    // each item.
    out.word(static_cast<WORD>(item.creation_data.size()));
    out.bytes(item.creation_data);
  }
  return out.take();
}

}  // namespace orx::platform
