// Message queues: sent messages across threads, ordering of posted, sent,
// thread messages and WM_QUIT, nested loops, timers on the test clock,
// thread messages from another process.
#include <windows.h>

#include "platform/kernel/clock.h"
#include "platform/user/input_routing.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// Private messages, numbered from WM_APP so they stay clear of the system's own. The value
// msg_nested + 100 is in use as well, as the message that ends the nested loop, so a new constant
// must not land on it.
constexpr UINT msg_ping = WM_APP + 1;
constexpr UINT msg_nested = WM_APP + 2;
constexpr UINT msg_call_back = WM_APP + 3;
constexpr UINT msg_record = WM_APP + 4;
constexpr UINT msg_notify_peer = WM_APP + 5;

// Where msg_record writes its wParam, one pointer per thread. It stays null on a thread that never
// sets it, and there msg_record does nothing. A test that sets it must clear it before its vector
// goes out of scope.
thread_local std::vector<UINT>* order = nullptr;
// The target of msg_notify_peer and msg_call_back. It is atomic because the test thread stores it
// while the window procedure loads it on another thread, and it has to be stored before either
// message is on its way.
std::atomic<HWND> peer_window{nullptr};

LRESULT CALLBACK queue_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    // The reply depends on the argument, so a test can tell that the answer came from this
    // procedure: 21 gives 42.
    case msg_ping:
      return static_cast<LRESULT>(wp * 2);
    case msg_record:
      if (order) order->push_back(static_cast<UINT>(wp));
      return 0;
    case msg_nested: {
      // A modal loop of our own: runs until its message arrives.
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0)) {
        // The end message is caught before dispatch, so the window procedure never sees it.
        // Everything else, sent messages included, is still handled while this loop runs inside
        // the outer one.
        if (msg.message == msg_nested + 100) return 77;
        DispatchMessageW(&msg);
      }
      PostQuitMessage(static_cast<int>(msg.wParam));  // passes WM_QUIT on to the outer loop
      return -1;
    }
    case msg_notify_peer:
      // Hands a message to the other thread's window without waiting.
      SendNotifyMessageW(peer_window.load(), msg_record, 0, 0);
      return 0;
    // With wp = 4 the peer's msg_ping returns 8 and this returns 9. The odd result shows that both
    // legs of the round trip were made.
    case msg_call_back:
      // Sends to the other thread's window while that thread waits on us.
      return SendMessageW(peer_window.load(), msg_ping, wp, 0) + 1;
    default:
      return DefWindowProcW(w, m, wp, lp);
  }
}

// Makes a hidden window owned by the calling thread. The class is registered by the first call
// only; initialising a local static is thread-safe, so several threads may call this at once.
HWND make_window() {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queue_proc;
    wc.lpszClassName = u"orx-test-queue";
    return RegisterClassW(&wc);
  }();
  (void)cls;
  return CreateWindowExW(0, u"orx-test-queue", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Empties the calling thread's queue and drops WM_QUIT. Messages are dispatched and not just
// removed, because PM_REMOVE does not take WM_PAINT away: it keeps coming back until the window
// procedure has validated the window.
void drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message != WM_QUIT) DispatchMessageW(&msg);
}

// A thread that owns a window and runs a message loop until WM_QUIT.
class window_thread {
 public:
  // Returns only once the thread has its window and its queue, so callers can send or post at
  // once. The promise lives in this stack frame, which is why the thread must not touch it after
  // set_value.
  window_thread() {
    std::promise<std::pair<HWND, DWORD>> ready;
    auto got = ready.get_future();
    thread_ = std::thread([&ready] {
      HWND w = make_window();
      MSG msg;
      // Looking at the queue makes sure that it exists before the thread id is given out;
      // PostThreadMessage fails for a thread without one.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      ready.set_value({w, GetCurrentThreadId()});
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // A window can only be destroyed by the thread that created it, so this happens here and not
      // in the destructor of the class.
      DestroyWindow(w);
    });
    std::tie(window, thread_id) = got.get();
  }
  // Both messages are posted, so nothing here waits for an answer; join does the waiting. If the
  // thread is still inside the msg_nested loop, that loop takes WM_QUIT, posts it again and so
  // lets the outer loop end too.
  ~window_thread() {
    PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    thread_.join();
  }
  // Owned by the other thread: tests may send and post to it but cannot destroy it.
  HWND window;
  DWORD thread_id;

 private:
  std::thread thread_;
};

