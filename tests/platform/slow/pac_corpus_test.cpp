// The PAC corpus (tests/fixtures/pac/corpus) evaluated by our engine and by
// pacparser, an independent evaluator, for the same URLs: the answers must
// be the same text. The scripts make no lookups, so neither side's resolver
// matters; a script that asks for one fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/inet/pac_engine.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

using orx::platform::inet::pac_engine;
using orx::platform::inet::pac_helpers;

namespace {

// Each URL goes with the host exactly as it is written there, without scheme, port or path;
// Shop.Example.DE keeps its capitals. Both evaluators get the same pair.
const std::pair<const char*, const char*> queries[] = {
    {"http://www.example.com/", "www.example.com"},
    {"https://secure.example.com/login", "secure.example.com"},
    {"http://intranet/", "intranet"},
    {"http://10.1.2.3/", "10.1.2.3"},
    {"http://192.168.5.5:8080/x", "192.168.5.5"},
    {"http://172.16.10.1/update/pkg", "172.16.10.1"},
    {"http://host.corp.example.com/path?q=1", "host.corp.example.com"},
    {"ftp://files.example.org/pub", "files.example.org"},
    {"http://localhost/", "localhost"},
    {"http://www.google.com/search?q=pac", "www.google.com"},
    {"https://mail.corp.example.com/", "mail.corp.example.com"},
    {"http://a.b.c.d.example.net/ads/1.gif", "a.b.c.d.example.net"},
    {"http://intranet.corp.example.com:81/api/v1", "intranet.corp.example.com"},
    {"http://8.8.8.8/", "8.8.8.8"},
    {"http://Shop.Example.DE/cart", "Shop.Example.DE"},
    {"https://wiki/", "wiki"},
};

// The helpers hold a reference to the caller's counter, so it must outlive them and any engine
// that keeps them. Each lookup is counted and then answered as a failure, which lets the script
// run on to an answer.
pac_helpers no_lookups(int& lookups) {
  pac_helpers helpers;
  helpers.resolve = [&](const std::string&) {
    ++lookups;
    return std::optional<std::string>();
  };
  helpers.is_resolvable = [&](const std::string&) {
    ++lookups;
    return false;
  };
  helpers.my_ip_address = [&]() {
    ++lookups;
    return std::optional<std::string>();
  };
  // Only address literals reach this (the scripts test for them first).
  helpers.is_in_net = [](const std::string& address, const std::string& network, const std::string& mask) {
    auto value = [](const std::string& text) {
      unsigned a = 0, b = 0, c = 0, d = 0;
      std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      return a << 24 | b << 16 | c << 8 | d;
    };
    return (value(address) & value(mask)) == value(network);
  };
  return helpers;
}

TEST(PacCorpus, AgreesWithPacparser) {
  std::filesystem::path folder = std::filesystem::path(ORX_SOURCE_DIR) / "tests/fixtures/pac/corpus";
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".pac") scripts.push_back(entry.path());
  // Directory order is unspecified; sorting keeps requests and failure reports in the same order
  // on every run.
  std::sort(scripts.begin(), scripts.end());
  // Keeps a missing or partly read corpus from passing unnoticed; the number has to change along
  // with the set of scripts.
  ASSERT_EQ(scripts.size(), 20u);

  std::string requests;
  std::vector<std::string> ours;
  std::vector<std::string> labels;
  for (const auto& script : scripts) {
    // A fresh count for each script, declared before the engine whose helpers refer to it.
    int lookups = 0;
    auto engine = pac_engine::load(orx::test::read_binary_file(script.string()), no_lookups(lookups));
    ASSERT_NE(engine, nullptr) << script;
    for (auto [url, host] : queries) {
      // One tab-separated line per query, added in step with ours and labels, so that one index
      // means the same query in all of them: 20 scripts with 16 queries give 320.
      requests += script.string() + "\t" + url + "\t" + host + "\n";
      // A query without a result still takes its place as <error>, otherwise all later answers
      // would be compared with the wrong ones.
      ours.push_back(engine->find_proxy(url, host).value_or("<error>"));
      labels.push_back(script.filename().string() + " " + url);
    }
    EXPECT_EQ(lookups, 0) << script << " asked for a lookup";
  }

  orx::test::temp_folder temp;
  // All requests go into one file, so a single run of the Python helper answers the whole corpus.
  orx::test::write_binary_file(temp / "requests", requests);
  std::string helper = std::string(ORX_SOURCE_DIR) + "/tests/fixtures/pac/pacparser_answers.py";
  std::string output = orx::test::tool_output("/usr/bin/python3 -W ignore " + orx::test::shell_quote(helper) + " < " +
                                              orx::test::shell_quote(temp / "requests"));
  std::vector<std::string> theirs;
  std::istringstream lines(output);
  // An empty line counts as an answer too, which keeps the positions aligned.
  for (std::string line; std::getline(lines, line);) theirs.push_back(line);
  // Has to stop the test on a mismatch, since the loop below indexes theirs by the size of ours.
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << labels[i];
}

}  // namespace
