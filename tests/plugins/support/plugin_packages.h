// Test plugins and signed plugin packages of them, made with the package
// builders (signing key, archive, xz payload) and one key per test run.
#pragma once

#include "tests/core/support/package_payloads.h"
#include "tests/core/support/signing_key.h"

#include <map>
#include <string>

namespace orx::test {

// The absolute path of a test plugin ("good", "noexport", ...).
std::string test_plugin_path(const std::string& variant);

// The key of this test run (made on first use) and its folder.
const signing_key& test_key();

// A signed package: header lines (the signature added), a zero byte, then
// the payload of an archive of `files` in `folder`.
std::string make_package(const std::map<std::string, std::string>& header, const std::string& folder,
                         const archive_entries& files, const signing_key& key = test_key());
// The header and signature parts of a package, for tampering.
std::string package_from_parts(const std::map<std::string, std::string>& header, const std::string& payload);

// Installs the run's public key as the program's setting (removed by clear_test_key).
void install_test_key();
void clear_test_key();

// The lines a test plugin recorded.
std::vector<std::string> recorded_lines(const std::string& path);

}  // namespace orx::test
