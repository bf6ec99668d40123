// Window calls made on a window of another thread: the window's procedure
// runs on its own thread, in the order a call of its own gives; threads that
// send to each other go on; shared input for a child made by another thread;
// timers, a worker's modal dialog and painting from two threads.
#include <windows.h>

#include "platform/user/input_routing.h"
#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using orx::platform::user::input_routing::key;

// One message as the window procedure received it, with the id of the thread the procedure ran on.
struct heard {
  HWND window;
  UINT message;
  WPARAM wparam;
  DWORD thread;
};

// Window procedures on several threads write to the log while tests read it, so each access takes
// this lock.
std::mutex log_mutex;
std::vector<heard> log_entries;

// Hands out a copy in order of arrival, so a test can walk through it while other threads go on
// logging.
std::vector<heard> heard_by(HWND window) {
  std::lock_guard lock(log_mutex);
  std::vector<heard> out;
  for (auto& h : log_entries)
    if (h.window == window) out.push_back(h);
  return out;
}

// Keeps only the message numbers, so that the sequences of two different windows can be compared.
std::vector<UINT> messages_of(const std::vector<heard>& entries) {
  std::vector<UINT> out;
  for (auto& h : entries) out.push_back(h.message);
  return out;
}

constexpr UINT ask_back = WM_APP + 1;    // the receiver sends to the window in wparam
constexpr UINT answer = WM_APP + 2;      // answered with 7
constexpr UINT start_timer = WM_APP + 3;

LRESULT CALLBACK recording_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  {
    // The lock is let go before the message is handled: handling may send more messages into this
    // procedure, and taking the same mutex again on one thread would hang.
    std::lock_guard lock(log_mutex);
    log_entries.push_back({w, m, wp, GetCurrentThreadId()});
  }
  switch (m) {
    // Sends while the original sender is still waiting for this answer, so it returns only if that
    // thread serves incoming sends during its wait. The result is 7 + 1 = 8.
    case ask_back: return SendMessageW(reinterpret_cast<HWND>(wp), answer, 0, 0) + 1;
    case answer: return 7;
    case WM_PAINT: {
      // BeginPaint marks the window as painted. Without it WM_PAINT would keep coming back and the
      // loop in pump_once would not run dry.
      PAINTSTRUCT ps;
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      return 0;
    }
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

void pump_once() {
  // Sleeps until something arrives, but for no more than 10 ms, so that callers get to look at
  // their condition again even when the queue stays empty.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  MSG msg;
  // Besides taking queued messages, PeekMessageW runs the sends that other threads have waiting
  // for this one.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Serves the calling thread's queue until the condition holds (at most 10 s).
bool pump_until(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before anything is served, so one that already holds leaves the queue
  // untouched.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump_once();
  }
  return true;
}

// Runs work on a worker while this thread serves its queue; the worker
// thread's id is returned.
DWORD on_worker(const std::function<void()>& work) {
  // The work usually calls into windows of this thread, and such a call needs this thread to serve
  // its queue. A plain join here would leave both threads waiting for each other.
  std::atomic<bool> done{false};
  std::atomic<DWORD> id{0};
  std::thread worker([&] {
    id = GetCurrentThreadId();
    work();
    done = true;
  });
  bool in_time = pump_until([&] { return done.load(); });
  // After a timeout the failure is noted and serving goes on, because the worker still uses the
  // local variables here and has to be joined.
  EXPECT_TRUE(in_time) << "the worker's call did not come back";
  while (!done) pump_once();
  worker.join();
  return id;
}

// Registers one window class for the whole suite, with the recording procedure, and empties the
// shared log before each test.
class user_cross_thread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = u"orx-test-cross-thread";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    std::lock_guard lock(log_mutex);
    log_entries.clear();
  }
  // The window belongs to whichever thread calls this, so tests call it inside a worker to get a
  // window of another thread.
  static HWND make(DWORD style, HWND parent = nullptr, int x = 10, int y = 10) {
    return CreateWindowExW(0, u"orx-test-cross-thread", u"start", style, x, y, 100, 50, parent, nullptr, nullptr,
                           nullptr);
  }
  static void forget_log() {
    std::lock_guard lock(log_mutex);
    log_entries.clear();
  }
};

