// Fonts and text: the test font exactly, Liberation Sans plausibly, text
// output with alignment, clipping and world transforms, DrawText layouts.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0);

// The face name must be shorter than LF_FACESIZE: the loop copies up to its terminator, and the
// zeroed lf supplies the closing zero. A negative height asks for a character height, a positive
// one for the whole cell. The caller deletes the font.
HFONT make_font(const char16_t* face, LONG height, LONG weight = FW_NORMAL, BYTE underline = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfUnderline = underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

// A white 32-bpp canvas with a font selected, black text, transparent.
struct canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old_bitmap, old_font;
  HFONT font;
  canvas(int w, int h, const char16_t* face = u"Orx Test Fixed", LONG height = -16) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(w, h, 1, 32, nullptr);
    old_bitmap = SelectObject(dc, bitmap);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    font = make_font(face, height);
    old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  // The old font and bitmap go back first, so that ours are no longer selected when they are
  // deleted. A test that selects another font must put this one back before it deletes its own.
  ~canvas() {
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
  // Inked pixels of a row as a string of '#' and '.'.
  std::string row(int y, int from, int to) const {
    std::string s;
    // Anything but pure white counts as ink, so a coloured background would show as '#' too.
    for (int x = from; x < to; ++x) s.push_back(at(x, y) == kWhite ? '.' : '#');
    return s;
  }
};

TEST(GdiText, TestFontMetricsAndExtentsAreExact) {
  canvas c(10, 10);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  // The cell is 12 rows above the baseline and 4 below. With no internal leading, a requested
  // height of -16 gives a 16-row cell, and each character is 8 wide. Most positions expected in
  // these tests follow from these numbers.
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAscent, 12);
  EXPECT_EQ(tm.tmDescent, 4);
  EXPECT_EQ(tm.tmInternalLeading, 0);
  EXPECT_EQ(tm.tmExternalLeading, 2);
  EXPECT_EQ(tm.tmAveCharWidth, 8);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"abc", 3, &size));
  EXPECT_EQ(size.cx, 24);
  EXPECT_EQ(size.cy, 16);
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "", 0, &size));
  EXPECT_EQ(size.cx, 0);
  TEXTMETRICA tma{};
  ASSERT_TRUE(GetTextMetricsA(c.dc, &tma));
  EXPECT_EQ(tma.tmHeight, 16);
}

TEST(GdiText, LiberationSansMetricsArePlausible) {
  struct row {
    const char16_t* face;
    LONG height;
  } rows[] = {{u"Liberation Sans", -13}, {u"MS Shell Dlg", -11}, {u"Tahoma", -16}, {u"Arial", 20},
              {u"MS Sans Serif", -8}};
  for (const auto& r : rows) {
    canvas c(4, 4, r.face, r.height);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    // Negative heights leave out the internal leading: for -13, the cell height less the leading
    // must be 13. A positive 20 is the cell height itself.
    if (r.height < 0) EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -r.height);
    else EXPECT_EQ(tm.tmHeight, r.height);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
    SIZE wide{}, narrow{};
    GetTextExtentPoint32W(c.dc, u"WWW", 3, &wide);
    GetTextExtentPoint32W(c.dc, u"iii", 3, &narrow);
    EXPECT_GT(wide.cx, narrow.cx);  // a proportional face
    EXPECT_EQ(wide.cy, tm.tmHeight);
  }
  // The Windows UI faces stand for Liberation Sans.
  canvas a(4, 4, u"Liberation Sans", -11), b(4, 4, u"MS Shell Dlg", -11);
  SIZE sa{}, sb{};
  GetTextExtentPoint32W(a.dc, u"Hello, world", 12, &sa);
  GetTextExtentPoint32W(b.dc, u"Hello, world", 12, &sb);
  // Equal widths for the same string show that both names lead to the same glyph widths.
  EXPECT_EQ(sa.cx, sb.cx);
}

TEST(GdiText, TextOutDrawsTestGlyphBlocks) {
  canvas c(24, 20);
  ASSERT_TRUE(TextOutW(c.dc, 0, 0, u"a b", 3));
  // Blocks of 7 columns from row 1 to row 11; the space draws nothing.
  EXPECT_EQ(c.row(0, 0, 24), "........................");
  // Each cell is 8 columns, 7 of ink and 1 blank, so 'b' in the third cell starts at column 16.
  EXPECT_EQ(c.row(1, 0, 24), "#######.........#######.");
  EXPECT_EQ(c.row(11, 0, 24), "#######.........#######.");
  EXPECT_EQ(c.row(12, 0, 24), "........................");
}

