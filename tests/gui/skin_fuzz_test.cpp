// Seeded mutation loops over the skin file and BMP loading: whatever the
// bytes, the loader and the header check neither crash nor read outside
// their input (the sanitizer build runs these too), and what they accept is
// consistent.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "client/gui/skin-bmp.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

// Makes one to six random edits. The text is taken by value, so the caller's seed stays intact.
// The loop ends early once the text is empty, because a modulo by a size of zero would be
// undefined.
std::string mutate(std::string text, std::mt19937& random, const std::string& alphabet) {
  int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    size_t at = random() % text.size();
    switch (random() % 6) {
      case 0: text[at] = alphabet[random() % alphabet.size()]; break;
      case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      // The count may run past the end; erase then removes just what is left.
      case 2: text.erase(at, 1 + random() % 8); break;
      // Repeats a piece of up to 31 characters from the text elsewhere in it, so whole words or
      // fields can turn up twice.
      case 3: text.insert(at, text.substr(random() % text.size(), random() % 32)); break;
      case 4: text.resize(at); break;
      case 5: text[at] = static_cast<char>(random()); break;
    }
  }
  return text;
}

TEST(SkinFuzz, MutatedSkinFilesLoadOrStopCleanly) {
  skin_test::skin_folder folder;
  folder.write_solid_bmp("a.bmp", 6, 4, 0x00FF00FF);
  folder.write("b.bmp", skin_test::bmp_file(2, 2, 32, {0xFF000000, 0x80808080, 0, 0xFFFFFFFF}));
  const std::string seed =
      "texture a a.bmp Width/2,Height 3,0\n"
      "texture b b.bmp 2,2 0,0\n"
      "mask am a 3,4 3,0\n"
      "rotate ar a 30\n"
      "rotate br b 90\n"
      "flip bf b true false\n"
      "define M 5\n"
      "Blt l a Bit M*2,3.Left+4,Right+ABS,Height-1 0,0\n"
      "Blt l a Stretch 0,0,Width,Height 0,0,bmWidth,bmHeight\n"
      "Blt l a Mask 0,0,3,4 0,0 am/1,0\n"
      "Blt l b Alpha 0,0,2,2 0,0\n"
      "Alias l2 l\n"
      "BtnAlias x y\n";
  const std::string alphabet = " \t\r\n,./*+-0123456789abWidthHeightLeftABS";
  // A fixed seed and plain modulo give the same edits on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20261227);
  // This store lives through all rounds and gathers what differing mutations leave behind, while
  // fresh starts empty each time.
  skin_store store;
  for (int round = 0; round < 300; ++round) {
    std::string text = mutate(seed, random, alphabet);
    folder.write("skin.txt", text);
    skin_store fresh;
    load_skin_data(fresh, folder.path(), "skin.txt", true);
    // Even rounds load and odd rounds unload, so an unload sees another mutation than the load
    // before it.
    load_skin_data(store, folder.path(), "skin.txt", round % 2 == 0);
    for (const auto& [name, texture] : fresh.textures) {
      ASSERT_NE(texture.bitmap(), nullptr) << name;
      if (const skin_pixels* p = texture.pixels()) {
        // Width is widened to size_t first, so the product is not computed in int.
        ASSERT_EQ(p->data.size(), static_cast<size_t>(p->width) * p->height) << name;
      }
    }
  }
}

TEST(SkinFuzz, MutatedBmpHeadersAreCheckedAgainstTheFile) {
  std::vector<std::string> seeds;
  for (int bits : {24, 32}) {
    for (bool top_down : {false, true}) {
      seeds.push_back(skin_test::bmp_file(3, 2, bits, {1, 2, 3, 4, 5, 6}, top_down));
    }
  }
  skin_test::skin_folder folder;
  // The zero byte needs the count constructor, since a string built from a literal ends at its
  // first zero.
  std::string alphabet(1, '\0');
  alphabet += std::string("\xFF\x7F\x80\x01 ") + "BM";
  std::mt19937 random(4711);
  for (int round = 0; round < 3000; ++round) {
    std::string file = mutate(seeds[random() % seeds.size()], random, alphabet);
    // The check reads from a block of exactly the file's size.
    auto block = std::make_unique<char[]>(file.size());
    std::copy(file.begin(), file.end(), block.get());
    auto info = read_bmp_file_info(std::string_view(block.get(), file.size()));
    if (!info) continue;
    ASSERT_GT(info->width, 0);
    ASSERT_GT(info->height, 0);
    // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is 3, times 4
    // gives 12 bytes. Widening to 64 bits first keeps a huge mutated width from wrapping here.
    uint64_t stride = (uint64_t{static_cast<uint32_t>(info->width)} * info->bit_count + 31) / 32 * 4;
    ASSERT_LE(stride * static_cast<uint32_t>(info->height), file.size());
    if (round % 10 != 0) continue;
    // The files the check accepts load as textures with whole pixel buffers.
    folder.write("t.bmp", file);
    folder.write("skin.txt", "texture t t.bmp 1,1 0,0\n");
    skin_store store;
    load_skin_data(store, folder.path(), "skin.txt", true);
    auto found = store.textures.find("t");
    // A missing texture or pixel buffer is no failure; a 24-bit file, for one, has no buffer to
    // compare.
    if (found == store.textures.end() || !found->second.pixels()) continue;
    const skin_pixels& p = *found->second.pixels();
    ASSERT_EQ(p.width, info->width);
    ASSERT_EQ(p.height, info->height);
  }
}

}  // namespace