// Each operation runs twice, directly on one window and from a worker on its twin. The direct call
// supplies the expected messages, so no fixed list has to be kept here.
TEST_F(user_cross_thread, a_worker_call_runs_on_the_window_thread_in_the_order_of_a_call_of_its_own) {
  struct operation {
    const char* name;
    // The style sets the starting state: "ShowWindow show" begins without WS_VISIBLE, as showing a
    // visible window would change nothing.
    DWORD style;
    std::function<void(HWND)> call;
  };
  const operation operations[] = {
      {"SetWindowPos", WS_POPUP | WS_VISIBLE,
       [](HWND w) { SetWindowPos(w, nullptr, 30, 40, 120, 60, SWP_NOZORDER | SWP_NOACTIVATE); }},
      {"MoveWindow", WS_POPUP | WS_VISIBLE, [](HWND w) { MoveWindow(w, 5, 6, 70, 80, TRUE); }},
      {"ShowWindow hide", WS_POPUP | WS_VISIBLE, [](HWND w) { ShowWindow(w, SW_HIDE); }},
      {"ShowWindow show", WS_POPUP, [](HWND w) { ShowWindow(w, SW_SHOWNA); }},
      {"EnableWindow", WS_POPUP | WS_VISIBLE, [](HWND w) { EnableWindow(w, FALSE); }},
      {"SetWindowLongPtr style", WS_POPUP | WS_VISIBLE,
       [](HWND w) { SetWindowLongPtrW(w, GWL_STYLE, WS_POPUP | WS_BORDER); }},
      {"SetWindowLong exstyle", WS_POPUP | WS_VISIBLE,
       [](HWND w) { SetWindowLongW(w, GWL_EXSTYLE, WS_EX_TOOLWINDOW); }},
      {"SetWindowText", WS_POPUP | WS_VISIBLE, [](HWND w) { SetWindowTextW(w, u"renamed"); }},
      {"UpdateWindow", WS_POPUP | WS_VISIBLE,
       [](HWND w) {
         // UpdateWindow sends WM_PAINT only when part of the window is invalid, so the window is
         // invalidated first.
         InvalidateRect(w, nullptr, TRUE);
         UpdateWindow(w);
       }},
  };
  DWORD main_thread = GetCurrentThreadId();
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    HWND own = make(op.style);
    HWND other = make(op.style);
    pump_once();  // first paints
    // Neither window is active, so both start alike.
    SetActiveWindow(nullptr);
    // Drops what creation, first paint and the activation change logged, so that only the
    // operation itself is compared.
    forget_log();
    op.call(own);
    DWORD worker = on_worker([&] { op.call(other); });
    auto expected = heard_by(own);
    auto got = heard_by(other);
    // Two empty lists would also be equal, so this makes sure the call produced messages at all.
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(messages_of(got), messages_of(expected));
    for (auto& h : got) EXPECT_EQ(h.thread, main_thread) << "message " << h.message << " ran on " << worker;
    // The same messages could still leave a different result, so the style and the rectangle are
    // compared too.
    EXPECT_EQ(GetWindowLongPtrW(other, GWL_STYLE), GetWindowLongPtrW(own, GWL_STYLE));
    RECT a, b;
    GetWindowRect(own, &a);
    GetWindowRect(other, &b);
    EXPECT_TRUE(EqualRect(&a, &b));
    DestroyWindow(own);
    DestroyWindow(other);
  }
}

TEST_F(user_cross_thread, a_worker_can_move_a_window_under_a_parent_of_another_thread) {
  HWND parent = make(WS_POPUP | WS_VISIBLE);
  HWND child = make(WS_CHILD | WS_VISIBLE, parent);
  HWND other_parent = make(WS_POPUP | WS_VISIBLE);
  HWND before = nullptr;
  // SetParent returns the former parent. All three windows belong to this thread, which on_worker
  // keeps serving meanwhile.
  on_worker([&] { before = SetParent(child, other_parent); });
  EXPECT_EQ(before, parent);
  EXPECT_EQ(GetParent(child), other_parent);
  EXPECT_EQ(GetWindow(other_parent, GW_CHILD), child);
  // The child now hangs under the other parent, so it goes with the second call and not with this
  // one.
  DestroyWindow(parent);
  DestroyWindow(other_parent);
}