TEST(GdiText, AlignmentAndOpaqueBackground) {
  struct row {
    UINT align;
    int x, y;
    int expect_left;  // first inked column on row 5
  } rows[] = {{TA_LEFT | TA_TOP, 4, 0, 4},
              {TA_LEFT | TA_BASELINE, 4, 12, 4},
              {TA_LEFT | TA_BOTTOM, 4, 16, 4},
              {TA_RIGHT | TA_TOP, 20, 0, 12},
              {TA_CENTER | TA_TOP, 16, 0, 12}};
  // Each row puts the top of the cell at y = 0: 12 less the ascent of 12, or 16 less the cell
  // height of 16. Across, right alignment gives 20 - 8 = 12 and centring gives 16 - 4 = 12.
  for (const auto& r : rows) {
    canvas c(32, 20);
    SetTextAlign(c.dc, r.align);
    TextOutW(c.dc, r.x, r.y, u"a", 1);
    std::string line = c.row(5, 0, 32);
    EXPECT_EQ(static_cast<int>(line.find('#')), r.expect_left) << r.align << " " << line;
    // Ink on row 1 and none on row 0 pins the vertical position, which row 5 alone would not.
    EXPECT_EQ(c.at(r.expect_left, 1), kBlack) << r.align;
    EXPECT_EQ(c.at(r.expect_left, 0), kWhite) << r.align;
  }
  canvas c(16, 20);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, kRed);
  TextOutW(c.dc, 0, 0, u"a", 1);
  // Column 7 and row 0 carry no ink, so red there comes from the background. It fills exactly the
  // 8x16 cell: row 16 and column 8 stay white.
  EXPECT_EQ(c.at(7, 0), kRed);   // the cell behind the glyph
  EXPECT_EQ(c.at(0, 15), kRed);
  EXPECT_EQ(c.at(0, 16), kWhite);
  EXPECT_EQ(c.at(8, 0), kWhite);
}

TEST(GdiText, ExtTextOutOpaqueAndClipped) {
  canvas c(32, 20);
  SetBkColor(c.dc, kRed);
  RECT r{0, 0, 12, 20};
  // ETO_OPAQUE fills the whole rectangle with the background colour, below the text as well,
  // although the canvas set the mode to TRANSPARENT.
  ASSERT_TRUE(ExtTextOutW(c.dc, 0, 0, ETO_OPAQUE | ETO_CLIPPED, &r, u"ab", 2, nullptr));
  EXPECT_EQ(c.at(11, 19), kRed);
  EXPECT_EQ(c.at(12, 19), kWhite);
  // The second cell starts at column 8 and the rectangle ends at 12, so 'b' keeps columns 8 to 11
  // only.
  EXPECT_EQ(c.at(9, 5), kBlack);   // second glyph inside the rectangle
  EXPECT_EQ(c.at(13, 5), kWhite);  // and clipped beyond it
  // Explicit advances.
  canvas d(40, 20);
  // The first advance replaces the font's 8 by 20, so 'b' starts at column 20 and its usual place
  // at column 10 stays blank.
  INT dx[2] = {20, 8};
  ExtTextOutW(d.dc, 0, 0, 0, nullptr, u"ab", 2, dx);
  EXPECT_EQ(d.at(20, 5), kBlack);
  EXPECT_EQ(d.at(10, 5), kWhite);
}

TEST(GdiText, ClippingAndUnderline) {
  canvas c(24, 20);
  IntersectClipRect(c.dc, 0, 0, 4, 20);
  TextOutW(c.dc, 0, 0, u"a", 1);
  // The clip is lifted so that the pixels beyond column 3 can be read and the next glyph, at
  // column 8, can be drawn.
  SelectClipRgn(c.dc, nullptr);
  EXPECT_EQ(c.row(5, 0, 8), "####....");
  HFONT under = make_font(u"Orx Test Fixed", -16, FW_NORMAL, 1);
  HGDIOBJ old = SelectObject(c.dc, under);
  TextOutW(c.dc, 8, 0, u"a", 1);
  // The underline spans the full 8-column advance, including the column that the glyph leaves
  // blank.
  EXPECT_EQ(c.row(12, 8, 16), "########");  // the row under the baseline
  SelectObject(c.dc, old);
  DeleteObject(under);
}

