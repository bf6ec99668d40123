#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/blocked_thread.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Closes a handle at the end of a scope.
struct scoped_handle {
  explicit scoped_handle(HANDLE h) : handle(h) {}
  ~scoped_handle() {
    if (handle != nullptr) CloseHandle(handle);
  }
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;
  HANDLE handle;
};

long elapsed_ms(clock_type::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

TEST(Handles, CloseOfAnUnknownOrClosedHandleFails) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen_by_other = 1;
  std::thread([&] {
    seen_by_other = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(seen_by_other, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(CriticalSection, IsRecursiveForItsOwnerOnly) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  auto other_thread_gets_it = [&] {
    BOOL got = FALSE;
    std::thread([&] {
      got = TryEnterCriticalSection(&section);
      if (got) LeaveCriticalSection(&section);
    }).join();
    return got != FALSE;
  };
  EXPECT_FALSE(other_thread_gets_it());
  LeaveCriticalSection(&section);
  EXPECT_FALSE(other_thread_gets_it()) << "entered twice, left once: still held";
  LeaveCriticalSection(&section);
  EXPECT_TRUE(other_thread_gets_it());
  DeleteCriticalSection(&section);
}

TEST(Semaphore, RejectsBadCounts) {
  struct {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -5}};
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr)
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(Semaphore, OverPostFailsAndLeavesTheCount) {
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  ASSERT_NE(semaphore.handle, nullptr);
  LONG previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(semaphore.handle, 2, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(previous, -1) << "a failed release reports no count";
  EXPECT_TRUE(ReleaseSemaphore(semaphore.handle, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore.handle, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // The count is 2: two immediate takes, then a time-out.
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(ReleaseSemaphore(semaphore.handle, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Semaphore, TimedWaitTimesOutAfterItsTime) {
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  auto start = clock_type::now();
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 150), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(elapsed_ms(start), 150);
}

TEST(Semaphore, ReleaseWakesABlockedWaiter) {
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr));
  DWORD result = 0;
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = orx::test::kernel_thread_id();
    result = WaitForSingleObject(semaphore.handle, INFINITE);
  });
  while (waiter_id == 0) std::this_thread::yield();
  EXPECT_TRUE(orx::test::wait_until_blocked(waiter_id));
  EXPECT_TRUE(ReleaseSemaphore(semaphore.handle, 1, nullptr));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Semaphore, CountsUnderManyThreads) {
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr));
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        ReleaseSemaphore(semaphore.handle, 1, nullptr);
        if (WaitForSingleObject(semaphore.handle, 10000) == WAIT_OBJECT_0) ++taken;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kThreads * kEach);
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Event, AutoResetReleasesOneWaitAndResets) {
  scoped_handle event(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(event.handle));
  EXPECT_TRUE(ResetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Event, ManualResetStaysSetForEveryWaiter) {
  scoped_handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::thread> waiters;
  std::atomic<int> released{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.handle, 10000) == WAIT_OBJECT_0) ++released;
    });
  }
  EXPECT_TRUE(SetEvent(event.handle));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
}

TEST(Event, PulseWithoutWaitersLeavesItReset) {
  for (BOOL manual : {TRUE, FALSE}) {
    scoped_handle event(CreateEventA(nullptr, manual, TRUE, nullptr));
    EXPECT_TRUE(PulseEvent(event.handle));
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST(Event, PulseReleasesAThreadThatIsWaiting) {
  for (BOOL manual : {TRUE, FALSE}) {
    scoped_handle event(CreateEventA(nullptr, manual, FALSE, nullptr));
    DWORD result = 0;
    std::atomic<pid_t> waiter_id{0};
    std::thread waiter([&] {
      waiter_id = orx::test::kernel_thread_id();
      result = WaitForSingleObject(event.handle, 20000);
    });
    // A pulse releases only a thread that already waits.
    while (waiter_id == 0) std::this_thread::yield();
    EXPECT_TRUE(orx::test::wait_until_blocked(waiter_id));
    EXPECT_TRUE(PulseEvent(event.handle));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST(Event, NamedEventIsFoundAgainInTheProcess) {
  const char* name = "sync_test_named_event";
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  scoped_handle first(CreateEventA(nullptr, TRUE, FALSE, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  scoped_handle second(CreateEventA(nullptr, FALSE, FALSE, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  scoped_handle opened(OpenEventA(EVENT_ALL_ACCESS, FALSE, name));
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_NE(first.handle, opened.handle);
  EXPECT_TRUE(SetEvent(opened.handle));
  EXPECT_EQ(WaitForSingleObject(first.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_OBJECT_0) << "manual reset, as created";
}

TEST(Event, NameIsGoneWithTheLastHandle) {
  const char* name = "sync_test_short_lived";
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
  ASSERT_NE(event, nullptr);
  CloseHandle(event);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);
}

TEST(Event, NameOfASemaphoreIsNoEvent) {
  const char* name = "sync_test_semaphore_name";
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 0, 1, name));
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WaitMultiple, AnyGivesTheLowestSignalledIndex) {
  scoped_handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  scoped_handle b(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  scoped_handle c(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE all[] = {a.handle, b.handle, c.handle};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(b.handle);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitMultiple, AllTakesEveryObjectAtOnceOrNone) {
  scoped_handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE both[] = {event.handle, semaphore.handle};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), WAIT_OBJECT_0)
      << "a failed wait for all took nothing";
  ReleaseSemaphore(semaphore.handle, 1, nullptr);
  std::thread setter([&] { SetEvent(event.handle); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitMultiple, RejectsBadLists) {
  scoped_handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {event.handle, event.handle};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  HANDLE with_bad[] = {event.handle, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0))};
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FormatMessage, GivesSystemTextsWithTheirLineBreak) {
  struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\r\n"},
      {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
      {10061, "No connection could be made because the target machine actively refused it.\r\n"},
  };
  for (const auto& c : cases) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, c.code, LANG_USER_DEFAULT, buffer, sizeof buffer,
                                  nullptr);
    EXPECT_EQ(std::string(buffer, length), c.text) << c.code;
    EXPECT_EQ(length, std::strlen(c.text));
  }
}

TEST(FormatMessage, AllocatesTheBufferForLocalFree) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "Access is denied.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, FailsForUnknownCodesAndSmallBuffers) {
  char buffer[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7654321, 0, buffer,
                           sizeof buffer, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer,
                           sizeof buffer, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Interlocked, ReturnTheWin32Values) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9) << "no match: unchanged";
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 4), 1);
  EXPECT_EQ(value, 5);
  LONG top = 0x7fffffff;
  EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u)) << "wraps like the CPU";
}

}  // namespace
