// The datagram fuzz target under g++: its seed corpus, then bounded random
// inputs grown from it (flipped bytes, cuts, joins, random tails).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/net/support/rudp_fuzz_target.h"

namespace {

std::vector<std::string> corpus() {
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(ORX_SOURCE_DIR "/tests/fixtures/rudp-datagrams")) {
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return inputs;
}

void run(const std::string& input) {
  rudptest::fuzz_datagram(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(RudpFuzz, TheSeedCorpusAndRandomVariantsKeepEveryInvariant) {
  const std::vector<std::string> seeds = corpus();
  ASSERT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) run(seed);

  std::mt19937 random(20260117);
  for (int round = 0; round < 3000; ++round) {
    std::string input = seeds[random() % seeds.size()];
    switch (random() % 4) {
      case 0:  // flip a few bytes
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !input.empty(); --flips)
          input[random() % input.size()] = static_cast<char>(random());
        break;
      case 1:  // cut at both ends
        if (!input.empty()) input = input.substr(random() % input.size());
        if (!input.empty()) input.resize(input.size() - random() % input.size());
        break;
      case 2:  // a tail of one datagram after another
        input += seeds[random() % seeds.size()];
        break;
      default:  // random bytes in front
        for (int extra = static_cast<int>(random() % 16); extra > 0; --extra)
          input.insert(input.begin(), static_cast<char>(random()));
    }
    run(input);
  }
}

}  // namespace