TEST_F(user_cross_thread, two_threads_sending_to_each_other_go_on) {
  HWND mine = make(WS_POPUP);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  LRESULT main_result = 0;
  std::atomic<LRESULT> worker_result{0};
  std::thread worker([&] {
    HWND w = make(WS_POPUP);
    theirs = w;
    // The main window's procedure sends back to this thread's window while
    // this thread waits for it.
    worker_result = SendMessageW(mine, ask_back, reinterpret_cast<WPARAM>(w), 0);
    while (!stop) pump_once();
    // A window can be destroyed only by the thread that created it, so the worker does this before
    // it ends.
    DestroyWindow(w);
  });
  // The worker's send can finish only while this thread serves its queue. Zero can stand for "not
  // yet", since the expected answer is 8.
  ASSERT_TRUE(pump_until([&] { return worker_result.load() != 0; }));
  // Now the other way round, while the worker serves its queue.
  main_result = SendMessageW(theirs, ask_back, reinterpret_cast<WPARAM>(mine), 0);
  // Both at once: each sends to the other's window and neither serves
  // anything but what is sent to it while it waits.
  std::atomic<LRESULT> crossed{0};
  std::thread sender([&] { crossed = SendMessageW(mine, answer, 0, 0); });
  LRESULT here = SendMessageW(theirs, answer, 0, 0);
  // The sender's message may have been served during the send above or may still be waiting;
  // serving the queue here covers both cases before the join.
  ASSERT_TRUE(pump_until([&] { return crossed.load() != 0; }));
  sender.join();
  stop = true;
  worker.join();
  EXPECT_EQ(worker_result.load(), 8);
  EXPECT_EQ(main_result, 8);
  EXPECT_EQ(here, 7);
  EXPECT_EQ(crossed.load(), 7);
  // Each procedure ran on its own thread.
  for (auto& h : heard_by(mine)) EXPECT_EQ(h.thread, GetCurrentThreadId());
  for (auto& h : heard_by(theirs)) EXPECT_NE(h.thread, GetCurrentThreadId());
  DestroyWindow(mine);
}

