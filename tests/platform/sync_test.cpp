/*
 * Tests the Win32 synchronisation calls for their results, error codes and effect on object state:
 * handles, critical sections, semaphores, events, waits on several objects, message texts and
 * interlocked arithmetic. The first tests call the API directly and probe what is left with waits
 * of time-out 0. The wake-up tests are mostly built from shared parts: object_set owns the
 * handles, blocked_waiter runs a wait on its own thread, apply makes a change, and immediate_takes
 * measures the state left over. Their order matters: a waiter must be asleep before a change is
 * made, its result is joined before leftovers are judged, and the handles must outlive the threads
 * that wait on them.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/blocked_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Closes a handle at the end of a scope.
struct scoped_handle {
  explicit scoped_handle(HANDLE h) : handle(h) {}
  ~scoped_handle() {
    // A create call that fails gives null, so a failed object can be held here without a bad close
    // at scope end.
    if (handle != nullptr) CloseHandle(handle);
  }
  // A copy would close the same handle a second time when it goes.
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;
  HANDLE handle;
};

// The duration cast drops the fraction, so a time of 149.9 ms counts as 149 and a lower bound is
// never met by rounding up.
long elapsed_ms(clock_type::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

TEST(Handles, CloseOfAnUnknownOrClosedHandleFails) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  // Clearing the error first proves that the code read below was set by the failing call and not
  // left by an earlier one.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // No handle is created between the close and this wait, since a new one could be given the old
  // value and make the stale handle valid again.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, a value the test does not expect, so the check below fails unless the other
  // thread really read 0 from its own fresh error slot.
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
  // The probe needs a new thread because the owner would simply enter again. It tries instead of
  // blocking, and leaves at once on success so that it does not change who owns the section.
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

// The cases break one rule or more: the maximum must be above zero, the initial count must not be
// negative, and it must not exceed the maximum (2 of 1).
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
  // With a count of 1 and a maximum of 2, posting 2 would give 3. The whole release is refused
  // instead of being cut down to the one post that fits, which the next release proves by
  // reporting a previous count of 1.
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

// The thread stores its id before it waits, so a non-zero id only says that it runs.
// wait_until_blocked then confirms the sleep; without it the post could come first and the wait
// would return without any wake-up being tested.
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
  // The woken waiter has used up the one post, so nothing is left to take.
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
        // A thread posts before it takes, so posts never fall behind the waits begun and no wait
        // can starve. The 8 * 200 = 1600 posts meet 1600 takes, which leaves the count at 0.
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
  // Resetting takes back a set that no wait has used, so the next wait finds nothing.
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
  // The waiters need not be asleep yet: a manual event stays set, so a wait that begins after this
  // call succeeds as well.
  EXPECT_TRUE(SetEvent(event.handle));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
}

TEST(Event, PulseWithoutWaitersLeavesItReset) {
  // The event starts set, so this also shows that a pulse ends in the reset state whatever came
  // before it, for both kinds of event.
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
  // The failed open above left ERROR_FILE_NOT_FOUND, so a create that makes a new object must
  // itself reset the error to success. That is how a caller tells it from ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // This asks for auto reset, but the name already exists, so the call gives another handle to the
  // first object and its reset mode is ignored.
  scoped_handle second(CreateEventA(nullptr, FALSE, FALSE, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  scoped_handle opened(OpenEventA(EVENT_ALL_ACCESS, FALSE, name));
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_NE(first.handle, opened.handle);
  EXPECT_TRUE(SetEvent(opened.handle));
  // The set went through one handle and is seen through another. Had the second create changed the
  // mode to auto reset, this wait would use up the signal and the next one would time out.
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
  // Events and semaphores share one set of names, so creating an event under a semaphore's name
  // must fail rather than open or replace it.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WaitMultiple, AnyGivesTheLowestSignalledIndex) {
  scoped_handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  scoped_handle b(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  scoped_handle c(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE all[] = {a.handle, b.handle, c.handle};
  // Objects b and c are both signalled and the lower index, 1, wins. The semaphore at index 2 must
  // keep its count, or the wait after the reset of b could not return 2.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(b.handle);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  // The previous wait took the semaphore's single count, so all three objects are now unsignalled.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitMultiple, AllTakesEveryObjectAtOnceOrNone) {
  scoped_handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  scoped_handle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE both[] = {event.handle, semaphore.handle};
  // The semaphore is ready but the event is not. The wait must not take the semaphore while it
  // lacks the other object, as the next check confirms.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), WAIT_OBJECT_0)
      << "a failed wait for all took nothing";
  ReleaseSemaphore(semaphore.handle, 1, nullptr);
  std::thread setter([&] { SetEvent(event.handle); });
  // The setter may run before or during this wait; both orders must end with the two objects taken
  // together, so both are unsignalled below.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitMultiple, RejectsBadLists) {
  scoped_handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {event.handle, event.handle};
  // A wait for all refuses a handle named twice. A wait for any accepts it, as the case "one
  // object named twice" further down shows.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  HANDLE with_bad[] = {event.handle, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0))};
  // The first handle is signalled, yet the call fails: a bad handle anywhere in the list counts
  // before any object's state.
  EXPECT_EQ(WaitForMultipleObjects(2, with_bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- waits woken by their own objects ------------------------------------------

enum class object_kind { auto_event, manual_event, semaphore };

struct object_spec {
  object_kind kind;
  LONG initial;  // events: 0 or 1; a semaphore's count (its maximum is 10)
};

HANDLE make_object(const object_spec& spec) {
  switch (spec.kind) {
    case object_kind::auto_event:
      return CreateEventA(nullptr, FALSE, spec.initial != 0, nullptr);
    case object_kind::manual_event:
      return CreateEventA(nullptr, TRUE, spec.initial != 0, nullptr);
    case object_kind::semaphore:
      return CreateSemaphoreA(nullptr, spec.initial, 10, nullptr);
  }
  return nullptr;
}

enum class change_kind { set, pulse, release };

struct change {
  change_kind kind;
  // An index into the case's objects, not into its wait_on list.
  int object;
  LONG count = 1;  // what a release posts
};

void apply(const change& step, HANDLE object) {
  switch (step.kind) {
    case change_kind::set:
      EXPECT_TRUE(SetEvent(object));
      break;
    case change_kind::pulse:
      EXPECT_TRUE(PulseEvent(object));
      break;
    case change_kind::release:
      EXPECT_TRUE(ReleaseSemaphore(object, step.count, nullptr));
      break;
  }
}

// How many waits of time-out 0 the object grants in a row, at most 3 (a set
// manual event grants every one).
int immediate_takes(HANDLE object) {
  // The probe uses up what it counts: a semaphore at 1 gives 1 and is then at 0. The bound of 3
  // ends the loop for a set manual event, which would otherwise grant waits for ever.
  int taken = 0;
  while (taken < 3 && WaitForSingleObject(object, 0) == WAIT_OBJECT_0) ++taken;
  return taken;
}

// The objects of a test, closed at its end.
struct object_set {
  explicit object_set(const std::vector<object_spec>& specs) {
    for (const auto& spec : specs) {
      // A failed create is recorded but its null is still stored, so the indexes used by the test
      // tables keep matching their objects.
      handles.push_back(make_object(spec));
      EXPECT_NE(handles.back(), nullptr);
    }
  }
  ~object_set() {
    for (HANDLE handle : handles) CloseHandle(handle);
  }
  object_set(const object_set&) = delete;
  object_set& operator=(const object_set&) = delete;
  std::vector<HANDLE> handles;
};

// A thread in WaitForMultipleObjects on the handles, known to be blocked in
// it once started.
class blocked_waiter {
 public:
  // The thread is started in the body, after all members are initialised, because it uses id_,
  // done_ and result_, which are declared after thread_. The constructor returns once the id is
  // known; the caller still has to check blocked() before it relies on the sleep.
  blocked_waiter(std::vector<HANDLE> handles, bool wait_all) : handles_(std::move(handles)) {
    thread_ = std::thread([this, wait_all] {
      id_ = orx::test::kernel_thread_id();
      result_ = WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(),
                                       wait_all ? TRUE : FALSE, 20000);
      done_ = true;
    });
    while (id_ == 0) std::this_thread::yield();
  }
  ~blocked_waiter() {
    // Joins when a test stops early without asking for the result. With nobody left to signal,
    // that can last until the 20 second time-out, so the waiter has to be declared after the
    // objects whose handles it uses.
    if (thread_.joinable()) thread_.join();
  }
  // The thread holds this object's address, so it must stay in place; a list of waiters therefore
  // stores pointers.
  blocked_waiter(const blocked_waiter&) = delete;
  blocked_waiter& operator=(const blocked_waiter&) = delete;

  pid_t id() const { return id_; }
  // done_ is looked at first, so a finished thread is reported as not blocked without asking about
  // its id.
  bool blocked() const { return !done_ && orx::test::wait_until_blocked(id_); }
  bool done() const { return done_; }
  // May be called once, since a second join would throw. The join also makes result_ readable here
  // although it is not atomic.
  DWORD result() {
    thread_.join();
    return result_;
  }

 private:
  std::vector<HANDLE> handles_;
  std::thread thread_;
  std::atomic<pid_t> id_{0};
  std::atomic<bool> done_{false};
  DWORD result_ = 0;
};

// Each case starts a wait that cannot yet succeed, then applies its changes in order. In the case
// of two posts, the release raises the semaphore from 0 to 2 and the wait takes one: the result is
// index 1 and one take is left.
TEST(WaitWakeUps, ABlockedWaitEndsAsItsObjectsAllow) {
  using enum object_kind;
  using enum change_kind;
  struct {
    const char* name;
    std::vector<object_spec> objects;
    std::vector<int> wait_on;  // indexes into objects
    bool wait_all;
    std::vector<change> changes;  // the waiter must still wait before the last one
    // The offset is a position in wait_on; a completed wait for all gives WAIT_OBJECT_0.
    DWORD result;
    std::vector<int> left;  // immediate takes of each object afterwards
  } cases[] = {
      {"any: the auto event set, and reset by the wait", {{auto_event, 0}, {auto_event, 0}}, {0, 1},
       false, {{set, 1}}, WAIT_OBJECT_0 + 1, {0, 0}},
      {"any: one of a semaphore's two posts", {{manual_event, 0}, {semaphore, 0}}, {0, 1}, false,
       {{release, 1, 2}}, WAIT_OBJECT_0 + 1, {0, 1}},
      {"any: one object named twice", {{semaphore, 0}}, {0, 0}, false, {{release, 0}}, WAIT_OBJECT_0,
       {0}},
      {"any: a pulse of an auto event", {{auto_event, 0}}, {0}, false, {{pulse, 0}}, WAIT_OBJECT_0, {0}},
      {"any: a pulse of a manual event", {{manual_event, 0}, {manual_event, 0}}, {0, 1}, false,
       {{pulse, 1}}, WAIT_OBJECT_0 + 1, {0, 0}},
      {"all: the last object completes it", {{auto_event, 0}, {semaphore, 1}}, {0, 1}, true,
       {{set, 0}}, WAIT_OBJECT_0, {0, 0}},
      {"all: one of two is not enough", {{semaphore, 0}, {auto_event, 0}}, {0, 1}, true,
       {{release, 0}, {set, 1}}, WAIT_OBJECT_0, {0, 0}},
      {"all: a manual event stays set", {{manual_event, 0}, {semaphore, 0}}, {0, 1}, true,
       {{set, 0}, {release, 1}}, WAIT_OBJECT_0, {3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    object_set objects(c.objects);
    std::vector<HANDLE> wait_on;
    for (int index : c.wait_on) wait_on.push_back(objects.handles[static_cast<size_t>(index)]);
    blocked_waiter waiter(wait_on, c.wait_all);
    for (const auto& step : c.changes) {
      // Checked before every change, so an earlier change that ends the wait too soon is caught.
      // In "one of two is not enough" the post alone must leave the waiter asleep.
      ASSERT_TRUE(waiter.blocked()) << "ended before its last change";
      apply(step, objects.handles[static_cast<size_t>(step.object)]);
    }
    // This joins the waiter, so whatever its wait takes is already gone when the leftovers are
    // counted.
    EXPECT_EQ(waiter.result(), c.result);
    for (size_t i = 0; i < c.left.size(); ++i) {
      EXPECT_EQ(immediate_takes(objects.handles[i]), c.left[i]) << "object " << i;
    }
  }
}

TEST(WaitWakeUps, AChangeReleasesAsManyOfTheWaitersAsItGrants) {
  using enum object_kind;
  using enum change_kind;
  constexpr int kWaiters = 3;
  struct {
    const char* name;
    object_kind kind;
    change step;
    int released;
    // Counted by immediate_takes, so the 3 for a set manual event is that function's bound and not
    // the number of waiters.
    int left;
  } cases[] = {
      {"auto event set", auto_event, {set, 0}, 1, 0},
      {"manual event set", manual_event, {set, 0}, kWaiters, 3},
      {"semaphore posted twice", semaphore, {release, 0, 2}, 2, 0},
      {"auto event pulsed", auto_event, {pulse, 0}, 1, 0},
      {"manual event pulsed", manual_event, {pulse, 0}, kWaiters, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stop event ends the waits the change leaves waiting.
    object_set objects({{c.kind, 0}, {manual_event, 0}});
    std::vector<std::unique_ptr<blocked_waiter>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.push_back(std::make_unique<blocked_waiter>(objects.handles, false));
    }
    // All three must sleep before the change, because a pulse passes by a thread that has not
    // begun to wait.
    for (auto& waiter : waiters) ASSERT_TRUE(waiter->blocked());
    apply(c.step, objects.handles[0]);
    auto released = [&] {
      int count = 0;
      for (auto& waiter : waiters) count += waiter->done() ? 1 : 0;
      return count;
    };
    // The time limit turns a missing wake-up into a failed count below instead of an endless loop.
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    while (released() < c.released && clock_type::now() < deadline) std::this_thread::yield();
    // The others stay in their waits.
    for (auto& waiter : waiters) {
      if (!waiter->done()) {
        EXPECT_TRUE(waiter->blocked());
      }
    }
    // Read again after the remaining waiters were seen asleep, so one release too many is noticed
    // as well as one too few.
    EXPECT_EQ(released(), c.released);
    EXPECT_EQ(immediate_takes(objects.handles[0]), c.left);
    // The stop event is manual, so one set ends all the remaining waits. They return index 1,
    // which keeps them apart from the index 0 of waits ended by the tested change.
    SetEvent(objects.handles[1]);
    int by_the_change = 0;
    for (auto& waiter : waiters) by_the_change += waiter->result() == WAIT_OBJECT_0 ? 1 : 0;
    EXPECT_EQ(by_the_change, c.released);
  }
}

// How often the kernel has put the thread to sleep at its own request (each
// sleep in a wait counts one, so a wake-up and a new sleep count one more).
long voluntary_switches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    // The key must stand at the start of the line; a plain search would also match inside
    // "nonvoluntary_ctxt_switches:".
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  // Reached when the status cannot be read or has no such line, which callers must tell apart from
  // a count of 0.
  return -1;
}

// A sleeping bystander is watched while two threads pass 600 posts through other semaphores. If
// posts woke unrelated waits, its switch count would grow by far more than the 10 allowed here as
// slack.
TEST(WaitWakeUps, PostsToOtherSemaphoresLeaveAWaitAsleep) {
  scoped_handle own(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  blocked_waiter bystander({own.handle}, false);
  ASSERT_TRUE(bystander.blocked());
  const long before = voluntary_switches(bystander.id());
  ASSERT_GE(before, 0);
  scoped_handle there(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  scoped_handle back(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  constexpr int kRoundTrips = 300;
  std::thread partner([&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      // On a stall the partner gives up after 10 seconds, so the join below cannot hang.
      if (WaitForSingleObject(there.handle, 10000) != WAIT_OBJECT_0) return;
      ReleaseSemaphore(back.handle, 1, nullptr);
    }
  });
  for (int i = 0; i < kRoundTrips; ++i) {
    // A maximum of 1 is enough, because the next post comes only after the partner has taken this
    // one and answered.
    ReleaseSemaphore(there.handle, 1, nullptr);
    if (WaitForSingleObject(back.handle, 10000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "round trip " << i << " stalled";
      break;
    }
  }
  partner.join();
  EXPECT_LT(voluntary_switches(bystander.id()) - before, 10)
      << "woken by posts to semaphores it does not wait on";
  ReleaseSemaphore(own.handle, 1, nullptr);
  EXPECT_EQ(bystander.result(), WAIT_OBJECT_0);
}

// Threads take random sets of shared tokens (semaphores of count 1 and set
// auto-reset events), all at once or any one of two, in random orders, and
// give them back: nobody ever holds a token another holds, no wait stalls,
// and every token is back at the end.
TEST(WaitWakeUps, TokensTakenByManyThreadsAreNeverHeldTwice) {
  constexpr int kTokens = 6, kThreads = 10, kRounds = 150;
  // Even indexes are semaphores and odd ones auto events; give_back chooses its call by that
  // parity, so the order must be kept.
  object_set tokens({{object_kind::semaphore, 1}, {object_kind::auto_event, 1},
                     {object_kind::semaphore, 1}, {object_kind::auto_event, 1},
                     {object_kind::semaphore, 1}, {object_kind::auto_event, 1}});
  std::atomic<int> holders[kTokens] = {};
  std::atomic<int> faults{0};
  auto give_back = [&](int token) {
    // The holder count drops before the token is returned. The other way round, the next thread
    // could take the token and count itself first, and a correct exchange would be reported as a
    // fault.
    if (holders[token].fetch_sub(1) != 1) ++faults;
    HANDLE handle = tokens.handles[static_cast<size_t>(token)];
    BOOL returned = token % 2 == 0 ? ReleaseSemaphore(handle, 1, nullptr) : SetEvent(handle);
    if (!returned) ++faults;
  };
  auto hold = [&](int token) {
    if (holders[token].fetch_add(1) != 0) ++faults;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The seed depends only on the thread number, so a thread draws the same numbers on each
      // run, though the scheduling differs. Unsigned arithmetic lets the products wrap, and the
      // shift skips the low bits, which repeat soonest in such a generator.
      uint32_t random = 2654435761u * static_cast<uint32_t>(t + 1);
      auto next = [&](int below) {
        random = random * 1664525u + 1013904223u;
        return static_cast<int>((random >> 8) % static_cast<uint32_t>(below));
      };
      for (int round = 0; round < kRounds && faults == 0; ++round) {
        // Two or three distinct tokens in a random order.
        std::vector<int> chosen;
        const int wanted = 2 + next(2);
        while (static_cast<int>(chosen.size()) < wanted) {
          int token = next(kTokens);
          // Duplicates are skipped because a wait for all rejects a list that names a handle
          // twice.
          if (std::find(chosen.begin(), chosen.end(), token) == chosen.end()) chosen.push_back(token);
        }
        std::vector<HANDLE> handles;
        for (int token : chosen) handles.push_back(tokens.handles[static_cast<size_t>(token)]);
        // Threads 0, 3, 6 and 9 wait for any one token and the other six for all of theirs, so
        // both kinds of wait compete for the same objects.
        const bool all = t % 3 != 0;
        const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                    all ? TRUE : FALSE, 20000);
        // WAIT_TIMEOUT and WAIT_FAILED both lie above the valid indexes, so one comparison catches
        // a stall and an error before the result is used as an index. The fault also stops the
        // other threads at their next round.
        if (result >= WAIT_OBJECT_0 + handles.size()) {
          ++faults;
          break;
        }
        std::vector<int> taken = chosen;
        // The handles were listed in the order of chosen, so with chosen {4, 1, 2} a result of
        // index 1 means token 1 was taken.
        if (!all) taken = {chosen[result - WAIT_OBJECT_0]};
        for (int token : taken) hold(token);
        // Yielding while the tokens are held gives other threads a chance to run into a token
        // granted twice.
        std::this_thread::yield();
        for (int token : taken) give_back(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  for (size_t i = 0; i < tokens.handles.size(); ++i) {
    // A result of 0 means a lost token. The semaphores' maximum is 10, so an extra post would show
    // as 2.
    EXPECT_EQ(immediate_takes(tokens.handles[i]), 1) << "token " << i;
  }
}

TEST(WaitWakeUps, AChildProcessAndItsThreadEndTogether) {
  // The command line must be a writable buffer, hence a string and not a literal. The short sleep
  // gives the wait time to begin while the child still runs.
  std::string line = "sleep 0.2";
  STARTUPINFOA startup{};
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  scoped_handle process(info.hProcess), thread(info.hThread);
  HANDLE both[] = {info.hProcess, info.hThread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), WAIT_OBJECT_0);
  // Ended processes and threads stay signalled, so the wait for all used nothing up and a wait for
  // any still reports index 0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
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
    // Building the string from the returned length means a failed call compares as empty text and
    // does not read the unset buffer. The length includes the line break but no terminator: "The
    // handle is invalid." gives 22 + 2 = 24.
    EXPECT_EQ(std::string(buffer, length), c.text) << c.code;
    EXPECT_EQ(length, std::strlen(c.text));
  }
}

TEST(FormatMessage, AllocatesTheBufferForLocalFree) {
  char* text = nullptr;
  // With the allocate flag the buffer argument is the address of a pointer that the call fills in,
  // hence the cast. The size then means a minimum, so 0 will do, and the caller must free the
  // block with LocalFree.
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
  // This code has a text, but it does not fit in 8 bytes. The call must fail with its own error
  // and not return a shortened text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer,
                           sizeof buffer, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Increment and decrement return the new value, while exchange, compare-exchange and exchange-add
// return the old one. The compare-exchange calls show it: the result is 9 whether or not the store
// happens, so a caller must compare it with the expected value.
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
  // The largest LONG plus one becomes the smallest, 0x80000000.
  EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u)) << "wraps like the CPU";
}

}  // namespace