TEST(GdiText, WorldTransformScalesAndRotatesText) {
  canvas c(64, 64);
  // SetGraphicsMode returns the previous mode. World transforms need GM_ADVANCED, so this comes
  // first.
  ASSERT_EQ(SetGraphicsMode(c.dc, GM_ADVANCED), GM_COMPATIBLE);
  XFORM twice{2, 0, 0, 2, 0, 0};
  ASSERT_TRUE(SetWorldTransform(c.dc, &twice));
  TextOutW(c.dc, 0, 0, u"a", 1);
  ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY);  // read back in device units
  // The block doubles: columns 0..13, rows 2..23.
  EXPECT_EQ(c.at(13, 2), kBlack);
  // Glyph columns 0 to 6 become 0 to 13 and rows 1 to 11 become 2 to 23, so column 14 and row 24
  // are the first ones outside.
  EXPECT_EQ(c.at(14, 2), kWhite);
  EXPECT_EQ(c.at(0, 23), kBlack);
  EXPECT_EQ(c.at(0, 24), kWhite);
  SetWorldTransform(c.dc, &twice);
  EXPECT_FALSE(SetGraphicsMode(c.dc, GM_COMPATIBLE));  // a transform is set

  // A quarter turn clockwise about (40, 10): x runs down, y runs left.
  canvas r(64, 64);
  SetGraphicsMode(r.dc, GM_ADVANCED);
  // Device x is 40 - y and device y is x + 10. The test point (45, 13) is therefore logical (3,
  // -5), inside the glyph.
  XFORM turn{0, 1, -1, 0, 40, 10};
  SetWorldTransform(r.dc, &turn);
  // With the baseline at y = 0, the glyph lies at negative y and so to the right of device column
  // 40.
  SetTextAlign(r.dc, TA_BASELINE);
  TextOutW(r.dc, 0, 0, u"a", 1);
  ModifyWorldTransform(r.dc, nullptr, MWT_IDENTITY);
  // Logical x 0..7 maps to device y 10..17; logical y -11..0 to x 40..51.
  EXPECT_EQ(r.at(45, 13), kBlack);
  // Device (35, 13) is logical y = 5, below the baseline, and (45, 20) is logical x = 10, past the
  // 8-column cell.
  EXPECT_EQ(r.at(35, 13), kWhite);
  EXPECT_EQ(r.at(45, 20), kWhite);
}

struct layout_case {
  const char16_t* text;
  UINT format;
  int width;
  int right, bottom;  // after DT_CALCRECT from {0, 0, width, 100}
};

TEST(GdiDrawText, CalcRectTable) {
  // The numbers follow from 8-pixel cells and 16-pixel lines. At width 40 "abc def" needs 56, so
  // three words take three lines, 48 high; at 60 two words fit and the height is 32. In "&File"
  // the prefix takes no cell, which leaves 4 * 8 = 32. With an ellipsis at width 50, six cells
  // fit, three letters and three dots, 48 wide. External leading adds 2 to the 16.
  const layout_case cases[] = {
      {u"abc def", DT_SINGLELINE, 200, 56, 16},
      {u"abc def ghi", DT_WORDBREAK, 40, 24, 48},
      {u"abc def ghi", DT_WORDBREAK, 60, 56, 32},
      {u"abcdefghij", DT_WORDBREAK, 40, 80, 16},  // a long word keeps its line
      {u"a\nb\r\nc", 0, 100, 8, 48},
      {u"ab\n\ncd", DT_WORDBREAK, 100, 16, 48},
      {u"&File", DT_SINGLELINE, 100, 32, 16},
      {u"&File", DT_SINGLELINE | DT_NOPREFIX, 100, 40, 16},
      {u"a&&b", DT_SINGLELINE, 100, 24, 16},
      {u"abcdefghij", DT_SINGLELINE | DT_END_ELLIPSIS, 50, 48, 16},
      {u"abcdefghij", DT_SINGLELINE | DT_END_ELLIPSIS, 100, 80, 16},
      {u"ab", DT_SINGLELINE | DT_EXTERNALLEADING, 100, 16, 18},
  };
  canvas c(10, 10);
  for (const auto& k : cases) {
    RECT r{0, 0, k.width, 100};
    int h = DrawTextW(c.dc, k.text, -1, &r, k.format | DT_CALCRECT);
    // Narrows each unit to a char for the failure message, which is enough because the texts are
    // ASCII.
    std::string name(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    EXPECT_EQ(r.right, k.right) << name << " " << k.format;
    EXPECT_EQ(r.bottom, k.bottom) << name << " " << k.format;
    EXPECT_EQ(h, k.bottom) << name;
  }
}

TEST(GdiDrawText, NarrowFormsConvertFromTheAnsiCodePage) {
  canvas c(40, 20);
  RECT r{0, 0, 100, 100};
  // 0xE9 is one character in the Windows Western code page but an incomplete sequence in UTF-8.
  // Three cells of 8 make the 24 checked below.
  EXPECT_EQ(DrawTextA(c.dc, "ab\xE9", -1, &r, DT_SINGLELINE | DT_CALCRECT), 16);
  EXPECT_EQ(r.right, 24);  // one character for the accented byte
  ASSERT_TRUE(TextOutA(c.dc, 0, 0, "a", 1));
  EXPECT_EQ(c.at(3, 5), kBlack);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "abcd", 4, &size));
  EXPECT_EQ(size.cx, 32);
}

