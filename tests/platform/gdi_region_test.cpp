// Regions: set operations, band merging, hit tests, region data and large
// regions made from bitmap runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

// Owns one HRGN and deletes it at scope end. Copying is disabled because two owners would delete
// the same handle twice.
struct region {
  HRGN h;
  region(int l, int t, int r, int b) : h(CreateRectRgn(l, t, r, b)) {}
  // An empty region to serve as a destination: CombineRgn writes into an existing region and does
  // not create one.
  region() : h(CreateRectRgn(0, 0, 0, 0)) {}
  ~region() { DeleteObject(h); }
  region(const region&) = delete;
  region& operator=(const region&) = delete;
};

// The first call, without a buffer, returns the size needed and the second fills it. The
// rectangles follow the header directly; an empty region has a count of 0 and gives an empty
// vector.
std::vector<RECT> rects_of(HRGN h) {
  DWORD size = GetRegionData(h, 0, nullptr);
  std::vector<char> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  EXPECT_EQ(GetRegionData(h, size, data), size);
  auto* r = reinterpret_cast<RECT*>(buffer.data() + sizeof(RGNDATAHEADER));
  return std::vector<RECT>(r, r + data->rdh.nCount);
}

// Two overlapping squares: {0,0,4,4} and {2,2,6,6}; each operation checked
// at one point inside each part of the plane.
TEST(GdiRegion, SetOperationTable) {
  struct row {
    int mode;
    int kind;
    bool only_a, both, only_b, neither;
  } rows[] = {{RGN_AND, SIMPLEREGION, false, true, false, false},
              {RGN_OR, COMPLEXREGION, true, true, true, false},
              {RGN_XOR, COMPLEXREGION, true, false, true, false},
              {RGN_DIFF, COMPLEXREGION, true, false, false, false}};
  for (const auto& r : rows) {
    region a(0, 0, 4, 4), b(2, 2, 6, 6), out;
    // The AND is the single rectangle {2,2,4,4}, hence SIMPLEREGION. The other results need
    // several: the OR splits into the bands {0,0,4,2}, {0,2,6,4} and {2,4,6,6}. For RGN_DIFF the
    // order of operands matters, as it keeps a without b.
    EXPECT_EQ(CombineRgn(out.h, a.h, b.h, r.mode), r.kind) << r.mode;
    EXPECT_EQ(PtInRegion(out.h, 1, 1), r.only_a) << r.mode;
    EXPECT_EQ(PtInRegion(out.h, 3, 3), r.both) << r.mode;
    EXPECT_EQ(PtInRegion(out.h, 5, 5), r.only_b) << r.mode;
    EXPECT_EQ(PtInRegion(out.h, 7, 1), r.neither) << r.mode;
  }
}