TEST_F(user_cross_thread, a_call_on_a_window_whose_thread_ended_or_that_went_meanwhile_returns_at_once) {
  // The thread ended: its window stays a handle, but nothing serves it.
  HWND orphan = nullptr;
  // Joining at once makes sure the owning thread has ended before the first call on its window.
  std::thread([&] { orphan = make(WS_POPUP); }).join();
  auto started = std::chrono::steady_clock::now();
  SetLastError(0);
  EXPECT_FALSE(SetWindowPos(orphan, nullptr, 1, 2, 3, 4, SWP_NOZORDER));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // The procedure answers this message with 7, so 0 shows that it did not run.
  EXPECT_EQ(SendMessageW(orphan, answer, 0, 0), 0);
  EXPECT_FALSE(ShowWindow(orphan, SW_SHOWNA));
  // Destroyed while the call waits for this thread, which never serves it.
  HWND window = make(WS_POPUP);
  std::atomic<bool> done{false};
  std::atomic<BOOL> result{TRUE};
  std::thread worker([&] {
    result = SetWindowPos(window, nullptr, 1, 2, 3, 4, SWP_NOZORDER);
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Watches for the worker's waiting send without serving it. Pumping messages here would let
  // SetWindowPos finish, and the window would no longer be destroyed in the middle of the call.
  while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  DestroyWindow(window);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load());
  worker.join();
  EXPECT_FALSE(result.load());
  // Covers both halves of the test. The limit is below the 10 s deadline, so a call that comes
  // back only after a long wait still fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // WM_NCDESTROY is the last message a window gets, so nothing from the abandoned call may be
  // logged after it.
  EXPECT_TRUE(heard_by(window).empty() || messages_of(heard_by(window)).back() == WM_NCDESTROY);
}

TEST_F(user_cross_thread, keys_reach_the_focused_child_made_by_another_thread) {
  HWND top = make(WS_POPUP | WS_VISIBLE);
  SetActiveWindow(top);
  std::atomic<HWND> child{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<DWORD> worker_id{0};
  std::atomic<HWND> focus_seen_by_worker{nullptr};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    worker_id = GetCurrentThreadId();
    // Creating a child under a window of another thread joins the input state of the two threads,
    // which the focus calls below rely on.
    child = make(WS_CHILD | WS_VISIBLE, top, 5, 5);
    while (!stop) {
      pump_once();
      focus_seen_by_worker = GetFocus();
    }
    DestroyWindow(child);
    done = true;
  });
  // Creating the child also notifies its parent, which lives on this thread, so the wait has to
  // serve messages.
  ASSERT_TRUE(pump_until([&] { return child.load() != nullptr; }));
  // The two threads share their input: this thread may focus the worker's child.
  HWND before = GetFocus();
  EXPECT_EQ(SetFocus(child), before);
  EXPECT_EQ(GetFocus(), child.load());
  ASSERT_TRUE(key('A', true));
  ASSERT_TRUE(key('A', false));
  auto keys_heard = [&] {
    int n = 0;
    for (auto& h : heard_by(child)) n += (h.message == WM_KEYDOWN || h.message == WM_CHAR || h.message == WM_KEYUP);
    return n;
  };
  // The three are key down, character and key up. The focus is waited for separately, because the
  // worker stores it only after a round of messages.
  EXPECT_TRUE(pump_until([&] { return keys_heard() == 3 && focus_seen_by_worker.load() == child.load(); }));
  std::vector<UINT> order;
  for (auto& h : heard_by(child)) {
    EXPECT_EQ(h.thread, worker_id.load()) << "message " << h.message;
    // Other messages may come in between; only the order of these four is fixed.
    if (h.message == WM_SETFOCUS || h.message == WM_KEYDOWN || h.message == WM_CHAR || h.message == WM_KEYUP)
      order.push_back(h.message);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_SETFOCUS, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  // Destroying the child tells the parent, on this thread.
  stop = true;
  // Serves the queue before joining, because the worker's DestroyWindow waits for the parent on
  // this thread to be told.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_NE(GetFocus(), child.load());
  DestroyWindow(top);
}

// A mouse event queued for a window of this thread, taken after a window of
// a worker took the capture, moves on to the worker's queue.
TEST_F(user_cross_thread, the_mouse_follows_a_capture_taken_on_another_thread_before_it_was_taken) {
  // This window covers 200,200 to 300,250 and so contains the point 210,210. The worker's window
  // ends at 100,50, so the move can reach it only through the capture.
  HWND mine = make(WS_POPUP | WS_VISIBLE, nullptr, 200, 200);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<DWORD> worker_id{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    worker_id = GetCurrentThreadId();
    theirs = make(WS_POPUP | WS_VISIBLE, nullptr, 0, 0);
    while (!stop) pump_once();
    DestroyWindow(theirs);
  });
  // A failed ASSERT leaves the test early, and destroying a thread that was not joined ends the
  // program. This object is declared after the thread, so its destructor stops and joins the
  // worker first.
  struct stopper {
    std::atomic<bool>& stop;
    std::thread& worker;
    ~stopper() {
      stop = true;
      worker.join();
    }
  } stop_worker{stop, worker};
  ASSERT_TRUE(pump_until([&] { return theirs.load() != nullptr; }));
  // The move is queued but not yet taken: no messages are served between this line and the change
  // of capture.
  ASSERT_TRUE(orx::platform::user::input_routing::mouse(POINT{210, 210}, WM_MOUSEMOVE, 0));
  SetCapture(theirs);
  auto moves_of = [](HWND w) {
    std::vector<heard> moves;
    for (auto& h : heard_by(w))
      if (h.message == WM_MOUSEMOVE) moves.push_back(h);
    return moves;
  };
  EXPECT_TRUE(pump_until([&] { return !moves_of(theirs).empty(); }));
  auto got = moves_of(theirs);
  // Exactly one here and none for the first window: the event was moved, not copied.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].thread, worker_id.load());
  EXPECT_TRUE(moves_of(mine).empty());
  ReleaseCapture();
  DestroyWindow(mine);
}

