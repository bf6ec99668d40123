#include "tests/plugins/support/plugin_fixture.h"
#include "tests/support/child_process.h"

#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-registry.h"
#include "vora-rpt/core/vora-unpack.h"

#include <gmock/gmock.h>

namespace orx::test {
namespace {

using Replacing = plugin_fixture;

TEST_F(Replacing, APackageNeverReplacesTheFileOfALoadedPlugin) {
  int index = add_entry("good", "good", "1.0");
  host->load_pin(index, false);
  std::string dll = plugins::extracted_dll_path("good_1.0");
  const std::string loaded = read_binary_file(dll);

  // Unpacked over the folder directly: refused, the library untouched.
  std::string payload;
  std::map<std::string, std::string> header;
  vora::kv_load_content(package_of("threaded", "good", "1.0"), header, &payload);
  EXPECT_EQ(vora::unpack_package(folder / "unpack/", payload, nullptr, nullptr), vora::unpack_file_in_use);
  EXPECT_EQ(read_binary_file(dll), loaded);

  // Another version of the same folder goes beside it, not over it.
  int other = add_entry("good", "good", "2.0");
  EXPECT_EQ(host->plugin_list()[other].state(), plugins::state_unpacked);
  EXPECT_NE(plugins::extracted_dll_path("good_2.0"), dll);
  EXPECT_EQ(read_binary_file(dll), loaded);

  // The loaded plugin still answers.
  auto pin = host->load_pin(index, true);
  host->add_pin(pin);
  pin->set_started(true);
  host->route_plugin("good", 104, true);
  host->channel_data(104, "still here");
  EXPECT_EQ(site.sent_data().back(), std::make_pair(104, std::string("still here")));
}

// Run as a child: loads the good plugin from the package in ORX_TEST_PACKAGE,
// then leaves the way the program does at exit.
TEST(ExitPath, DISABLED_Child) {
  std::string work = env_or_empty("ORX_TEST_FOLDER");
  registry_set_string("Plugins Trust", "PublicKey", env_or_empty("ORX_TEST_PUBLIC_KEY"), true);
  plugins::plugin_paths() = {work + "/unpack/", work + "/store/", work + "/shipped/"};
  fake_site site;
  site.arguments = {"--record-file", work + "/calls.txt"};
  plugins::plugin_host host(site);
  std::string bytes = read_binary_file(work + "/good.plugin");
  std::map<std::string, std::string> header;
  vora::kv_load_content(bytes, header, nullptr);
  std::string errors;
  host.plugin_list().push_back(*plugins::make_plugin_module(header["signature"], "good_1.0", bytes, errors, false));
  host.load_pin(0, false);
  if (host.plugin_list()[0].state() != plugins::state_loaded) _exit(3);
  host.unload_pin("");
  plugins::release_plugin_globals();
  // As the program ends: no destructors after this.
  _exit(0);
}

TEST_F(Replacing, ExitUnloadsThePluginAndRemovesOnlyTheFilesItCreated) {
  std::string work = folder / "child";
  for (const char* sub : {"unpack/pkg_good_1.0", "store", "shipped"})
    std::filesystem::create_directories(work + "/" + sub);
  // A file an earlier run left behind: replaced now, kept at exit.
  write_binary_file(work + "/unpack/pkg_good_1.0/readme.txt", "earlier");
  write_binary_file(work + "/good.plugin",
                    make_package({{"name", "good"}, {"version", "1.0"}, {"lib", ".so"}}, "pkg_good_1.0",
                                 {{"good.so", read_binary_file(test_plugin_path("good"))}, {"readme.txt", "new"}}));
  const std::string key = kstd::encode_base64(test_key().public_block());
  child_process child("ExitPath.DISABLED_Child", {{"ORX_TEST_FOLDER", work}, {"ORX_TEST_PUBLIC_KEY", key}});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded());
  auto calls = recorded_lines(work + "/calls.txt");
  EXPECT_THAT(calls, ::testing::Contains("start"));
  EXPECT_EQ(calls.back(), "shutdown");
  EXPECT_FALSE(std::filesystem::exists(work + "/unpack/pkg_good_1.0/good.so"));
  EXPECT_EQ(read_binary_file(work + "/unpack/pkg_good_1.0/readme.txt"), "new");
}

}  // namespace
}  // namespace orx::test
