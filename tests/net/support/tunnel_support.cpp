/*
 * Moves pattern bytes between a client behind an HTTP tunnel and a desk on a plain loopback
 * connection, joined by the test relay, and compares what arrives by hash. The tunnel is built on
 * the road's client multiplexer, connected, and then handed to pair(), which has to succeed before
 * anything is sent. Beside this stand a supplier that records credential requests, a Python proxy
 * child read line by line, and a log capture kept in one process-wide string. Sending and closing
 * take the library's global lock, while the waits in pair() and exchange_both_ways() run without
 * it.
 */
#include "tests/net/support/tunnel_support.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"

namespace nettest {

namespace {

// The observer is a plain function without a context argument, so the captured text has to live at
// file scope; the mutex lets lines be logged on one thread while another reads them.
std::mutex captured_mutex;
std::string captured;

void capture_line(const char* text) {
  std::lock_guard<std::mutex> hold(captured_mutex);
  captured += text;
  captured += "\n";
}

// Applies to each wait in pair() separately: two connections and two responses may take up to 60
// seconds together.
constexpr int64_t road_timeout_s = 15;
constexpr int32_t session_port = 20003;

}  // namespace

void recording_supplier::httpt_password_event(bool ask_user, std::string prompt, const vora::iaddr& proxy,
                                              std::string& user, std::string& password) {
  bool slow = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The size before the push is this request's index: with slow_request 1 the second call is
    // slow, and the default -1 matches no call.
    slow = static_cast<int>(requests_.size()) == slow_request;
    requests_.push_back({ask_user, prompt, proxy});
  }
  // Sleeps with the mutex released, so another thread can call requests() meanwhile and already
  // see this request.
  if (slow) std::this_thread::sleep_for(slow_for);
  std::lock_guard<std::mutex> hold(mutex_);
  // The request is recorded before the refusal, so a cancelled prompt still shows up in
  // requests(); user and password stay as the caller passed them.
  if (ask_user && refuse_when_asked) throw vora::error_20005("recording_supplier: the user cancelled");
  user = user_;
  password = password_;
}

std::vector<recording_supplier::request> recording_supplier::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

scripted_proxy::scripted_proxy(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"python3", "-m", "tests.relay.scripted_proxy", "--lifetime", "300"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  orx::test::program_options options = orx::test::command(argv);
  options.working_folder = ORX_SOURCE_DIR;
  options.input_pipe = true;
  process_ = std::make_unique<orx::test::program>(options);
  // The child's first line must give its port: "ORXPROXY port=40123" sets port_ to 40123. Any
  // other first line becomes an exception that also carries the child's error output.
  const std::string banner = process_->read_line(std::chrono::seconds(30));
  const std::string prefix = "ORXPROXY port=";
  if (banner.rfind(prefix, 0) != 0) throw std::runtime_error("scripted proxy said: " + banner + process_->errors());
  port_ = static_cast<uint16_t>(std::stoi(banner.substr(prefix.size())));
}

scripted_proxy scripted_proxy::with_case(const std::string& name) { return scripted_proxy({name}); }

scripted_proxy scripted_proxy::with_script(const std::string& json) {
  auto folder = std::make_unique<orx::test::temp_folder>();
  const std::string file = (folder->path() / "script.json").string();
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(file) << json;
  scripted_proxy proxy({"--script", file});
  // The proxy takes the folder over so that the script outlives this function; folder_ is declared
  // before process_, so it is destroyed after it.
  proxy.folder_ = std::move(folder);
  return proxy;
}

scripted_proxy::~scripted_proxy() {
  // A moved-from proxy has no process left to end.
  if (!process_) return;
  process_->close_input();
  if (!process_->wait(std::chrono::seconds(5))) process_->stop();
}

// Drains the lines that are ready: a read with no waiting time throws when there is none, which
// ends the loop. Lines add up in lines_, so each call returns the earlier ones too.
std::vector<std::string> scripted_proxy::requests() {
  for (;;) {
    try {
      lines_.push_back(process_->read_line(std::chrono::milliseconds(0)));
    } catch (const std::runtime_error&) {
      break;  // no further line yet
    }
  }
  return lines_;
}

