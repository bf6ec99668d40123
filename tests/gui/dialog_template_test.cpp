/*
 * Checks the dialog template block that CDialogTemplate builds in memory, from single bytes up to
 * a live window. Header, title, font and items are set first, then build() yields the DLGTEMPLATE
 * and built_size() its length. The block is compared as hex text with the output of a separate
 * Python writer, parsed again by parse_dialog_template, and given to CreateDialogIndirectParamW.
 * Other tests cover the edges: an empty template, a second build, a font taken away, and a font
 * style without a face.
 */
#include "client/gui/dialog-template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/user/dialog_template.h"
#include "tests/support/tools.h"

namespace {

// Writes two lowercase digits per byte, high half first, so byte 0x1f becomes "1f" and 24 bytes
// give 48 characters. The size must not exceed what build() produced.
std::string hex_of(const DLGTEMPLATE* block, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  auto bytes = reinterpret_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// The JSON goes through shell_quote because it holds quotes and spaces and must arrive as one
// argument. The result is compared directly with hex_of, so both sides need the same digit format.
std::string python_template(const std::string& json) {
  return orx::test::tool_output("python3 " ORX_SOURCE_DIR "/tests/fixtures/gui/write_dialog_template.py " +
                                orx::test::shell_quote(json));
}

TEST(DialogTemplate, EmptyTemplateIs24ZeroBytes) {
  CDialogTemplate t;
  const DLGTEMPLATE* block = t.build();
  ASSERT_NE(block, nullptr);
  // 18 fixed bytes plus three empty 16-bit fields (menu, class, title) make 24, which is already a
  // multiple of four.
  EXPECT_EQ(t.built_size(), 24u);
  EXPECT_EQ(hex_of(block, t.built_size()), std::string(48, '0'));
  EXPECT_EQ(hex_of(block, 24),
            python_template(R"({"style":0,"exstyle":0,"x":0,"y":0,"cx":0,"cy":0,"title":"","items":[]})"));
}

TEST(DialogTemplate, FontHeaderIsRoundedBeforeTheFirstItem) {
  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION, 0, 1, 2, 100, 50);
  ASSERT_EQ(t.set_title("T"), 1);
  ASSERT_EQ(t.set_font(8, "MS Shell Dlg"), 1);
  // The header was set without DS_SETFONT, so the bit can only come from set_font.
  EXPECT_TRUE(t.header().style & DS_SETFONT);
  ASSERT_EQ(t.add_item(5, 6, 30, 10, 1, WS_CHILD | WS_VISIBLE, "Button", "OK", 0), 1);
  const DLGTEMPLATE* block = t.build();
  ASSERT_NE(block, nullptr);
  // 18 + 2 + 2 + 4 + 2 + 26 = 54, rounded to 56; the item follows there.
  auto bytes = reinterpret_cast<const BYTE*>(block);
  // The padding must be zero, not leftover memory, or byte comparisons would differ from run to
  // run.
  for (int i = 54; i < 56; ++i) EXPECT_EQ(bytes[i], 0);
  DLGITEMTEMPLATE item;
  // Copied out instead of cast, so the read does not depend on the block's alignment.
  std::memcpy(&item, bytes + 56, sizeof item);
  EXPECT_EQ(item.id, 1);
  EXPECT_EQ(item.x, 5);
  // 18 + "Button" 14 + "OK" 6 + 2 = 40: the whole block is 96 bytes.
  EXPECT_EQ(t.built_size(), 96u);
}

TEST(DialogTemplate, SameBytesAsAnIndependentWriterAndTheLayerReadsThemBack) {
  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_APPWINDOW, 10, 20, 200, 120);
  // The literal is split after \x9F because the following "e" would otherwise be read as another
  // hex digit.
  t.set_title("Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8");  // Grüße При
  t.set_font(9, u"Liberation Sans");
  // Text lengths differ so that items need different padding. "Static" with no title takes 18 + 14
  // + 2 + 2 = 36 bytes and needs none; "Edit" with "a" takes 18 + 10 + 4 + 2 = 34 and needs two.
  // Id 0xFFFF is the largest a WORD can hold.
  struct item_row {
    const char* window_class;
    const char* title;
    WORD id;
  } rows[] = {{"Static", "", 1000}, {"Edit", "a", 1001}, {"Button", "OK", 1},
              {"ComboBox", "abc", 0xFFFF}, {"Button", "Abbrechen \xC3\xA4", 2}};
  std::string items_json;
  short y = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(t.add_item(4, y, 80, 12, r.id, WS_CHILD | WS_VISIBLE | WS_TABSTOP, r.window_class, r.title,
                         WS_EX_CLIENTEDGE), 1);
    if (!items_json.empty()) items_json += ",";
    // Class and title are pasted in unescaped, so a row must not contain quotes or backslashes.
    // 512 is WS_EX_CLIENTEDGE, the value passed to add_item.
    items_json += R"({"style":)" + std::to_string(WS_CHILD | WS_VISIBLE | WS_TABSTOP) +
                  R"(,"exstyle":512,"x":4,"y":)" + std::to_string(y) + R"(,"cx":80,"cy":12,"id":)" +
                  std::to_string(r.id) + R"(,"class":")" + r.window_class + R"(","title":")" + r.title + "\"}";
    y += 14;
  }
  const DLGTEMPLATE* block = t.build();
  ASSERT_NE(block, nullptr);
  // 262144 is WS_EX_APPWINDOW in decimal; it has to change together with the set_header call.
  std::string json = R"({"style":)" + std::to_string(WS_POPUP | WS_CAPTION | WS_SYSMENU) +
                     R"(,"exstyle":262144,"x":10,"y":20,"cx":200,"cy":120,"title":"Grüße При",)" +
                     R"("font":[9,"Liberation Sans"],"items":[)" + items_json + "]}";
  EXPECT_EQ(hex_of(block, t.built_size()), python_template(json));

  orx::platform::template_error error{};
  auto read = orx::platform::parse_dialog_template(block, t.built_size(), &error);
  ASSERT_TRUE(read) << error.what << " at " << error.offset;
  // The block uses the plain DLGTEMPLATE layout, not the extended one.
  EXPECT_FALSE(read->extended);
  EXPECT_EQ(read->title, u"Gr\u00FC\u00DFe \u041F\u0440\u0438");
  ASSERT_TRUE(read->font);
  EXPECT_EQ(read->font->point_size, 9);
  EXPECT_EQ(read->font->face, u"Liberation Sans");
  ASSERT_EQ(read->items.size(), std::size(rows));
  EXPECT_EQ(read->items[3].id, 0xFFFFu);
  EXPECT_EQ(read->items[4].title.text, u"Abbrechen \u00E4");
  EXPECT_EQ(read->items[1].window_class.text, u"Edit");
  EXPECT_EQ(read->items[2].ex_style, DWORD{WS_EX_CLIENTEDGE});
}