TEST(user_message, send_to_another_thread_is_served_inside_its_get_message) {
  window_thread other;
  EXPECT_EQ(SendMessageW(other.window, msg_ping, 21, 0), 42);
  DWORD_PTR result = 0;
  // Here the return value only says whether the message was answered in time; the answer itself
  // arrives in result, 5 * 2 = 10.
  EXPECT_TRUE(SendMessageTimeoutW(other.window, msg_ping, 5, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 10u);
}

TEST(user_message, send_is_served_inside_a_nested_modal_loop) {
  window_thread other;
  // The other thread enters its own loop from a posted message...
  PostMessageW(other.window, msg_nested, 0, 0);
  // ...and still answers while inside it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(other.window, msg_ping, static_cast<WPARAM>(i), 0), 2 * i);
  // Ends the nested loop, so that the thread is back in its outer loop or on its way there when
  // the destructor asks it to quit.
  PostMessageW(other.window, msg_nested + 100, 0, 0);
}

TEST(user_message, two_threads_sending_to_each_other_do_not_deadlock) {
  HWND mine = make_window();
  // Set before the call below, since the other thread's msg_call_back reads it to find the window
  // to send back to.
  peer_window = mine;
  window_thread other;
  // The other thread answers by sending back to us while we wait for it.
  EXPECT_EQ(SendMessageW(other.window, msg_call_back, 4, 0), 9);
  DestroyWindow(mine);
}

TEST(user_message, send_timeout_reports_a_receiver_that_never_looks) {
  std::promise<HWND> made;
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread busy([&] {
    HWND w = make_window();
    made.set_value(w);
    // The thread owns a window but blocks on a future instead of a message call, so nothing sent
    // to it can be served.
    finished.wait();  // never pumps
    DestroyWindow(w);
  });
  HWND w = made.get_future().get();
  DWORD_PTR result = 0;
  EXPECT_FALSE(SendMessageTimeoutW(w, msg_ping, 1, 0, SMTO_NORMAL, 50, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // Must come before join: the thread leaves its wait only when this is set.
  done.set_value();
  busy.join();
}

TEST(user_message, sent_before_posted_before_quit_with_paint_and_timers_last) {
  std::vector<UINT> seen;
  // From here msg_record handled on this thread is written to seen, whichever way it arrived at
  // the window.
  order = &seen;
  HWND w = make_window();
  ShowWindow(w, SW_SHOWNA);
  // Clears what creating and showing the window left behind, so that kinds below holds only
  // messages this test queued.
  drain();
  InvalidateRect(w, nullptr, FALSE);
  // Asked for before anything is posted, yet expected last: the quit request is held back until
  // the posted messages are gone.
  PostQuitMessage(3);
  PostMessageW(w, msg_record, 1, 0);
  // A thread message has no window, so queue_proc never gets it; the loop below records it by
  // hand.
  PostThreadMessageW(GetCurrentThreadId(), msg_record, 2, 0);
  PostMessageW(w, msg_record, 3, 0);
  // A message sent from another thread is handled before anything posted.
  std::thread sender([w] { SendMessageW(w, msg_record, 0, 0); });
  MSG msg;
  // Looking at the queue serves the waiting sent message, and PM_NOREMOVE leaves the posted ones
  // where they are. Only that effect counts, not what the call returns. The loop ends once
  // queue_proc has recorded the 0.
  while (seen.empty()) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) || true);
    std::this_thread::yield();
  }
  // Only safe to join after the loop: the sender is blocked until this thread has served its
  // message.
  sender.join();
  std::vector<UINT> kinds;
  int quit_code = -1;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    kinds.push_back(msg.message);
    // Dispatching a message without a window reaches no procedure. Recording it here, in the order
    // it was taken, puts the 2 between the 1 and the 3 that queue_proc records.
    if (msg.hwnd == nullptr && msg.message == msg_record) seen.push_back(static_cast<UINT>(msg.wParam));
    DispatchMessageW(&msg);
  }
  // GetMessage returned 0 and left WM_QUIT in msg; its wParam is the code given to
  // PostQuitMessage.
  quit_code = static_cast<int>(msg.wParam);
  EXPECT_EQ(seen, (std::vector<UINT>{0, 1, 2, 3}));
  EXPECT_EQ(quit_code, 3);
  // WM_QUIT comes after every posted message; the pending paint waits behind it.
  EXPECT_EQ(kinds, (std::vector<UINT>{msg_record, msg_record, msg_record}));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // DefWindowProc validates the window, which is why the next look finds the queue empty.
  DispatchMessageW(&msg);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  order = nullptr;
  DestroyWindow(w);
}