bool scripted_proxy::wait_for_requests(size_t count, std::chrono::milliseconds limit) {
  return wait_until([&] { return requests().size() >= count; }, limit);
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The needle
// must not be empty, since the search advances by its length.
size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Clears the text before the observer is set, so nothing from an earlier capture remains. Captures
// share one string and one observer, so only one should live at a time.
log_capture::log_capture() {
  {
    std::lock_guard<std::mutex> hold(captured_mutex);
    captured.clear();
  }
  vora::set_log_observer(capture_line);
}

log_capture::~log_capture() { vora::set_log_observer(nullptr); }

std::string log_capture::text() const {
  std::lock_guard<std::mutex> hold(captured_mutex);
  return captured;
}

relay_session_road::relay_session_road() {
  start_library();
  client_received = vora::object<recording_sink>(new recording_sink);
  desk_received = vora::object<recording_sink>(new recording_sink);
  client_mux = vora::object<vora::rptSRMux>(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
}

void relay_session_road::pair(vora::object<rptTransport> client_transport, uint16_t relay_mux_port,
                              const std::string& session_id) {
  client_mux->start(client_transport);
  client_mux->wait_for_connection(road_timeout_s);
  client_session_ = vora::object<vora::rptSession>(new vora::rptSession(client_received, false));
  client_session_->send_request(session_port, session_id, "tunnel-key", client_mux->get_session_channel(client_session_));

  vora::object<vora::socket> desk_socket(
      new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay_mux_port), true));
  desk_socket->connect_with_timeout(10);
  desk_mux_ = vora::object<vora::rptSRMux>(new vora::rptSRMux(vora::object<vora::rpcWrapperSink>()));
  desk_transport_ = vora::object<vora::rptSocket>(new vora::rptSocket);
  {
    vora::global_guard hold;
    desk_transport_->start(desk_mux_, desk_socket);
  }
  desk_mux_->start(desk_transport_);
  desk_mux_->wait_for_connection(road_timeout_s);
  desk_session_ = vora::object<vora::rptSession>(new vora::rptSession(desk_received, false));
  desk_session_->send_request(session_port, session_id, "tunnel-key", desk_mux_->get_session_channel(desk_session_));

  // Both requests are sent before either response is awaited, so a relay that answers only once
  // both sides are present does not stall this.
  if (client_session_->wait_for_response(road_timeout_s).status_code() != 200 ||
      desk_session_->wait_for_response(road_timeout_s).status_code() != 200)
    throw std::runtime_error("the relay refused the session");
}

// The desk's members are still empty when pair() did not run or threw early, hence the checks. The
// client's transport is not closed here; the session object that owns the tunnel does that.
void relay_session_road::close() {
  vora::global_guard hold;
  for (auto* mux : {&client_mux, &desk_mux_})
    if (!mux->empty()) (*mux)->close();
  if (!desk_transport_.empty()) desk_transport_->close();
}

void relay_session_road::client_send(const std::string& bytes) {
  vora::global_guard hold;
  client_session_->send(bytes);
}

void relay_session_road::desk_send(const std::string& bytes) {
  vora::global_guard hold;
  desk_session_->send(bytes);
}

// The two directions use different seeds, so bytes delivered to the wrong side do not pass for the
// right ones. max_piece must be at least 1.
bool relay_session_road::exchange_both_ways(size_t size, size_t max_piece, uint32_t seed, std::string& why) {
  const std::string up = pattern_bytes(size, seed);
  const std::string down = pattern_bytes(size, seed + 1);
  std::mt19937 pieces(seed);
  std::uniform_int_distribution<size_t> piece(1, max_piece);
  // Sizes before the exchange serve as offsets, so it can be repeated on one session: with 1000
  // bytes already received, the comparison starts at byte 1000.
  const size_t client_had = client_received->data_size(), desk_had = desk_received->data_size();
  for (size_t at = 0; at < size;) {
    // Cuts the last piece to what is left: with size 10 and 8 bytes sent, a drawn 4 becomes 2.
    const size_t n = std::min(piece(pieces), size - at);
    client_send(up.substr(at, n));
    desk_send(down.substr(at, n));
    at += n;
  }
  const bool arrived = wait_until(
      [&] {
        return client_received->data_size() >= client_had + size && desk_received->data_size() >= desk_had + size;
      },
      std::chrono::seconds(120));
  if (!arrived) {
    why = "only " + std::to_string(desk_received->data_size() - desk_had) + " bytes up and " +
          std::to_string(client_received->data_size() - client_had) + " down of " + std::to_string(size);
    return false;
  }
  // Hashes everything after the offset, so surplus bytes fail here although the wait above accepts
  // them.
  if (sha256_hex(desk_received->data().substr(desk_had)) != sha256_hex(up)) {
    why = "the bytes up differ";
    return false;
  }
  if (sha256_hex(client_received->data().substr(client_had)) != sha256_hex(down)) {
    why = "the bytes down differ";
    return false;
  }
  return true;
}

tunnel_session::tunnel_session(uint16_t relay_mux_port, const tunnel_route& route,
                               vora::object<vora::httpt_password> supplier, const std::string& session_id) {
  client_received = road_.client_received;
  desk_received = road_.desk_received;
  tunnel = vora::object<vora::httpt>(new vora::httpt(road_.client_mux, supplier));
  tunnel->per_request_tls = route.per_request_tls;
  if (route.post_base > 0) tunnel->post_lengths = {route.post_base, route.post_spread};
  // In stream mode the relay's multiplexer port is not passed to the tunnel; only the desk's
  // connection in pair() uses it.
  if (route.stream_mode) {
    tunnel->connect_https(route.timeout_s, route.endpoint, route.proxied_host);
  } else {
    tunnel->connect(route.timeout_s, relay_mux_port, route.endpoint, route.proxied_host, route.configured_host);
  }
  road_.pair(tunnel, relay_mux_port, session_id);
}

tunnel_session::~tunnel_session() {
  // road_.close() takes the same lock again on this thread, so the global lock has to be
  // reentrant.
  vora::global_guard hold;
  road_.close();
  if (!tunnel.empty()) tunnel->close();
}

}  // namespace nettest