TEST_F(user_cross_thread, a_worker_sets_and_kills_a_timer_of_a_window_of_another_thread) {
  HWND window = make(WS_POPUP);
  UINT_PTR id = 0;
  // The worker ends as soon as this returns, so the ticks awaited below also show that the timer
  // outlives the thread that set it.
  on_worker([&] { id = SetTimer(window, 5, 10, nullptr); });
  EXPECT_EQ(id, 5u);
  auto timers = [&] {
    int n = 0;
    for (auto& h : heard_by(window)) n += h.message == WM_TIMER;
    return n;
  };
  // Two ticks show that the timer repeats.
  ASSERT_TRUE(pump_until([&] { return timers() >= 2; }));
  for (auto& h : heard_by(window)) EXPECT_EQ(h.thread, GetCurrentThreadId());
  BOOL killed = FALSE;
  on_worker([&] { killed = KillTimer(window, 5); });
  EXPECT_TRUE(killed);
  // The worker's call already removed the timer, so a second removal finds nothing.
  EXPECT_FALSE(KillTimer(window, 5));
  DestroyWindow(window);
}

constexpr UINT finish_dialog = WM_APP + 9;
// Starts as true, so the test fails if the dialog never gets as far as its check.
std::atomic<bool> owner_enabled_in_dialog{true};

INT_PTR CALLBACK worker_dialog_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // Posted rather than done here, so that the check runs from the dialog's own message loop once
    // its set-up is over.
    PostMessageW(dialog, finish_dialog, 0, 0);
    return TRUE;
  }
  if (message == finish_dialog) {
    owner_enabled_in_dialog = IsWindowEnabled(GetWindow(dialog, GW_OWNER)) != 0;
    // This value becomes the return value of DialogBoxIndirectParamW on the worker.
    EndDialog(dialog, 21);
    return TRUE;
  }
  return FALSE;
}

TEST_F(user_cross_thread, a_worker_modal_dialog_disables_and_enables_its_owner_on_the_owner_thread) {
  HWND owner = make(WS_POPUP | WS_VISIBLE);
  auto d = orx::test::popup_dialog(DS_MODALFRAME, 80, 40);
  // The style has to be complete before the next line turns the description into the bytes that
  // the dialog is created from.
  d.style |= WS_VISIBLE;
  auto bytes = orx::platform::write_dialog_template(d);
  INT_PTR result = 0;
  // The worker stays inside the dialog until it ends, while this thread handles the messages that
  // disable and enable the owner.
  on_worker([&] {
    result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                     worker_dialog_proc, 0);
  });
  EXPECT_EQ(result, 21);
  EXPECT_FALSE(owner_enabled_in_dialog.load());
  EXPECT_TRUE(IsWindowEnabled(owner));
  std::vector<WPARAM> enables;
  for (auto& h : heard_by(owner)) {
    EXPECT_EQ(h.thread, GetCurrentThreadId()) << "message " << h.message;
    if (h.message == WM_ENABLE) enables.push_back(h.wparam);
  }
  // For WM_ENABLE the wparam is the new state, so the owner was disabled once and then enabled
  // once.
  EXPECT_EQ(enables, (std::vector<WPARAM>{FALSE, TRUE}));
  DestroyWindow(owner);
}

TEST_F(user_cross_thread, two_threads_paint_one_window) {
  HWND window = make(WS_POPUP | WS_VISIBLE);
  // Each thread uses its own brush and fills its own 50 pixel half. The halves do not overlap, so
  // the final picture does not depend on which thread paints last.
  auto paint_half = [window](int left, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    for (int i = 0; i < 300; ++i) {
      // Getting and releasing the context in every round makes the two threads meet in these calls
      // as well as in the drawing.
      HDC dc = GetDC(window);
      RECT r{left, 0, left + 50, 50};
      FillRect(dc, &r, brush);
      ReleaseDC(window, dc);
    }
    DeleteObject(brush);
  };
  std::thread worker([&] { paint_half(0, RGB(255, 0, 0)); });
  paint_half(50, RGB(0, 0, 255));
  worker.join();
  HDC dc = GetDC(window);
  // One point from each half: x = 10 lies in the worker's part, x = 90 in this thread's.
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 90, 40), RGB(0, 0, 255));
  ReleaseDC(window, dc);
  DestroyWindow(window);
}

}  // namespace
