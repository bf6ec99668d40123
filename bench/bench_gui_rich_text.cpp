// The rich-text renderer against the layer's plain DrawText of the same
// text, timed side by side in one run: a 1,000-line chat (tagged as the chat
// pane tags it) and one 4,000-character word, each measured and then drawn
// into a 400 x 600 view. The counter "ratio" is rich time over DrawText time.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "client/gui/rich-text.h"

namespace {

// Each case builds its tagged and plain strings once, outside the timed loop, and passes them to a
// shared routine that draws both on one off-screen surface. Two clocks add up over the iterations
// and become counters at the end. The time the benchmark itself reports covers both renderers
// together, so only the counters tell them apart.
constexpr int kWidth = 400, kHeight = 600;

struct surface {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old_bitmap, old_font;
  HFONT font;
  surface() {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
    old_bitmap = SelectObject(dc, bitmap);
    LOGFONTW lf{};
    lf.lfHeight = -11;
    std::u16string face = u"MS Shell Dlg";
    // The copy brings no terminator; the zeroed structure supplies it after the 12 characters.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    font = CreateFontIndirectW(&lf);
    old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~surface() {
    // The old objects go back first, because GDI objects must not be deleted while selected into a
    // device context.
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

using clock_type = std::chrono::steady_clock;

void compare(benchmark::State& state, const std::u16string& rich, const std::u16string& plain) {
  surface s;
  RECT view{0, 0, kWidth, kHeight};
  clock_type::duration rich_time{}, plain_time{};
  for (auto _ : state) {
    auto start = clock_type::now();
    SIZE size = layout_rich_text(s.dc, rich, rich_left, kWidth);
    draw_rich_text(nullptr, s.dc, rich, view, rich_left, rich_top);
    auto middle = clock_type::now();
    // DT_CALCRECT overwrites the rectangle with the measured extent, so each call gets its own
    // copy and view stays 400 x 600.
    RECT measure = view;
    DrawTextW(s.dc, plain.data(), static_cast<int>(plain.size()), &measure, DT_WORDBREAK | DT_CALCRECT);
    RECT draw = view;
    DrawTextW(s.dc, plain.data(), static_cast<int>(plain.size()), &draw, DT_WORDBREAK);
    auto end = clock_type::now();
    rich_time += middle - start;
    plain_time += end - middle;
    benchmark::DoNotOptimize(size);
  }
  // Taken from the sums, not per iteration: 30 ms rich over 20 ms plain gives 1.5.
  state.counters["ratio"] = plain_time.count() ? static_cast<double>(rich_time.count()) / plain_time.count() : 0;
  state.counters["rich_ms"] = std::chrono::duration<double, std::milli>(rich_time).count() / state.iterations();
  state.counters["drawtext_ms"] = std::chrono::duration<double, std::milli>(plain_time).count() / state.iterations();
}

void BM_RichChat1000Lines(benchmark::State& state) {
  std::u16string rich, plain;
  for (int i = 0; i < 1000; ++i) {
    std::u16string line = u"Line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                          u" of the support chat, long enough to wrap once in a narrow pane";
    rich += u"<b>desk:</b> <font color=0000c0>" + line + u"<cl><br>";
    // Same visible words, with a newline where the tagged text has its break.
    plain += u"desk: " + line + u"\n";
  }
  compare(state, rich, plain);
}
BENCHMARK(BM_RichChat1000Lines)->Unit(benchmark::kMillisecond);

void BM_RichWord4000Characters(benchmark::State& state) {
  // Without tags one string serves both sides, and without spaces it offers no word break.
  std::u16string word(4000, u'x');
  compare(state, word, word);
}
BENCHMARK(BM_RichWord4000Characters)->Unit(benchmark::kMillisecond);

}  // namespace