TEST(GdiRegion, EmptyResultsAndCopy) {
  region a(0, 0, 2, 2), b(5, 5, 6, 6), out;
  EXPECT_EQ(CombineRgn(out.h, a.h, b.h, RGN_AND), NULLREGION);
  RECT box;
  EXPECT_EQ(GetRgnBox(out.h, &box), NULLREGION);
  // RGN_COPY uses just the first source, so the second may be null.
  EXPECT_EQ(CombineRgn(out.h, a.h, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(out.h, a.h));
  EXPECT_EQ(CombineRgn(out.h, a.h, a.h, RGN_XOR), NULLREGION);
  // An unknown mode gives ERROR, which differs from NULLREGION, the result of a valid but empty
  // combine.
  EXPECT_EQ(CombineRgn(out.h, a.h, b.h, 99), ERROR);
  region inverted(4, 4, 1, 1);  // corners are put in order
  EXPECT_EQ(GetRgnBox(inverted.h, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.bottom, 4);
}

TEST(GdiRegion, AdjacentPiecesMergeIntoOneRectangle) {
  region acc(0, 0, 0, 0);
  // Four quarters added in any order give back one rectangle.
  int quarters[4][4] = {{2, 2, 4, 4}, {0, 0, 2, 2}, {2, 0, 4, 2}, {0, 2, 2, 4}};
  // The first two quarters touch only at a corner and stay apart. The third completes the top band
  // {0,0,4,2}, and the fourth makes the lower band just as wide, so the two join into {0,0,4,4}.
  for (auto& q : quarters) {
    region piece(q[0], q[1], q[2], q[3]);
    CombineRgn(acc.h, acc.h, piece.h, RGN_OR);
  }
  region whole(0, 0, 4, 4);
  EXPECT_TRUE(EqualRgn(acc.h, whole.h));
  EXPECT_EQ(rects_of(acc.h).size(), 1u);
  // Rows one pixel high merge into bands.
  region rows;
  for (int y = 0; y < 10; ++y) {
    region row(0, y, 5, y + 1);
    // The rows do not overlap, so XOR adds each one just as OR would.
    CombineRgn(rows.h, rows.h, row.h, RGN_XOR);
  }
  EXPECT_EQ(rects_of(rows.h).size(), 1u);
}

TEST(GdiRegion, HitTestsOffsetAndRectInRegion) {
  region a(0, 0, 10, 10), hole(3, 3, 7, 7), r;
  CombineRgn(r.h, a.h, hole.h, RGN_DIFF);
  EXPECT_TRUE(PtInRegion(r.h, 0, 0));
  EXPECT_FALSE(PtInRegion(r.h, 10, 10));  // right and bottom are outside
  EXPECT_FALSE(PtInRegion(r.h, 5, 5));
  // The first rectangle lies within the region's bounding box but wholly in the hole, so a test of
  // the box alone would get it wrong. The second starts in the hole at (6, 6) and reaches the
  // solid part at (7, 7).
  RECT inside_hole{4, 4, 6, 6}, touching{6, 6, 8, 8};
  EXPECT_FALSE(RectInRegion(r.h, &inside_hole));
  EXPECT_TRUE(RectInRegion(r.h, &touching));
  OffsetRgn(r.h, 100, 50);
  EXPECT_TRUE(PtInRegion(r.h, 100, 50));
  // The hole moved too: it now covers 103 to 106 across and 53 to 56 down.
  EXPECT_FALSE(PtInRegion(r.h, 105, 55));
  RECT box;
  EXPECT_EQ(GetRgnBox(r.h, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 100);
  EXPECT_EQ(box.bottom, 60);
}

TEST(GdiRegion, RegionDataRoundTrip) {
  region a(0, 0, 10, 10), hole(3, 3, 7, 7), r;
  CombineRgn(r.h, a.h, hole.h, RGN_DIFF);
  DWORD size = GetRegionData(r.h, 0, nullptr);
  std::vector<char> buffer(size);
  ASSERT_EQ(GetRegionData(r.h, size, reinterpret_cast<RGNDATA*>(buffer.data())), size);
  // One byte too few is refused with 0. The copy below is built from the same buffer, so damage
  // done by the refused call would show there.
  EXPECT_EQ(GetRegionData(r.h, size - 1, reinterpret_cast<RGNDATA*>(buffer.data())), 0u);
  HRGN copy = ExtCreateRegion(nullptr, size, reinterpret_cast<RGNDATA*>(buffer.data()));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(EqualRgn(copy, r.h));
  DeleteObject(copy);
  // A count that runs past the given size is refused.
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  // The frame is four rectangles: top, left, right and bottom. A fifth would need 16 bytes more
  // than size gives.
  data->rdh.nCount += 1;
  EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
}

TEST(GdiRegion, FillRgnAndClipRegion) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  region a(0, 0, 4, 4), b(4, 4, 8, 8), both;
  CombineRgn(both.h, a.h, b.h, RGN_OR);
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  ASSERT_TRUE(FillRgn(dc, both.h, white));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));
  // This point is inside the bounding box of the two squares but in neither of them.
  EXPECT_EQ(GetPixel(dc, 5, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 6, 6), RGB(255, 255, 255));
  // As a clip region: the DC keeps its own copy.
  SelectClipRgn(dc, a.h);
  // Moves a onto columns 4 to 7 after it was selected. If the DC used the handle itself, the grey
  // fill would land on (5, 1) and miss (1, 1).
  OffsetRgn(a.h, 4, 0);
  RECT all{0, 0, 8, 8};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  // The clip goes before the pixels are read, since GetPixel returns CLR_INVALID outside the clip
  // region.
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(dc, 5, 1), RGB(0, 0, 0));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