// While a block exists, build() returns null and leaves the first block alone. release() gives it
// up, and the next build() produces the same size again.
TEST(DialogTemplate, BuildTwiceRefusesUntilReleased) {
  CDialogTemplate t;
  t.add_item(0, 0, 10, 10, 7, WS_CHILD, "Static", "x", 0);
  ASSERT_NE(t.build(), nullptr);
  std::size_t size = t.built_size();
  EXPECT_EQ(t.build(), nullptr);
  t.release();
  EXPECT_FALSE(t.built());
  ASSERT_NE(t.build(), nullptr);
  EXPECT_EQ(t.built_size(), size);
}

TEST(DialogTemplate, RemovingTheFontClearsTheStyleBitAndItsBytes) {
  CDialogTemplate t;
  t.set_font(8, "MS Shell Dlg");
  // The cast selects the narrow overload, since a bare nullptr would fit the char16_t one as well.
  t.set_font(0, static_cast<const char*>(nullptr));
  EXPECT_FALSE(t.header().style & DS_SETFONT);
  ASSERT_NE(t.build(), nullptr);
  // Back to the size of an empty template: neither the point size nor the face name is still
  // written.
  EXPECT_EQ(t.built_size(), 24u);
}

// DS_SETFONT given in the style without a face still makes a template the
// layer can read (an empty face), instead of a point size written into the
// first item.
TEST(DialogTemplate, SetFontStyleWithoutAFaceStaysReadable) {
  CDialogTemplate t;
  t.set_header(WS_POPUP | DS_SETFONT, 0, 0, 0, 50, 50);
  t.add_item(1, 1, 10, 10, 9, WS_CHILD, "Static", "s", 0);
  const DLGTEMPLATE* block = t.build();
  ASSERT_NE(block, nullptr);
  auto read = orx::platform::parse_dialog_template(block, t.built_size());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->items.size(), 1u);
  // The right id shows that the reader found the item where the builder put it, after the font
  // fields.
  EXPECT_EQ(read->items[0].id, 9u);
}

TEST(DialogTemplate, TheLayerBuildsTheControls) {
  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION, 0, 0, 0, 150, 80);
  t.set_title("\xD0\x94\xD0\xB8\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3");  // Диалог
  t.set_font(8, "MS Shell Dlg");
  t.add_item(5, 5, 60, 12, 1001, WS_CHILD | WS_VISIBLE, "Edit", "\xC3\xB6l", 0);
  t.add_item(5, 20, 60, 12, 1, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, "Button", "OK", 0);
  const DLGTEMPLATE* block = t.build();
  ASSERT_NE(block, nullptr);
  // The dialog procedure returns 0 for every message, so the default handling does all the work
  // and the texts seen below come from the template alone.
  HWND dialog = CreateDialogIndirectParamW(nullptr, block, nullptr,
                                           [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  ASSERT_NE(dialog, nullptr);
  char16_t text[64] = {};
  GetWindowTextW(dialog, text, 64);
  EXPECT_EQ(std::u16string(text), u"\u0414\u0438\u0430\u043B\u043E\u0433");
  HWND edit = GetDlgItem(dialog, 1001);
  ASSERT_NE(edit, nullptr);
  GetWindowTextW(edit, text, 64);
  EXPECT_EQ(std::u16string(text), u"\u00F6l");
  char16_t class_name[32] = {};
  GetClassNameW(GetDlgItem(dialog, 1), class_name, 32);
  EXPECT_EQ(std::u16string(class_name), u"Button");
  DestroyWindow(dialog);
}

}  // namespace
