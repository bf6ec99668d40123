// Test helper: a case that runs in a child process against an Xvfb server
// of its own (the back-end is chosen once per process), and the message
// pump such a child turns while it waits.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/platform/slow/xvfb_server.h"
#include "tests/support/child_process.h"

#include <string>

namespace orx::test {

inline void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs one child case ("Suite.DISABLED_Name") with DISPLAY on a fresh Xvfb.
inline void run_under_xvfb(const std::string& child_case) {
  if (!xvfb_server::installed()) GTEST_SKIP() << "Xvfb is not installed";
  xvfb_server server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  child_process child(child_case, {{"DISPLAY", server.display()}, {"ORX_HEADLESS", "0"}});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded()) << child_case << " failed; its output is above";
}

}  // namespace orx::test