// Random rectangles combined in place with every operation, checked against
// a plain grid of booleans after each step (fixed seed).
TEST(GdiRegion, InPlaceCombinesMatchAGrid) {
  const int n = 24;
  std::vector<char> grid(n * n, 0);
  region acc;
  uint32_t seed = 12345;
  // Gives a value from 0 to mod - 1. The unsigned arithmetic wraps by definition, and the upper
  // bits are used because the low bits of such a generator repeat after short cycles.
  auto next = [&](int mod) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<uint32_t>(mod));
  };
  // OR and XOR are listed twice, so steps that can add area come up more often than those that
  // only remove it.
  const int modes[] = {RGN_OR, RGN_XOR, RGN_DIFF, RGN_AND, RGN_OR, RGN_XOR};
  for (int step = 0; step < 300; ++step) {
    // Each rectangle has at least one pixel and stays in the grid: with l = 20, next(4) gives 0 to
    // 3, so r is 21 to 24.
    int l = next(n), t = next(n), r = l + 1 + next(n - l), b = t + 1 + next(n - t);
    int mode = modes[next(6)];
    region piece(l, t, r, b);
    ASSERT_NE(CombineRgn(acc.h, acc.h, piece.h, mode), ERROR);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        bool in = x >= l && x < r && y >= t && y < b;
        char& g = grid[y * n + x];
        switch (mode) {
          case RGN_OR: g = g || in; break;
          case RGN_XOR: g = (g != 0) != in; break;
          case RGN_DIFF: g = g && !in; break;
          case RGN_AND: g = g && in; break;
        }
      }
    }
    int wrong = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) wrong += PtInRegion(acc.h, x, y) != static_cast<BOOL>(grid[y * n + x]);
    ASSERT_EQ(wrong, 0) << "step " << step;
    // Equal areas have one form: rebuilding from the rectangles compares equal.
    DWORD size = GetRegionData(acc.h, 0, nullptr);
    std::vector<char> data(size);
    GetRegionData(acc.h, size, reinterpret_cast<RGNDATA*>(data.data()));
    HRGN copy = ExtCreateRegion(nullptr, size, reinterpret_cast<RGNDATA*>(data.data()));
    ASSERT_TRUE(EqualRgn(copy, acc.h)) << "step " << step;
    DeleteObject(copy);
  }
}

// The shaped-window rule: start from the whole rectangle and remove every
// horizontal run of the key colour (XOR of one-pixel-high rectangles).
TEST(GdiRegion, RegionFromLargeBitmapKeyRuns) {
  const int n = 1000;
  std::vector<uint8_t> key(n * n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int dx = x - 500, dy = y - 500;
      // Outside a disc, plus a stripe pattern inside.
      key[y * n + x] = (dx * dx + dy * dy > 480 * 480) || ((x / 7 + y / 5) % 9 == 0);
    }
  }
  region shape(0, 0, n, n);
  for (int y = 0; y < n; ++y) {
    int x = 0;
    while (x < n) {
      if (!key[y * n + x]) {
        ++x;
        continue;
      }
      // The run is [start, x), with x left on the first pixel past it, which matches the exclusive
      // right edge of a rectangle.
      int start = x;
      while (x < n && key[y * n + x]) ++x;
      region run(start, y, x, y + 1);
      // XOR removes the run because it still lies wholly inside the shape: runs do not overlap, so
      // each key pixel is toggled once.
      ASSERT_NE(CombineRgn(shape.h, shape.h, run.h, RGN_XOR), ERROR);
    }
  }
  // Key pixels were cut out, so a pixel is wrong when the region and the key agree.
  int wrong = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (PtInRegion(shape.h, x, y) == static_cast<BOOL>(key[y * n + x])) ++wrong;
  EXPECT_EQ(wrong, 0);
  RECT box;
  GetRgnBox(shape.h, &box);
  // On row 500 the disc reaches from x = 20 to x = 980, 480 pixels each side of the centre, and
  // neither end falls on a stripe. The right edge is exclusive, hence 981.
  EXPECT_EQ(box.left, 20);
  EXPECT_EQ(box.right, 981);
}

}  // namespace