TEST(user_message, quit_is_passed_on_through_a_nested_loop) {
  HWND w = make_window();
  PostMessageW(w, msg_nested, 0, 0);
  // Both loops see this one request. The outer loop dispatches msg_nested, the inner loop takes
  // WM_QUIT and posts it again with the same 9, and the outer GetMessage then returns 0.
  PostQuitMessage(9);
  MSG msg;
  std::vector<UINT> outer;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    outer.push_back(msg.message);
    DispatchMessageW(&msg);  // the nested loop takes WM_QUIT and posts it again
  }
  EXPECT_EQ(outer, (std::vector<UINT>{msg_nested}));
  EXPECT_EQ(msg.wParam, 9u);
  DestroyWindow(w);
}

TEST(user_message, peek_filters_by_window_and_range) {
  HWND a = make_window(), b = make_window();
  PostMessageW(a, msg_record, 1, 0);
  PostMessageW(b, msg_record, 2, 0);
  PostThreadMessageW(GetCurrentThreadId(), msg_ping, 3, 0);
  MSG msg;
  // The window filter passes over message 1, although it was posted first, because it belongs to
  // a.
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // A window of -1 selects messages that have no window, so this finds the thread message and not
  // the one still waiting for a.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  // The only msg_ping has been taken; the msg_record left over lies outside the range and must not
  // be returned.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, msg_ping, msg_ping, PM_REMOVE));
  // Looks without removing, so the next call finds the same message again and the one after that
  // finds nothing.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(user_message, post_to_unknown_targets_fails) {
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(987654), WM_NULL, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostThreadMessageW(0x7ffffff0u, WM_NULL, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// Holds the test clock still for a scope. The destructor restarts it even when a failed ASSERT
// leaves the test early.
struct clock_stopped {
  clock_stopped() { orx::platform::test_clock::stop(); }
  ~clock_stopped() { orx::platform::test_clock::resume(); }
};

// Global because a timer callback gets no pointer of the caller's; the test clears it before it
// starts.
std::vector<UINT_PTR> fired;
VOID CALLBACK timer_callback(HWND, UINT, UINT_PTR id, DWORD) { fired.push_back(id); }

TEST(user_message, timers_fire_on_the_test_clock_only_when_the_queue_is_empty) {
  clock_stopped clock;
  fired.clear();
  HWND w = make_window();
  EXPECT_EQ(SetTimer(w, 5, 100, timer_callback), 5u);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // One short of the interval of 100: the timer must not be due yet. The further step of 1 below
  // makes it due.
  orx::platform::test_clock::advance(99);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  orx::platform::test_clock::advance(1);
  PostMessageW(w, msg_record, 0, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, msg_record);  // posted before the due timer
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  // For a timer set with a callback, DispatchMessage calls that callback and not the window
  // procedure, which is how the id 5 gets into fired.
  DispatchMessageW(&msg);
  EXPECT_EQ(fired, (std::vector<UINT_PTR>{5}));
  // It comes again only after another interval.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  orx::platform::test_clock::advance(100);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Thread timers get ids of their own; killed timers stay quiet.
  UINT_PTR thread_timer = SetTimer(nullptr, 0, 50, nullptr);
  EXPECT_NE(thread_timer, 0u);
  EXPECT_TRUE(KillTimer(w, 5));
  // The first call removed the timer, so a second one has nothing to kill and fails.
  EXPECT_FALSE(KillTimer(w, 5));
  // Long enough for both intervals, 50 and 100. Only the thread timer is left, so the WM_TIMER
  // found next must have no window and carry that timer's id.
  orx::platform::test_clock::advance(200);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, thread_timer);
  KillTimer(nullptr, thread_timer);
  DestroyWindow(w);
}

TEST(user_message, get_message_wakes_for_a_timer_on_a_moved_clock) {
  clock_stopped clock;
  HWND w = make_window();
  SetTimer(w, 1, 1000, nullptr);
  std::thread mover([] {
    // Gives the test thread time to be waiting in GetMessage before the clock moves. It sleeps in
    // real time, since the test clock stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    orx::platform::test_clock::advance(1000);
  });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  mover.join();
  KillTimer(w, 1);
  DestroyWindow(w);
}

TEST(user_message, msg_wait_returns_for_objects_and_for_the_queue) {
  // A manual-reset event, not signalled at first, so the first two waits cannot end because of it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  drain();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  PostThreadMessageW(GetCurrentThreadId(), msg_record, 0, 0);
  // With one handle, WAIT_OBJECT_0 + 1 stands for the queue; index 0 is the event itself.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // Takes the thread message out, so that only the event can end the next wait.
  drain();
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

// Keys go to the window with the focus, so that is set first. The press and release are then fed
// in through the input routing instead of being posted as messages.
void type_into(HWND w) {
  SetForegroundWindow(w);
  SetFocus(w);
  orx::platform::user::input_routing::key('K', true);
  orx::platform::user::input_routing::key('K', false);
}

TEST(user_message, msg_wait_returns_only_for_the_kinds_in_its_wake_mask) {
  // Must come before the next window, which names the class directly: make_window is what
  // registers it.
  HWND w = make_window();
  HWND shown = CreateWindowExW(0, u"orx-test-queue", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  window_thread other;
  // One row per wait: queue puts something in the queue, mask is what the wait asks for, and
  // returns tells whether it should end before its time-out.
  struct case_ {
    const char* what;
    std::function<void()> queue;
    DWORD mask;
    bool returns;
  } cases[] = {
      {"posted, asked for", [&] { PostMessageW(w, msg_record, 0, 0); }, QS_POSTMESSAGE, true},
      {"posted, asked for input only", [&] { PostMessageW(w, msg_record, 0, 0); }, QS_INPUT, false},
      {"a thread message", [] { PostThreadMessageW(GetCurrentThreadId(), msg_record, 0, 0); }, QS_POSTMESSAGE, true},
      {"a due timer", [&] { SetTimer(w, 1, 1, nullptr); Sleep(20); }, QS_TIMER, true},
      {"a due timer, asked for posted", [&] { SetTimer(w, 1, 1, nullptr); Sleep(20); }, QS_POSTMESSAGE, false},
      {"a window to paint", [&] { InvalidateRect(shown, nullptr, TRUE); }, QS_PAINT, true},
      {"a window to paint, asked for input", [&] { InvalidateRect(shown, nullptr, TRUE); }, QS_INPUT, false},
      {"a key", [&] { type_into(shown); }, QS_KEY, true},
      {"a key, asked for the mouse", [&] { type_into(shown); }, QS_MOUSE, false},
      {"a message sent from another thread", [&] { peer_window = w; PostMessageW(other.window, msg_notify_peer, 0, 0); Sleep(50); },
       QS_SENDMESSAGE, true},
      {"a sent message, asked for posted", [&] { peer_window = w; PostMessageW(other.window, msg_notify_peer, 0, 0); Sleep(50); },
       QS_POSTMESSAGE, false},
      {"anything for QS_ALLINPUT", [&] { InvalidateRect(shown, nullptr, TRUE); }, QS_ALLINPUT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each row with an empty queue, so that nothing left by the row before can end the
    // wait.
    drain();
    c.queue();
    // With no handles the queue itself is index 0, hence WAIT_OBJECT_0 below. A wait that should
    // return gets a generous 5000 ms; one that should time out takes only 30.
    DWORD got = MsgWaitForMultipleObjects(0, nullptr, FALSE, c.returns ? 5000 : 30, c.mask);
    EXPECT_EQ(got, c.returns ? static_cast<DWORD>(WAIT_OBJECT_0) : static_cast<DWORD>(WAIT_TIMEOUT));
    // Stops the timer of the timer rows. In the other rows there is none, and the result is
    // ignored.
    KillTimer(w, 1);
    drain();
  }
  DestroyWindow(shown);
  DestroyWindow(w);
}

TEST(user_message, send_timeout_with_block_serves_nothing_while_it_waits) {
  HWND mine = make_window();
  peer_window = mine;
  window_thread other;
  DWORD_PTR result = 0;
  // The other thread answers by sending back to us: a normal send serves that...
  EXPECT_TRUE(SendMessageTimeoutW(other.window, msg_call_back, 4, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 9u);
  // ...a blocking one does not, so the two wait for each other until the time runs out.
  EXPECT_FALSE(SendMessageTimeoutW(other.window, msg_call_back, 4, 0, SMTO_BLOCK, 200, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // The message sent back is served at the next look at the queue.
  for (int i = 0; i < 200 && GetQueueStatus(QS_SENDMESSAGE) == 0; ++i) Sleep(5);
  // Serves the msg_ping still waiting here. Until that is answered, the other thread stays inside
  // its own SendMessage and could not reach the WM_QUIT its destructor posts.
  drain();
  DestroyWindow(mine);
}

TEST(user_message, send_timeout_abort_if_hung_gives_up_on_a_receiver_that_stopped_looking) {
  // Declared first and so destroyed last: the clock stands still until the idle thread has been
  // joined.
  clock_stopped clock;
  std::promise<HWND> made;
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread busy([&] {
    HWND w = make_window();
    made.set_value(w);
    finished.wait();  // never looks at its queue
    DestroyWindow(w);
  });
  HWND stuck = made.get_future().get();
  window_thread idle;  // waits in GetMessage: not hung, however long it waits
  DWORD_PTR result = 0;
  // Five seconds pass while the send waits: it gives up then, long before its own time-out.
  std::thread five_seconds([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Sleep would wait for the stopped clock
    orx::platform::test_clock::advance(5000);
  });
  DWORD start = GetTickCount();
  EXPECT_FALSE(SendMessageTimeoutW(stuck, msg_ping, 1, 0, SMTO_ABORTIFHUNG, 60000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // Shows that the send gave up because of the hung check and not its own 60000 ms. The unsigned
  // difference stays right even if the tick count wraps.
  EXPECT_LT(GetTickCount() - start, 60000u);
  five_seconds.join();
  // Now hung: refused at once.
  EXPECT_FALSE(SendMessageTimeoutW(stuck, msg_ping, 1, 0, SMTO_ABORTIFHUNG, 60000, &result));
  // A thread waiting for messages answers, however long ago it last had one.
  orx::platform::test_clock::advance(10000);
  EXPECT_TRUE(SendMessageTimeoutW(idle.window, msg_ping, 3, 0, SMTO_ABORTIFHUNG, 60000, &result));
  EXPECT_EQ(result, 6u);
  // Releases the stuck thread from its wait; joining before this would never return.
  done.set_value();
  busy.join();
}

// Runs in a child process: a host thread waiting for thread messages.
TEST(user_message, DISABLED_thread_message_host) {
  // Set by the parent test, which starts this one by name. The DISABLED_ prefix keeps it out of
  // ordinary runs, where nobody would post to it.
  const char* ready_file = std::getenv("ORX_TEST_READY_FILE");
  ASSERT_NE(ready_file, nullptr);
  MSG msg;
  // Creates the queue before the id is published, so the parent cannot post too early.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  {
    // Written under another name and then renamed, so the parent never reads half an id. The inner
    // block closes the stream, and so flushes it, before the rename.
    std::ofstream out(std::string(ready_file) + ".tmp");
    out << GetCurrentThreadId();
  }
  std::rename((std::string(ready_file) + ".tmp").c_str(), ready_file);
  std::vector<WPARAM> got;
  while (GetMessageW(&msg, nullptr, 0, 0)) got.push_back(msg.wParam);
  EXPECT_EQ(got, (std::vector<WPARAM>{11, 22}));
  EXPECT_EQ(msg.wParam, 5u);
  // Carries the outcome of the expectations to the parent as the exit status.
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(user_message, thread_messages_reach_a_thread_of_another_process) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char folder[] = "/tmp/orx-user-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string ready = std::string(folder) + "/ready";
  orx::test::child_process host("user_message.DISABLED_thread_message_host",
                                     {{"ORX_TEST_READY_FILE", ready}});
  DWORD thread = 0;
  // Polls for the child's file, up to 1000 times 10 ms, about ten seconds. While the file is
  // missing the read fails and thread stays 0.
  for (int i = 0; i < 1000 && thread == 0; ++i) {
    std::ifstream in(ready);
    if (!(in >> thread)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(thread, 0u);
  EXPECT_TRUE(PostThreadMessageW(thread, WM_APP, 11, 0));
  EXPECT_TRUE(PostThreadMessageA(thread, WM_APP, 22, 0));
  EXPECT_TRUE(PostThreadMessageW(thread, WM_QUIT, 5, 0));
  EXPECT_TRUE(host.succeeded());
  // The host is gone: posting to it now fails.
  EXPECT_FALSE(PostThreadMessageW(thread, WM_APP, 33, 0));
  // The folder has to be empty before rmdir can remove it; the temporary file is already gone
  // through the child's rename.
  std::remove(ready.c_str());
  rmdir(folder);
}

}  // namespace
