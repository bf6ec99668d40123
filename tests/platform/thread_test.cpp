/*
 * Exercises thread creation and ending, thread and process ids, the tick counter and the
 * per-thread random generator. Workers receive pointers to objects on the test's stack and report
 * through them, while the test waits on an event or the thread handle before reading the results.
 * The tick tests drive a clock that GetTickCount reads, and it must be stopped before it is set
 * and resumed afterwards.
 */
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

#include <unistd.h>

namespace test_clock = orx::platform::test_clock;

namespace {

// A gate a test opens to let its threads finish.
struct gate {
  // A manual-reset event that starts unsignalled: one open() releases all waiters, and later waits
  // pass at once.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~gate() { CloseHandle(event); }
  void open() const { SetEvent(event); }
  void wait() const { WaitForSingleObject(event, INFINITE); }
};

struct id_probe {
  const gate* release = nullptr;
  std::atomic<DWORD> id{0};
};

DWORD WINAPI record_id_and_wait(LPVOID argument) {
  auto* probe = static_cast<id_probe*>(argument);
  // The id is stored before blocking, so it can be relied on once the thread has ended.
  probe->id = GetCurrentThreadId();
  probe->release->wait();
  return 0;
}

}  // namespace

TEST(Threads, BeginThreadRunsTheFunctionWithItsArgument) {
  gate done;
  // The initializer sets only the gate pointer; id stays 0, which the test reads as "the function
  // never ran".
  struct call {
    const gate* done;
    std::atomic<DWORD> id{0};
  } record{&done};
  uintptr_t handle = _beginthread(
      [](void* argument) {
        auto* record = static_cast<call*>(argument);
        record->id = GetCurrentThreadId();
        record->done->open();
      },
      0, &record);
  // Failure is -1 here, not null. The handle is not closed by the test because a thread from
  // _beginthread closes its own on return.
  ASSERT_NE(handle, static_cast<uintptr_t>(-1));
  done.wait();
  EXPECT_NE(record.id.load(), 0u);
  EXPECT_NE(record.id.load(), GetCurrentThreadId());
}

TEST(Threads, BeginThreadRefusesAMissingFunction) {
  errno = 0;
  EXPECT_EQ(_beginthread(nullptr, 0, nullptr), static_cast<uintptr_t>(-1));
  EXPECT_EQ(errno, EINVAL);
}

TEST(Threads, LiveThreadsHaveDistinctIdsAndTheHandleSignalsTheEnd) {
  gate release;
  constexpr int kThreads = 6;
  // Sized once and never grown: the threads hold pointers to the elements, and an atomic member
  // can't be moved.
  std::vector<id_probe> probes(kThreads);
  std::vector<HANDLE> handles;
  std::set<DWORD> reported;
  for (auto& probe : probes) {
    probe.release = &release;
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, record_id_and_wait, &probe, 0, &id);
    ASSERT_NE(handle, nullptr);
    handles.push_back(handle);
    reported.insert(id);
  }
  // All six threads are still held at the gate here. That matters because the system may reuse the
  // id of a thread that has ended.
  EXPECT_EQ(reported.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(reported.count(GetCurrentThreadId()), 0u);
  EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_TIMEOUT) << "thread still runs";

  release.open();
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(WaitForSingleObject(handles[i], 30000), WAIT_OBJECT_0);
    // Read only after the handle signalled, when the worker has surely stored its id.
    EXPECT_EQ(reported.count(probes[i].id.load()), 1u) << "CreateThread reports the thread's own id";
    EXPECT_TRUE(CloseHandle(handles[i]));
  }
}

TEST(Threads, EndThreadUnwindsTheStackAndSignalsTheHandle) {
  struct state {
    std::atomic<bool> destructor_ran{false};
  } result;
  HANDLE handle = CreateThread(
      nullptr, 0,
      [](LPVOID argument) -> DWORD {
        auto* result = static_cast<state*>(argument);
        // The destructor is the evidence: it runs only if _endthread unwinds the frame it is
        // called from, since the lambda never returns normally.
        struct flag_on_exit {
          state* result;
          ~flag_on_exit() { result->destructor_ran = true; }
        } guard{result};
        _endthread();
      },
      &result, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
  // Read right after the wait, so the handle may signal only once the unwinding is finished.
  EXPECT_TRUE(result.destructor_ran);
  CloseHandle(handle);
}

TEST(Threads, CreateThreadRefusesFlags) {
  // No thread may start here: record_id_and_wait would dereference the null argument.
  EXPECT_EQ(CreateThread(nullptr, 0, record_id_and_wait, nullptr, 4, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Threads, ProcessIdIsTheSystemOne) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
}

TEST(TickCount, WrapsAt32BitsAndCanBeDriven) {
  test_clock::stop();
  test_clock::set_tick_count(0xFFFFFF00u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u) << "a stopped clock stays put";
  // 0xFFFFFF00 + 0x100 is 2^32, which is 0 in 32 bits.
  test_clock::advance(0x100);
  EXPECT_EQ(GetTickCount(), 0u);
  test_clock::advance(0x80);
  EXPECT_EQ(GetTickCount(), 0x80u);
  test_clock::resume();
  DWORD resumed = GetTickCount();
  // The unsigned difference allows up to a minute of delay, and a value below 0x80 would wrap to a
  // huge number and fail as well.
  EXPECT_LT(resumed - 0x80u, 60000u) << "resuming continues from the stopped value";
}

TEST(TickCount, RunsWithTheMonotonicClock) {
  DWORD before = GetTickCount();
  auto start = std::chrono::steady_clock::now();
  Sleep(50);
  auto slept = std::chrono::steady_clock::now() - start;
  DWORD after = GetTickCount();
  EXPECT_GE(slept, std::chrono::milliseconds(50));
  // Unsigned subtraction stays right across a wrap of the counter. One millisecond less than the
  // sleep is accepted, as ticks are whole milliseconds.
  EXPECT_GE(after - before, 49u);
}

TEST(CrtRandom, SequenceOfTheWindowsRuntimeWithSeedOne) {
  // Run on a fresh thread: each thread starts with seed 1.
  struct outcome {
    std::vector<int> first;
    std::vector<int> reseeded;
  } result;
  HANDLE handle = CreateThread(
      nullptr, 0,
      [](LPVOID argument) -> DWORD {
        auto* result = static_cast<outcome*>(argument);
        for (int i = 0; i < 5; ++i) result->first.push_back(crt_rand());
        // Seeding with 1 must restart the sequence, so both runs are compared with the same list.
        crt_srand(1);
        for (int i = 0; i < 5; ++i) result->reseeded.push_back(crt_rand());
        return 0;
      },
      &result, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
  CloseHandle(handle);
  const std::vector<int> expected = {41, 18467, 6334, 26500, 19169};
  EXPECT_EQ(result.first, expected);
  EXPECT_EQ(result.reseeded, expected);
}

TEST(CrtRandom, EachThreadHasItsOwnState) {
  crt_srand(7);
  // One draw is taken here, so the next on this thread must be the second for seed 7. With shared
  // state it would instead follow the ten draws made after seed 999.
  crt_rand();
  HANDLE handle = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        crt_srand(999);
        for (int i = 0; i < 10; ++i) crt_rand();
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  // Waiting for the thread to end puts all its draws before this thread's next one.
  ASSERT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
  CloseHandle(handle);
  int second = crt_rand();
  crt_srand(7);
  crt_rand();
  EXPECT_EQ(second, crt_rand()) << "the other thread's draws did not move this thread's state";
  for (int i = 0; i < 1000; ++i) {
    int value = crt_rand();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, CRT_RAND_MAX);
  }
}
