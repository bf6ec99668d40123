// The run command shows a whole session on this machine: the local test
// relay, a desk, the client joining it, a chat line seen by both sides and
// pictures of both windows (headless here).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

TEST(RunCommand, ShowsASessionWithAChatLineSeenByBothSides) {
  orx::test::temp_folder folder;
  orx::test::program_options run = orx::test::command(
      {ORX_SOURCE_DIR "/scripts/run", "--no-build", "--build-dir", ORX_BINARY_DIR, "--folder", folder.path().string()});
  run.unset_env = {"DISPLAY", "ORX_HEADLESS"};
  const orx::test::run_result result = orx::test::run_program(run, 120s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.status.succeeded()) << result.status.describe() << "\n" << result.output << result.errors;
  EXPECT_NE(result.output.find("run: session established"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("run: chat line seen by both sides"), std::string::npos) << result.output;
  for (const char* picture : {"desk.png", "client.png"}) {
    const std::filesystem::path path = folder.path() / "screenshots" / picture;
    EXPECT_TRUE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) << path;
  }
}

}  // namespace