TEST(GdiDrawText, DrawnPositionsTable) {
  struct row {
    const char16_t* text;
    UINT format;
    int x, y;     // a pixel that must be inked
    int nx, ny;   // and one that must not
    int result;   // return value
  } rows[] = {
      {u"ab", DT_SINGLELINE | DT_CENTER, 12, 5, 11, 5, 16},
      {u"ab", DT_SINGLELINE | DT_RIGHT, 24, 5, 23, 5, 16},
      {u"ab", DT_SINGLELINE | DT_VCENTER, 0, 13, 0, 12, 28},
      {u"ab", DT_SINGLELINE | DT_BOTTOM, 0, 25, 0, 24, 40},
      {u"abc def", DT_WORDBREAK, 0, 17, 0, 16, 32},  // "def" on the second line
      {u"abcdefghij", DT_SINGLELINE | DT_END_ELLIPSIS, 40, 5, 48, 5, 16},
      {u"&ab", DT_SINGLELINE, 7, 12, 8, 12, 16},  // underlined 'a'
  };
  // In the 40-pixel square, "ab" is 16 wide: centred it starts at 12, right-aligned at 24. Centred
  // vertically the cell starts at row 12, with the first ink one row lower at 13. The return value
  // is the distance from the rectangle's top to the bottom of the text, so 12 + 16 = 28 for
  // DT_VCENTER and 40 for DT_BOTTOM.
  for (const auto& k : rows) {
    canvas c(56, 40);
    RECT r{0, 0, 40, 40};
    // At width 50 the text shortens to six cells: the last dot starts at column 40, and column 48
    // is empty.
    if (k.format & DT_END_ELLIPSIS) r.right = 50;
    int h = DrawTextW(c.dc, k.text, -1, &r, k.format);
    std::string name(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    EXPECT_EQ(c.at(k.x, k.y), kBlack) << name << " " << k.format;
    EXPECT_EQ(c.at(k.nx, k.ny), kWhite) << name << " " << k.format;
    EXPECT_EQ(h, k.result) << name;
  }
  // Text outside the rectangle is clipped unless DT_NOCLIP.
  canvas c(48, 20);
  RECT r{0, 0, 12, 20};
  // The clipped call has to come first, because both draw on the same canvas and ink from the
  // second would stay. Column 12 belongs to 'b' but lies just outside the 12-wide rectangle.
  DrawTextW(c.dc, u"ab", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(c.at(12, 5), kWhite);
  DrawTextW(c.dc, u"ab", -1, &r, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_EQ(c.at(12, 5), kBlack);
}

TEST(GdiFont, WeightAndItalicChooseOtherFaces) {
  canvas regular(4, 4, u"Liberation Sans", -16);
  HDC dc = regular.dc;
  SIZE plain{}, bold{};
  GetTextExtentPoint32W(dc, u"Hello world", 11, &plain);
  HFONT heavy = CreateFontA(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
  HGDIOBJ old = SelectObject(dc, heavy);
  GetTextExtentPoint32W(dc, u"Hello world", 11, &bold);
  EXPECT_GT(bold.cx, plain.cx);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  char face[LF_FACESIZE];
  // The DC reports the name that was asked for, even where another face stands in for it.
  EXPECT_EQ(GetTextFaceA(dc, sizeof face, face), 5);
  EXPECT_STREQ(face, "Arial");
  SelectObject(dc, old);
  DeleteObject(heavy);
}

TEST(GdiFont, LogfontRoundTripAndStockFonts) {
  HFONT f = make_font(u"Liberation Sans", -13, FW_BOLD);
  LOGFONTA a{};
  // GetObject returns the number of bytes written, so a full structure means success. The A and W
  // forms fill structures of different sizes.
  ASSERT_EQ(GetObjectA(f, sizeof a, &a), static_cast<int>(sizeof a));
  EXPECT_EQ(a.lfHeight, -13);
  EXPECT_EQ(a.lfWeight, FW_BOLD);
  EXPECT_STREQ(a.lfFaceName, "Liberation Sans");
  LOGFONTW w{};
  ASSERT_EQ(GetObjectW(f, sizeof w, &w), static_cast<int>(sizeof w));
  EXPECT_EQ(w.lfFaceName[0], u'L');
  DeleteObject(f);
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), static_cast<DWORD>(OBJ_FONT));
  // The narrow form converts the face name.
  LOGFONTA in{};
  in.lfHeight = -11;
  std::strcpy(in.lfFaceName, "MS Shell Dlg");
  HFONT g = CreateFontIndirectA(&in);
  LOGFONTW back{};
  GetObjectW(g, sizeof back, &back);
  EXPECT_EQ(std::u16string(back.lfFaceName), u"MS Shell Dlg");
  DeleteObject(g);
}

// The vector to fill arrives through param. Returning nonzero keeps the enumeration going.
int CALLBACK collect(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM param) {
  auto* found = reinterpret_cast<std::vector<std::pair<std::u16string, DWORD>>*>(param);
  // The enumeration passes a larger ENUMLOGFONTEXW whose first member is the LOGFONTW, which is
  // why the pointer can be cast.
  auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(lf);
  found->push_back({std::u16string(elf->elfLogFont.lfFaceName), type});
  return 1;
}

int CALLBACK stop_at_first(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM param) {
  ++*reinterpret_cast<int*>(param);
  return 0;
}

TEST(GdiFont, EnumFontFamiliesFindsTrueTypeFaces) {
  canvas c(4, 4);
  LOGFONTW request{};
  request.lfCharSet = ANSI_CHARSET;
  std::vector<std::pair<std::u16string, DWORD>> found;
  // With the face name left empty, the request lists the faces that support the character set, not
  // the styles of one face.
  EnumFontFamiliesExW(c.dc, &request, collect, reinterpret_cast<LPARAM>(&found), 0);
  bool liberation = false;
  for (const auto& f : found)
    if (f.first == u"Liberation Sans") liberation = (f.second & TRUETYPE_FONTTYPE) != 0;
  EXPECT_TRUE(liberation);
  // A Windows face name enumerates under that name.
  found.clear();
  std::u16string tahoma = u"Tahoma";
  // The copy brings no terminator; the zeroed request supplies it.
  std::copy(tahoma.begin(), tahoma.end(), request.lfFaceName);
  EnumFontFamiliesExW(c.dc, &request, collect, reinterpret_cast<LPARAM>(&found), 0);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].first, u"Tahoma");
  // Returning 0 stops the enumeration and is the result.
  LOGFONTA any{};
  any.lfCharSet = DEFAULT_CHARSET;
  int calls = 0;
  EXPECT_EQ(EnumFontFamiliesExA(c.dc, &any, stop_at_first, reinterpret_cast<LPARAM>(&calls), 0), 0);
  EXPECT_EQ(calls, 1);
}

