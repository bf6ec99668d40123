/*
 * Runs a dialog on a worker thread whose parent window belongs to the main thread, and records
 * which thread handles the parent's WM_ENABLE messages. The main thread pumps messages until the
 * worker reports the end, then joins it and checks the record. That pumping is essential, since
 * the parent can only be disabled and enabled through its own thread.
 */
#include "client/gui/base-dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/gui/support/test_dialogs.h"

namespace {

std::vector<std::pair<DWORD, BOOL>> enable_messages;  // thread and wParam of each WM_ENABLE

LRESULT CALLBACK recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The thread id is taken while the message is handled, so a call on the worker's thread would
  // show in the record.
  if (message == WM_ENABLE) enable_messages.emplace_back(GetCurrentThreadId(), static_cast<BOOL>(wparam));
  return DefWindowProcW(window, message, wparam, lparam);
}

class worker_dialog : public CBaseDialog {
 public:
  explicit worker_dialog(HWND parent) : CBaseDialog(0, parent) {}
  std::atomic<bool> parent_disabled_seen{false};
  bool on_init() override {
    // Posted, so that the parent is examined from the running loop and not during on_init.
    PostMessageW(window, WM_APP + 2, 0, 0);
    return true;
  }
  bool on_message(UINT message, WPARAM, LPARAM, LRESULT*) override {
    if (message == WM_APP + 2) {
      // Sampled before end_code is set, while the dialog still holds its parent disabled.
      parent_disabled_seen = !IsWindowEnabled(parent);
      end_code = IDOK;
      return true;
    }
    return false;
  }
};

// A worker thread's dialog disables and enables a parent of the main thread
// through that thread: the parent's procedure sees WM_ENABLE on its own thread.
TEST(CrossThreadDialog, AWorkersDialogEnablesItsParentThroughTheParentsThread) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = recording_proc;
  wc.lpszClassName = u"orx_test_recording_parent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, u"parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  enable_messages.clear();
  worker_dialog dialog(parent);
  std::atomic<bool> done{false};
  int code = -1;
  std::thread worker([&] {
    CDialogTemplate t;
    orx::test::fill_edit_ok_cancel(t);
    code = dialog.run(t.build());
    done = true;
    // Wakes the main loop after done is set, so it rereads the flag without waiting for its
    // timeout.
    PostMessageW(parent, WM_NULL, 0, 0);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 50 ms at a time, so the flag and the 10 s deadline are checked even when no
    // message comes.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0)
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  worker.join();
  EXPECT_EQ(code, IDOK);
  EXPECT_TRUE(dialog.parent_disabled_seen);
  EXPECT_TRUE(IsWindowEnabled(parent));
  DWORD main_thread = GetCurrentThreadId();
  // Exactly one disable followed by one enable, both on the main thread.
  ASSERT_EQ(enable_messages.size(), 2u);
  EXPECT_EQ(enable_messages[0], std::make_pair(main_thread, FALSE));
  EXPECT_EQ(enable_messages[1], std::make_pair(main_thread, TRUE));
  DestroyWindow(parent);
}

}  // namespace
