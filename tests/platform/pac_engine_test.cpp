/*
 * Runs proxy auto-configuration scripts through the engine and checks their answers and limits. A
 * script is loaded together with helper callbacks, then find_proxy calls its FindProxyForURL and
 * gives back a string or nothing. Name lookups go to a fixed table, so no test depends on the
 * network. The later tests set small time and heap limits and check that a runaway call ends, and
 * in some cases that the same engine still answers the next one.
 */
#include <gtest/gtest.h>

#include "platform/inet/pac_engine.h"

#include <chrono>
#include <map>

using orx::platform::inet::pac_engine;
using orx::platform::inet::pac_helpers;
using orx::platform::inet::pac_limits;

namespace {

// A resolver over a fixed table, counting its lookups.
struct table_helpers {
  std::map<std::string, std::string> names = {{"intranet.corp", "10.1.2.3"}, {"me.corp", "192.168.7.9"}};
  int lookups = 0;

  // The callbacks keep a pointer to this table, so it must outlive any engine that holds them.
  pac_helpers make() {
    pac_helpers h;
    h.resolve = [this](const std::string& host) { return h_resolve(host); };
    h.is_resolvable = [this](const std::string& host) { return h_resolve(host).has_value(); };
    h.my_ip_address = [this]() { return h_resolve("me.corp"); };
    h.is_in_net = [](const std::string& a, const std::string& n, const std::string& m) {
      auto dotted = [](const std::string& t, uint32_t& v) {
        unsigned b[4];
        char extra;
        if (sscanf(t.c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &extra) != 4) return false;
        v = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
        return true;
      };
      uint32_t av, nv, mv;
      return dotted(a, av) && dotted(n, nv) && dotted(m, mv) && (av & mv) == nv;
    };
    return h;
  }
  std::optional<std::string> h_resolve(const std::string& host) {
    // Counted before the search, so failed lookups show up as well.
    ++lookups;
    auto it = names.find(host);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

std::string answer_of(const std::string& script, const std::string& url, const std::string& host,
                      pac_helpers helpers = {}) {
  auto engine = pac_engine::load(script, std::move(helpers));
  if (!engine) return "<no engine>";
  // The two placeholder texts keep a script that did not load apart from one that loaded but gave
  // no usable answer.
  return engine->find_proxy(url, host).value_or("<no answer>");
}

TEST(PacEngine, StandardFunctionsOverTheHelpers) {
  table_helpers table;
  struct row {
    const char* expression;
    const char* expected;
  };
  const row rows[] = {
      {"isPlainHostName('www')", "true"},
      {"isPlainHostName('www.corp')", "false"},
      {"dnsDomainIs('www.corp.example', '.example')", "true"},
      {"dnsDomainIs('www.corp.example', '.other')", "false"},
      {"localHostOrDomainIs('www', 'www.corp')", "true"},
      {"localHostOrDomainIs('www.corp', 'www.corp')", "true"},
      {"localHostOrDomainIs('home.corp', 'www.corp')", "false"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"dnsDomainLevels('a')", "0"},
      {"shExpMatch('http://x.corp/a.b', '*.corp/*')", "true"},
      {"shExpMatch('x.corp', '?.corp')", "true"},
      {"shExpMatch('xy.corp', '?.corp')", "false"},
      {"shExpMatch('axcorp', 'a.corp')", "false"},
      {"shExpMatch('a(b)+c', 'a(b)+c')", "true"},
      {"dnsResolve('intranet.corp')", "10.1.2.3"},
      {"dnsResolve('nowhere.corp')", "null"},
      {"isResolvable('intranet.corp')", "true"},
      {"isResolvable('nowhere.corp')", "false"},
      {"myIpAddress()", "192.168.7.9"},
      {"isInNet('10.1.2.3', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('intranet.corp', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('10.2.2.3', '10.1.0.0', '255.255.0.0')", "false"},
      {"isInNet('nowhere.corp', '10.1.0.0', '255.255.0.0')", "false"},
      {"weekdayRange('NOPE')", "false"},
      {"typeof dateRange(1) + typeof timeRange(0, 23)", "booleanboolean"},
  };
  for (const row& r : rows) {
    // String() turns booleans, numbers and null into text, because an answer that is not a string
    // is dropped. This is why a failed dnsResolve reads as "null" in the table.
    std::string script = std::string("function FindProxyForURL(u, h) { return String(") + r.expression + "); }";
    // Each row gets a new engine and new helpers, so no script state carries over to the next.
    EXPECT_EQ(answer_of(script, "http://x/", "x", table.make()), r.expected) << r.expression;
  }
}

TEST(PacEngine, ScriptsThatDoNotLoadOrAnswerGiveNothing) {
  // Three ways to fail at load: a missing closing brace, an exception at the top level, and a
  // script that does not define FindProxyForURL.
  EXPECT_EQ(pac_engine::load("function FindProxyForURL(u, h) { return 'DIRECT'", {}), nullptr);
  EXPECT_EQ(pac_engine::load("throw new Error('top')", {}), nullptr);
  EXPECT_EQ(pac_engine::load("var x = 1;", {}), nullptr);
  EXPECT_EQ(answer_of("function FindProxyForURL(u, h) { throw new Error('inside'); }", "http://a/", "a"),
            "<no answer>");
  // A number is not converted to text; it counts as no answer.
  EXPECT_EQ(answer_of("function FindProxyForURL(u, h) { return 42; }", "http://a/", "a"), "<no answer>");
  EXPECT_EQ(answer_of("function FindProxyForURL(u, h) { return 'PROXY p:1; DIRECT'; }", "http://a/", "a"),
            "PROXY p:1; DIRECT");
}

TEST(PacEngine, ScriptsHaveNoWayOut) {
  // Probes the global object for names that browsers or script shells often provide. Passing this
  // to forEach makes the callback look them up on the same object.
  const char* script = R"(function FindProxyForURL(u, h) {
      var seen = [];
      ['require', 'print', 'setTimeout', 'XMLHttpRequest', 'fetch', 'load', 'readFile'].forEach(function (n) {
        if (typeof this[n] !== 'undefined') seen.push(n);
      }, this);
      return seen.join(',') || 'none';
    })";
  EXPECT_EQ(answer_of(script, "http://a/", "a"), "none");
}

class PacEngineBounds : public ::testing::Test {
 protected:
  // 300 milliseconds per call and 8 MiB of heap: small enough for quick tests, large enough for an
  // ordinary script.
  pac_limits limits{std::chrono::milliseconds(300), 8 * 1024 * 1024};

