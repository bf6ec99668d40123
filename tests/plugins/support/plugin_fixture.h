// A plugin host over a fake site, with the run's test key installed and the
// plugin folders in a temporary folder; everything is unloaded afterwards.
#pragma once

#include "client/plugins/plugin-host.h"
#include "tests/plugins/support/fake_site.h"
#include "tests/plugins/support/plugin_packages.h"
#include "vora-rpt/core/vora-kv.h"

#include <gtest/gtest.h>

#include <memory>

namespace orx::test {

class plugin_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_key();
    std::filesystem::create_directories(folder.path() / "store");
    std::filesystem::create_directories(folder.path() / "shipped");
    saved_paths = plugins::plugin_paths();
    plugins::plugin_paths() = {folder / "unpack/", folder / "store/", folder / "shipped/"};
    std::filesystem::create_directories(folder.path() / "unpack");
    site.arguments = {"--record-file", record};
    host = std::make_unique<plugins::plugin_host>(site);
  }
  void TearDown() override {
    host->unload_pin("");
    host.reset();
    plugins::release_plugin_globals();
    plugins::plugin_paths() = saved_paths;
    clear_test_key();
  }

  // A signed package of a test plugin variant under the plugin name.
  std::string package_of(const std::string& variant, const std::string& name, const std::string& version = "1.0") {
    return make_package({{"name", name}, {"version", version}, {"lib", ".so"}, {"description", "test"}},
                        "pkg_" + name + "_" + version, {{name + ".so", read_binary_file(test_plugin_path(variant))}});
  }
  // Checks and extracts the package and appends it to the plugin list.
  int add_entry(const std::string& variant, const std::string& name, const std::string& version = "1.0") {
    std::string bytes = package_of(variant, name, version);
    std::map<std::string, std::string> header;
    vora::kv_load_content(bytes, header, nullptr);
    std::string errors;
    auto module = plugins::make_plugin_module(header["signature"], name + "_" + version, bytes, errors, false);
    host->plugin_list().push_back(*module);
    return static_cast<int>(host->plugin_list().size()) - 1;
  }
  std::vector<std::string> lines() const { return recorded_lines(record); }

  temp_folder folder;
  std::string record = folder / "calls.txt";
  plugins::plugin_folders saved_paths;
  fake_site site;
  std::unique_ptr<plugins::plugin_host> host;
};

}  // namespace orx::test
