// Test plugins offered by the test relay: each a package signed with the
// run's key, served from a download folder of its own, and an entry of the
// relay's plugin list. The programs trust the key through the registry value
// of trust_key(). Keep this object alive longer than the programs: when it
// goes it removes the folders they unpacked the packages into (beside the
// executables, under names of this object's own).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/program_instance.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"

namespace e2e {

class relay_plugins {
 public:
  relay_plugins();
  ~relay_plugins();
  relay_plugins(const relay_plugins&) = delete;
  relay_plugins& operator=(const relay_plugins&) = delete;

  // Packs the test plugin variant ("good", "greeter", ...) under its name,
  // version 1.0; extra keys go into the relay's list entry.
  void offer(const std::string& variant, const std::map<std::string, std::string>& extra = {});
  // Tells the relay its download folder and plugin list.
  void publish(orx_test::relay_process& relay) const;

  // The package bytes and the list entry of an offered plugin.
  const std::string& package(const std::string& name) const { return packages_.at(name); }
  const std::map<std::string, std::string>& entry(const std::string& name) const { return entries_.at(name); }

  // Serves the plugin's package with one byte of its payload changed (its
  // list entry, signature and size stay).
  void tamper(const std::string& name);
  // A copy of the package as a program stores one: the file in the store
  // folder below data_home (its XDG_DATA_HOME), and the setting naming it.
  registry_value store_copy(const std::string& name, const std::string& data_home) const;

  // The folders the programs unpacked this object's packages into.
  std::vector<std::string> unpacked_folders() const;

  // The setting with the run's public key.
  static registry_value trust_key();

 private:
  orx::test::temp_folder downloads_;
  std::string folder_prefix_;  // of the unpacked folders
  std::map<std::string, std::string> packages_;
  std::map<std::string, std::map<std::string, std::string>> entries_;
  std::vector<std::string> order_;
};

}  // namespace e2e