TEST(GdiFont, CjkTextFallsBackWhenAFaceHasTheGlyphs) {
  LOGFONTW request{};
  request.lfCharSet = SHIFTJIS_CHARSET;
  canvas c(64, 32, u"Liberation Sans", -16);
  std::vector<std::pair<std::u16string, DWORD>> found;
  EnumFontFamiliesExW(c.dc, &request, collect, reinterpret_cast<LPARAM>(&found), 0);
  // Fonts differ between machines, so without a face for this character set the test is skipped
  // and does not fail.
  if (found.empty()) GTEST_SKIP() << "no Japanese face installed";
  SIZE size{};
  GetTextExtentPoint32W(c.dc, u"日本", 2, &size);
  EXPECT_GT(size.cx, 0);
  TextOutW(c.dc, 0, 0, u"日本", 2);
  bool inked = false;
  for (int y = 0; y < 32 && !inked; ++y)
    for (int x = 0; x < 64 && !inked; ++x) inked = c.at(x, y) != kWhite;
  EXPECT_TRUE(inked);
}

TEST(GdiText, LiberationSansTextIsInkedInsideItsExtent) {
  canvas c(100, 30, u"Arial", -16);
  SetTextColor(c.dc, kBlack);
  TextOutW(c.dc, 2, 2, u"Hello", 5);
  SIZE size{};
  GetTextExtentPoint32W(c.dc, u"Hello", 5, &size);
  int inked = 0, outside = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (c.at(x, y) == kWhite) continue;
      ++inked;
      // One extra column is allowed on the right, for ink that reaches slightly past the advance
      // width. The other three sides allow none.
      if (x < 2 || x >= 2 + size.cx + 1 || y < 2 || y >= 2 + size.cy) ++outside;
    }
  }
  // Without a minimum of ink, a canvas left blank would pass the check below.
  EXPECT_GT(inked, 20);
  EXPECT_EQ(outside, 0);
}

}  // namespace
