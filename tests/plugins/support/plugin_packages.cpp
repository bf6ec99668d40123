/*
 * Builds signed plugin packages for the tests and registers the matching public key in the
 * program's settings. A package is assembled by signing header and payload together, then writing
 * the header as text in front of the payload. The settings and data folders are redirected while
 * the program loads, so the key lands in a folder of the run's own.
 */
#include "tests/plugins/support/plugin_packages.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-registry.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace orx::test {

std::string test_plugin_path(const std::string& variant) {
  return std::string(ORX_TEST_PLUGIN_DIR) + "/plugin_" + variant + ".so";
}

const signing_key& test_key() { return signing_key::for_build("publisher"); }

std::string package_from_parts(const std::map<std::string, std::string>& header, const std::string& payload) {
  // The map yields its keys in sorted order. The separator is built by count, because appending
  // "\0" as a literal would add nothing.
  std::string text;
  for (const auto& [key, value] : header) text += key + "=" + value + "\n";
  return text + std::string(1, '\0') + payload;
}

std::string make_package(const std::map<std::string, std::string>& header, const std::string& folder,
                         const archive_entries& files, const signing_key& key) {
  temp_folder work;
  std::string payload = payload_from_xz(work, build_archive(folder, files));
  std::map<std::string, std::string> signed_header = header;
  signed_header.erase("signature");
  // The signature covers the header in build_query's form, not the key=value lines that end up in
  // the package.
  signed_header["signature"] =
      key.sign_raw_digest(kstd::build_query(header) + std::string(1, '\0') + payload);
  return package_from_parts(signed_header, payload);
}

void install_test_key() {
  registry_set_string("Plugins Trust", "PublicKey", kstd::encode_base64(test_key().public_block()), true);
}

void clear_test_key() { registry_set_string("Plugins Trust", "PublicKey", "", true); }

namespace {

// The tests' settings and per-user data stay in a folder of the run's own.
struct private_user_folders {
  // Runs during static initialization, before main. The folder is a local static, so it lasts
  // until the process exits, and a child that returns early never creates or removes one.
  private_user_folders() {
    // Child processes of a test share their parent's folder.
    if (std::getenv("ORX_PLUGIN_TESTS_FOLDER")) return;
    static temp_folder folder;
    setenv("ORX_PLUGIN_TESTS_FOLDER", folder.path().c_str(), 1);
    setenv("ORX_REGISTRY_FILE", (folder / "registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  }
} const user_folders;

}  // namespace

std::vector<std::string> recorded_lines(const std::string& path) {
  // A file that was never written gives an empty list.
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orx::test
