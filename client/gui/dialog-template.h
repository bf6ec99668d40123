// Dialog templates built in memory: a header, an optional font and a list
// of controls serialised in the DLGTEMPLATE form that
// CreateDialogIndirectParam reads. Texts arrive as UTF-8 and are stored as
// UTF-16.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDialogItemTemplate {
 public:
  virtual ~CDialogItemTemplate() = default;

  DLGITEMTEMPLATE header{};
  std::u16string window_class;  // stored with a terminating zero
  std::u16string title;
  std::vector<BYTE> creation_data;

  void clear_creation_data() { creation_data.clear(); }
  // The item's bytes, padded to a multiple of 4.
  std::size_t serialised_size() const;
  void write(BYTE* out) const;
};

class CDialogTemplate {
 public:
  CDialogTemplate() = default;
  virtual ~CDialogTemplate() = default;
  CDialogTemplate(const CDialogTemplate&) = delete;
  CDialogTemplate& operator=(const CDialogTemplate&) = delete;

  // The setters return 1, or 0 when memory ran out.
  int set_header(DWORD style, DWORD ex_style, short x, short y, short cx, short cy);
  int set_title(const char* utf8_title);
  // A null face removes the font and DS_SETFONT.
  int set_font(WORD point_size, const char* face);
  int set_font(WORD point_size, const char16_t* face);
  int add_item(short x, short y, short cx, short cy, WORD id, DWORD style, const char* window_class,
               const char* utf8_title, DWORD ex_style);

  // The serialised template, or null while an earlier build is not released.
  const DLGTEMPLATE* build();
  void release();

  bool built() const { return block_ != nullptr; }
  std::size_t built_size() const { return block_size_; }
  const DLGTEMPLATE& header() const { return header_; }
  std::size_t item_count() const { return items_.size(); }

 private:
  std::size_t header_size() const;
  const std::u16string& face_or_empty() const;

  // The template's own block (what LocalAlloc would give), zero-filled so
  // that padding bytes are 0.
  std::unique_ptr<DWORD[]> block_;
  std::size_t block_size_ = 0;
  std::vector<std::unique_ptr<CDialogItemTemplate>> items_;
  DLGTEMPLATE header_{};
  WORD point_size_ = 0;
  std::u16string menu_ = std::u16string(1, u'\0');
  std::u16string window_class_ = std::u16string(1, u'\0');
  std::u16string title_ = std::u16string(1, u'\0');
  std::optional<std::u16string> face_;
};
