/*
 * Tests the counting semaphore, the scoped lock built on it, the critical section guard and the
 * recursive global lock, mostly by having a second thread show what the first one holds. Where a
 * thread must be stuck, it publishes its kernel thread id through an atomic and wait_until_blocked
 * watches it, so the post or unlock comes only after the wait. Failures are checked through the
 * code, place and cause chain of vora::exception.
 */
#include <gtest/gtest.h>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"

#include "tests/support/blocked_thread.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

TEST(VoraSemaphore, ZeroWaitAnswersAtOnce) {
  // The arguments are the maximum and then the starting count, so nothing can be taken here.
  vora::semaphore empty(1, 0);
  EXPECT_FALSE(empty.wait_ms(0));
  vora::semaphore one(1, 1);
  EXPECT_TRUE(one.wait_ms(0));
  EXPECT_FALSE(one.wait_ms(0)) << "the count is 0 after the wait";
}

TEST(VoraSemaphore, WaitInSecondsTimesOut) {
  vora::semaphore empty(1, 0);
  auto start = clock_type::now();
  EXPECT_FALSE(empty.wait_s(2));
  EXPECT_GE(elapsed_ms(start), 2000);
}

TEST(VoraSemaphore, LongTimeoutsAreClampedNotWrapped) {
  // 2^32 + 1 ms would wrap to 1 ms; clamped, the wait lasts until the post,
  // which comes only once the wait is blocked.
  auto wait_until_posted = [](auto wait) {
    vora::semaphore empty(1, 0);
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> blocked{false};
    std::thread poster([&] {
      while (waiter == 0) std::this_thread::yield();
      // The post follows whatever the answer is, so a wait that was never seen to block fails the
      // test instead of hanging it.
      blocked = orx::test::wait_until_blocked(waiter);
      empty.post();
    });
    waiter = orx::test::kernel_thread_id();
    bool woken = wait(empty);
    poster.join();
    EXPECT_TRUE(blocked) << "the wait never blocked";
    return woken;
  };
  // 0xFFFFFFFF is the INFINITE of the Win32 waits, and the low 32 bits of INT64_MAX are the same
  // value.
  for (int64_t timeout : {int64_t{0x100000001}, int64_t{0xFFFFFFFF}, INT64_MAX})
    EXPECT_TRUE(wait_until_posted([timeout](vora::semaphore& s) { return s.wait_ms(timeout); })) << timeout;
  // About 9.2e17 seconds; times 1000 that is some 100 times INT64_MAX.
  EXPECT_TRUE(wait_until_posted([](vora::semaphore& s) { return s.wait_s(INT64_MAX / 10); }))
      << "seconds that overflow as milliseconds";
}

TEST(VoraSemaphore, PostAboveTheMaximumFailsWithTheSystemErrorAsCause) {
  vora::semaphore full(1, 1);
  try {
    full.post();
    FAIL() << "post above the maximum";
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 24706);
    EXPECT_EQ(failure.where(), "semaphore::post");
    ASSERT_NE(failure.cause(), nullptr);
    EXPECT_EQ(failure.cause()->where(), "semaphore::post");
    // The description starts at the root cause, one entry per exception: 24003 with the failed
    // call and error 298, then 24706 thrown around it.
    EXPECT_EQ(failure.description(),
              "24003:system error: Too many posts were made to a semaphore.\r\n"
              " (ReleaseSemaphore, 298)\n"
              "24706:failed to post semaphore");
  }
  EXPECT_TRUE(full.wait_ms(0)) << "the count stayed at its maximum";
}

TEST(VoraSemaphore, BadCountsFailToCreate) {
  try {
    vora::semaphore bad(1, 5);
    FAIL();
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 24701);
    ASSERT_NE(failure.cause(), nullptr);
    EXPECT_EQ(failure.cause()->message(),
              "system error: The parameter is incorrect.\r\n (CreateSempahore, 87)");
  }
}

TEST(VoraLock, ExcludesOtherThreads) {
  vora::semaphore mutex(1, 1);
  constexpr int kThreads = 6, kEach = 500;
  // A plain int: increments that overlapped could be lost and leave less than 6 * 500 = 3000.
  int shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        vora::lock hold(mutex);
        ++shared;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, kThreads * kEach);
  EXPECT_TRUE(mutex.wait_ms(0)) << "every lock posted its semaphore";
}

// A semaphore whose wait fails, as a failed system wait would.
class failing_semaphore : public vora::semaphore {
 public:
  failing_semaphore() : vora::semaphore(1, 1) {}
  void wait() override {
    vora::exception system("vora::semaphore::wait", 24003, nullptr, "Broken.\r\n",
                           "WaitForSingleObject", 6);
    throw vora::exception("vora::semaphore::wait", 24705, &system);
  }
};

