// Test helper: a case that runs in a child process against an Xvfb server
// of its own (the back-end is chosen once per process), and the message
// pump such a child turns while it waits.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/platform/slow/xvfb_server.h"
#include "tests/support/child_process.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace orx::test {

inline void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs one child case ("Suite.DISABLED_Name") with DISPLAY on a fresh Xvfb,
// and any further environment the case reads.
inline void run_under_xvfb(const std::string& child_case,
                           std::vector<std::pair<std::string, std::string>> environment = {}) {
  if (!xvfb_server::installed()) GTEST_SKIP() << "Xvfb is not installed";
  xvfb_server server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  environment.insert(environment.begin(), {{"DISPLAY", server.display()}, {"ORX_HEADLESS", "0"}});
  child_process child(child_case, environment);
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded()) << child_case << " failed; its output is above";
}

// The screenshot a child case saved is a PNG; its path is printed for a person to look at.
inline void expect_screenshot(const std::string& picture, const char* what) {
  std::ifstream png(picture, std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
  std::printf("%s screenshot: %s\n", what, picture.c_str());
}

}  // namespace orx::test
