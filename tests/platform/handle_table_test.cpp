/*
 * Exercises the process-wide table that turns shared kernel objects into numeric handles. One test
 * follows two handles through typed lookup and removal, the other adds from many threads at once.
 * Both work on the same singleton, so they take out what they put in.
 */
#include <gtest/gtest.h>

#include "platform/kernel/handle_table.h"

#include <set>
#include <thread>
#include <vector>

using orx::platform::handle_table;
using orx::platform::kernel_object;

namespace {
struct marker : kernel_object {
  int value = 0;
};
struct other : kernel_object {};
}  // namespace

TEST(HandleTable, NumbersAreSmallUniqueAndTyped) {
  auto& table = handle_table::instance();
  auto object = std::make_shared<marker>();
  object->value = 7;
  uintptr_t a = table.add(object);
  uintptr_t b = table.add(std::make_shared<other>());
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Below 0x80000000 a handle keeps its value and stays positive even in a signed 32-bit integer.
  EXPECT_LT(a, 0x80000000u);
  ASSERT_TRUE(table.get_as<marker>(a));
  EXPECT_EQ(table.get_as<marker>(a)->value, 7);
  EXPECT_FALSE(table.get_as<marker>(b)) << "a handle of another kind must not be usable as this one";
  EXPECT_EQ(table.remove(a), object);
  EXPECT_FALSE(table.get(a));
  EXPECT_FALSE(table.remove(a)) << "a second close finds nothing";
  table.remove(b);
}

TEST(HandleTable, ConcurrentAddsNeverShareANumber) {
  auto& table = handle_table::instance();
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::vector<uintptr_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Copying t gives each thread its own inner vector, so the pushes need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) numbers[t].push_back(table.add(std::make_shared<marker>()));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uintptr_t> all;
  for (auto& list : numbers) all.insert(list.begin(), list.end());
  // A number given out twice would collapse in the set and leave fewer than 8 * 500 = 4000.
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
  for (uintptr_t n : all) table.remove(n);
}