TEST(VoraLock, AFailedWaitBecomes24707WithItsCause) {
  failing_semaphore broken;
  try {
    // The constructor throws, so hold never exists and no destructor posts.
    vora::lock hold(broken);
    FAIL();
  } catch (const vora::exception& failure) {
    EXPECT_EQ(failure.code(), 24707);
    EXPECT_EQ(failure.where(), "vora::lock::lock");
    EXPECT_EQ(failure.root_cause().code(), 24003);
    EXPECT_EQ(failure.description(),
              "24003:system error: Broken.\r\n (WaitForSingleObject, 6)\n"
              "24705:failed to wait for semaphore\n"
              "24707:failed to create new semaphore lock");
  }
}

TEST(VoraLock, ReleaseSwallowsAFailedPost) {
  vora::semaphore mutex(1, 1);
  {
    vora::lock hold(mutex);
    // The lock took the count from 1 to 0 and this brings it back to 1, so the destructor's post
    // fails; an exception leaving the destructor would end the program.
    mutex.post();  // the lock's own post will now be above the maximum
  }
  EXPECT_TRUE(mutex.wait_ms(0));
}

TEST(CriticalSectionGuard, IsRecursive) {
  CRITICAL_SECTION section;
  vora::cs_init(&section);
  {
    vora::cs_guard outer(&section);
    vora::cs_guard inner(&section);
    BOOL other = TRUE;
    std::thread([&] {
      // Tried on another thread, because the owner could enter again at once.
      other = TryEnterCriticalSection(&section);
      if (other) LeaveCriticalSection(&section);
    }).join();
    EXPECT_FALSE(other);
  }
  BOOL other = FALSE;
  std::thread([&] {
    other = TryEnterCriticalSection(&section);
    if (other) LeaveCriticalSection(&section);
  }).join();
  EXPECT_TRUE(other);
  vora::cs_delete(&section);
}

// The global lock taken by a static initialiser, before anything created it.
const bool taken_early = [] {
  vora::global_guard hold;
  return true;
}();

TEST(GlobalLock, IsRecursiveAndExclusiveAcrossRepeatedSetUp) {
  EXPECT_TRUE(taken_early);
  vora::global_lock();
  vora::global_lock_take();
  vora::global_lock();  // changes nothing, even while the lock is held
  // Two levels are held now; the second global_lock neither released nor reset the first.
  vora::global_lock_take();
  std::atomic<bool> other_has_it{false};
  std::atomic<pid_t> other_id{0};
  std::thread other([&] {
    // Stored before the guard, which blocks the thread until both levels are released.
    other_id = orx::test::kernel_thread_id();
    vora::global_guard hold;
    other_has_it = true;
  });
  while (other_id == 0) std::this_thread::yield();
  EXPECT_TRUE(orx::test::wait_until_blocked(other_id)) << "the other thread took the lock";
  EXPECT_FALSE(other_has_it);
  vora::global_unlock();
  EXPECT_TRUE(orx::test::wait_until_blocked(other_id)) << "taken twice, released once";
  EXPECT_FALSE(other_has_it);
  vora::global_unlock();
  // Joining before the second unlock would wait for ever.
  other.join();
  EXPECT_TRUE(other_has_it);
}

TEST(GlobalLock, TellsWhetherThisThreadHoldsIt) {
  EXPECT_FALSE(vora::global_lock_held_here());
  {
    vora::global_guard outer;
    EXPECT_TRUE(vora::global_lock_held_here());
    bool other_sees_it = true;
    std::thread([&] { other_sees_it = vora::global_lock_held_here(); }).join();
    EXPECT_FALSE(other_sees_it);
    {
      vora::global_guard inner;
      // Gives up one of the two levels. It is destroyed before inner, so the level is back when
      // inner releases its own.
      vora::global_unlocked wait;
      EXPECT_TRUE(vora::global_lock_held_here()) << "one level is still held";
    }
    {
      // Only the outer level is held here, so giving up one frees the lock; the end of the block
      // takes it back.
      vora::global_unlocked wait;
      EXPECT_FALSE(vora::global_lock_held_here());
    }
    EXPECT_TRUE(vora::global_lock_held_here());
  }
  EXPECT_FALSE(vora::global_lock_held_here());
}

TEST(CurrentThreadId, DiffersBetweenThreads) {
  uint32_t mine = vora::current_thread_id();
  // Starts equal to mine, so a thread that stored nothing fails the test.
  uint32_t theirs = mine;
  std::thread([&] { theirs = vora::current_thread_id(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, theirs);
}

}  // namespace
