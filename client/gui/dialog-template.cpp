/*
 * Collects a dialog's header, texts, font and controls through the setters, then lays them out as
 * one contiguous block in the order Windows reads them. build() adds up the sizes first, allocates
 * once and then copies, so the size functions and the writing code must describe the same layout.
 * The block belongs to the template object and lasts until release() or destruction.
 */
#include "client/gui/dialog-template.h"

#include "vora-rpt/core/kstd-text.h"

#include <cstring>
#include <new>

#include "client/gui/gui-text.h"

namespace {

std::size_t bytes_of(const std::u16string& terminated) { return terminated.size() * 2; }

std::size_t round_to_4(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

std::u16string terminated(std::u16string text) {
  text.push_back(u'\0');
  return text;
}

BYTE* put(BYTE* out, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(out, data, size);
  return out + size;
}

BYTE* put_text(BYTE* out, const std::u16string& text) { return put(out, text.data(), bytes_of(text)); }

}  // namespace

std::size_t CDialogItemTemplate::serialised_size() const {
  // The 2 is the creation data's size word. A "BUTTON" titled "Close" takes 18 + 14 + 12 + 2 = 46
  // bytes and is rounded to 48, which keeps the next item on a 4-byte boundary.
  return round_to_4(sizeof(DLGITEMTEMPLATE) + bytes_of(window_class) + bytes_of(title) + 2 +
                    creation_data.size());
}

void CDialogItemTemplate::write(BYTE* out) const {
  out = put(out, &header, sizeof header);
  out = put_text(out, window_class);
  out = put_text(out, title);
  WORD data_size = static_cast<WORD>(creation_data.size());
  out = put(out, &data_size, sizeof data_size);
  put(out, creation_data.data(), creation_data.size());
}

int CDialogTemplate::set_header(DWORD style, DWORD ex_style, short x, short y, short cx, short cy) {
  header_.style = style;
  header_.dwExtendedStyle = ex_style;
  header_.x = x;
  header_.y = y;
  header_.cx = cx;
  header_.cy = cy;
  return 1;
}

int CDialogTemplate::set_title(const char* utf8_title) {
  try {
    title_ = terminated(utf8_title ? text_to_wide_utf8(utf8_title, std::strlen(utf8_title)) : u"");
    return 1;
  } catch (const std::bad_alloc&) {
    title_.clear();
    return 0;
  }
}

int CDialogTemplate::set_font(WORD point_size, const char* face) {
  // The cast selects the UTF-16 overload, whose null case removes the font.
  if (face == nullptr) return set_font(point_size, static_cast<const char16_t*>(nullptr));
  try {
    return set_font(point_size, kstd::utf8_to_wide(face).c_str());
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CDialogTemplate::set_font(WORD point_size, const char16_t* face) {
  if (face == nullptr) {
    face_.reset();
    point_size_ = 0;
    header_.style &= ~static_cast<DWORD>(DS_SETFONT);
    return 1;
  }
  try {
    face_ = terminated(face);
  } catch (const std::bad_alloc&) {
    // Only the face is dropped on failure; the point size and the DS_SETFONT bit keep their
    // earlier state.
    face_.reset();
    return 0;
  }
  point_size_ = point_size;
  header_.style |= DS_SETFONT;
  return 1;
}

int CDialogTemplate::add_item(short x, short y, short cx, short cy, WORD id, DWORD style,
                              const char* window_class, const char* utf8_title, DWORD ex_style) {
  try {
    auto item = std::make_unique<CDialogItemTemplate>();
    item->header = DLGITEMTEMPLATE{style, ex_style, x, y, cx, cy, id};
    item->window_class = terminated(window_class ? kstd::utf8_to_wide(window_class) : u"");
    item->title = terminated(utf8_title ? text_to_wide_utf8(utf8_title, std::strlen(utf8_title)) : u"");
    items_.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Counted only once the item is in the list, so a failed allocation leaves cdit equal to the
  // number of items written.
  ++header_.cdit;
  return 1;
}

// A style given DS_SETFONT without a face still gets a font record (an empty
// face), so the header's length and the reader agree.
const std::u16string& CDialogTemplate::face_or_empty() const {
  static const std::u16string empty(1, u'\0');
  return face_ ? *face_ : empty;
}

std::size_t CDialogTemplate::header_size() const {
  std::size_t size = sizeof(DLGTEMPLATE) + bytes_of(menu_) + bytes_of(window_class_) + bytes_of(title_);
  // The font record, a 2-byte point size and the face, may exist only when DS_SETFONT is set;
  // build() tests the same bit.
  if (header_.style & DS_SETFONT) size += 2 + bytes_of(face_or_empty());
  return round_to_4(size);
}

const DLGTEMPLATE* CDialogTemplate::build() {
  // Refusing a second build keeps the pointer already handed out valid until release().
  if (block_) return nullptr;
  std::size_t size = header_size();
  for (const auto& item : items_) size += item->serialised_size();
  try {
    // Every part is rounded to 4, so the division is exact, and DWORD elements give the block its
    // required alignment.
    block_.reset(new DWORD[size / 4]());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  block_size_ = size;

  BYTE* start = reinterpret_cast<BYTE*>(block_.get());
  BYTE* out = put(start, &header_, sizeof header_);
  out = put_text(out, menu_);
  out = put_text(out, window_class_);
  out = put_text(out, title_);
  if (header_.style & DS_SETFONT) {
    out = put(out, &point_size_, sizeof point_size_);
    put_text(out, face_or_empty());
  }
  // Items start after the padded header, not where the last text ended; the skipped bytes stay
  // zero.
  out = start + header_size();
  for (const auto& item : items_) {
    item->write(out);
    out += item->serialised_size();
  }
  return reinterpret_cast<const DLGTEMPLATE*>(start);
}

void CDialogTemplate::release() {
  // Header, texts and items are kept, so build() can be called again.
  block_.reset();
  block_size_ = 0;
}