  // How long a call took, and what it gave.
  std::pair<std::chrono::milliseconds, std::optional<std::string>> timed_call(pac_engine& engine) {
    auto start = std::chrono::steady_clock::now();
    auto answer = engine.find_proxy("http://a/", "a");
    return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
            answer};
  }
};

// The script swallows exceptions in an endless loop, so a stop that it could catch would not end
// it. The counter lives in the engine and was raised before the loop, which lets the second call
// take the short path.
TEST_F(PacEngineBounds, ALoopingScriptIsCutOffAndTheNextCallStillRuns) {
  auto engine = pac_engine::load(R"(var calls = 0;
      function FindProxyForURL(u, h) {
        if (calls++ == 0) { for (;;) { try { for (;;) {} } catch (e) {} } }
        return 'DIRECT';
      })",
                                 {}, limits);
  ASSERT_NE(engine, nullptr);
  auto [took, answer] = timed_call(*engine);
  EXPECT_FALSE(answer);
  // The lower bound shows that the time limit ended the call, not an early failure. It sits a
  // little under 300 to allow for timer inaccuracy.
  EXPECT_GE(took.count(), 250);
  EXPECT_LT(took.count(), 3000);
  EXPECT_EQ(engine->find_proxy("http://a/", "a"), "DIRECT");
}

TEST_F(PacEngineBounds, ALoopAtTheTopLevelStopsTheLoad) {
  auto start = std::chrono::steady_clock::now();
  // Top-level code runs during the load, so the time limit must cover that too.
  EXPECT_EQ(pac_engine::load("while (true) {}", {}, limits), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(PacEngineBounds, AnAllocatingScriptIsStoppedAtTheHeapBound) {
  // Time enough to fill any heap: the memory bound is what stops it.
  limits.time_per_call = std::chrono::seconds(60);
  auto engine = pac_engine::load(R"(var calls = 0;
      function FindProxyForURL(u, h) {
        if (calls++ > 0) return 'DIRECT';
        var keep = [], grow = 'x';
        for (;;) { grow = grow + grow + keep.length; keep.push(grow); }
      })",
                                 {}, limits);
  ASSERT_NE(engine, nullptr);
  auto [took, answer] = timed_call(*engine);
  EXPECT_FALSE(answer);
  // Ending well before the 60-second limit shows that the heap bound stopped the script.
  EXPECT_LT(took.count(), 10000);
  // What the call kept is garbage now: the next call has room again.
  EXPECT_EQ(engine->find_proxy("http://a/", "a"), "DIRECT");
}

TEST_F(PacEngineBounds, AnAllocatingScriptThatCatchesItsFailuresRunsOutOfTime) {
  // Each failed allocation is caught and the loop goes on, so the memory bound alone does not end
  // the call and the time limit has to.
  auto engine = pac_engine::load(R"(function FindProxyForURL(u, h) {
        var keep = [];
        for (;;) { try { keep.push(new Array(100000).join('x') + keep.length); } catch (e) {} }
      })",
                                 {}, limits);
  ASSERT_NE(engine, nullptr);
  auto [took, answer] = timed_call(*engine);
  EXPECT_FALSE(answer);
  EXPECT_LT(took.count(), 3000);
}

TEST_F(PacEngineBounds, OnceTheTimeIsUsedUpNoLookupIsStarted) {
  table_helpers table;
  // The script's own second is longer than the 300 millisecond limit, so the inner loop is still
  // spinning when the engine steps in.
  auto engine = pac_engine::load(R"(function FindProxyForURL(u, h) {
        var until = Date.now() + 1000, r = 'x';
        while (Date.now() < until) { try { for (;;) {} } catch (e) { r = [dnsResolve('intranet.corp'), isResolvable('intranet.corp')].join(); break; } }
        return r;
      })",
                                 table.make(), limits);
  ASSERT_NE(engine, nullptr);
  // The catch runs after the deadline, so its lookups answer "unresolvable"
  // without reaching the resolver; its own return is cut off too.
  auto answer = engine->find_proxy("http://a/", "a");
  // Either outcome is accepted. The message may read the answer because it is built just on
  // failure, and failure requires an answer to be present.
  EXPECT_TRUE(!answer || *answer == "null,false") << *answer;
  // The count is what matters: it stays at zero whether or not the script reached its catch block.
  EXPECT_EQ(table.lookups, 0);
}

}  // namespace
