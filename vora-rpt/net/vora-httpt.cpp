/*
 * Carries a two-way byte stream over a chain of HTTP requests: received bytes come out of GET
 * response bodies, and sent bytes fill the announced length of POST bodies. connect starts the
 * first download thread, which starts the first upload once its GET is answered. Each thread hands
 * its connection to the poller; from then on event moves the bytes and starts the next request
 * when a body ends. Stream mode instead uses a single socket for both directions. The socket
 * slots, upload buffer and body counters are touched under the global lock, while closed_ is
 * atomic and is also read without it.
 */
#include "vora-rpt/net/vora-httpt.h"

#include <windows.h>

#include <openssl/rand.h>

#include <algorithm>

#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/vora-ssl.h"

namespace vora {

namespace {

const log_channel tunnel_log("HTTP tunnel", true);
const log_channel download_log("HTTP tunnel download", true);
const log_channel upload_log("HTTP tunnel upload", true);
const log_channel https_log("HTTPS tunnel", true);

constexpr uint32_t tunnel_id_range = 30000;

// Uniform in [0, 30000): a guessable id would let others join the tunnel.
uint32_t random_tunnel_id() {
  // Largest multiple of 30000 that fits, 4294950000. Values from there up are drawn again, since
  // keeping them would make the ids 0 to 17295 slightly more likely than the rest.
  constexpr uint32_t limit = UINT32_MAX - UINT32_MAX % tunnel_id_range;
  uint32_t value = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      throw ExceptionFromSSL("vora::httpt::connect", "RAND_bytes");
  } while (value >= limit);
  return value % tunnel_id_range;
}

// To be called only inside a catch block: it rethrows the current exception to sort it by type,
// and with none in flight the bare throw would end the process.
void log_failure(const log_channel& log) {
  try {
    throw;
  } catch (const exception& e) {
    log.log("error: %1%", e.description());
  } catch (...) {
    log.log("unknown error");
  }
}

// Callers have more to do after the post (a second post, the report to the sink), so an exception
// must not escape from here.
void post_quietly(semaphore& started) {
  try {
    started.post();
  } catch (...) {
  }
}

// "host:port" -> "host".
std::string host_part(const std::string& host_and_port) { return host_and_port.substr(0, host_and_port.rfind(':')); }

// The colon is required because host_part and apply_server_rewrite split the text there.
void check_host_and_port(const std::string& text, const char* where) {
  check_head_text(text, where);
  if (text.find(':') == std::string::npos) throw error_20005(where);
}

}  // namespace

// Runs one GET. The reference it holds keeps the tunnel alive until run has ended, even if the
// owner lets go earlier.
class httpt::down_thread : public thread {
 public:
  down_thread(object<httpt> tunnel, bool first) : thread(true), tunnel_(std::move(tunnel)), first_(first) {}

  void run() override {
    // Tells whether an upload thread exists that will post up_started_ itself.
    bool upload_started = false;
    try {
      tunnel_->run_download(first_, upload_started);
    } catch (...) {
      log_failure(download_log);
      // Closing comes before the posts below, so that connect, once woken, already finds closed_
      // set.
      tunnel_->close();
    }
    if (!first_) return;
    post_quietly(tunnel_->down_started_);
    // With no upload thread nobody else would post this, and connect would sit out its whole time
    // limit.
    if (!upload_started) post_quietly(tunnel_->up_started_);
  }

 private:
  object<httpt> tunnel_;
  bool first_;
};

class httpt::up_thread : public thread {
 public:
  up_thread(object<httpt> tunnel, bool first, bool after_answer)
      : thread(true), tunnel_(std::move(tunnel)), first_(first), after_answer_(after_answer) {}

  void run() override {
    try {
      // Started when the previous POST was parked; its next POST opens only
      // once the relay has answered that one (or the tunnel closed).
      if (after_answer_) {
        // close posts this semaphore too, so the wait cannot outlast the tunnel; closed_ then
        // tells the two cases apart.
        tunnel_->up_answered_.wait();
        if (tunnel_->closed_) return;
      }
      tunnel_->run_upload();
    } catch (...) {
      log_failure(upload_log);
      tunnel_->close();
    }
    // Posted after success and failure alike; connect learns which it was from closed_.
    if (first_) post_quietly(tunnel_->up_started_);
  }

 private:
  object<httpt> tunnel_;
  bool first_;
  bool after_answer_;
};

httpt::httpt(object<rptTransportSink> sink, object<httpt_password> password) : sink_(std::move(sink)) {
  auth_.password = std::move(password);
}

httpt::~httpt() = default;

void httpt::get_src() { throw error_20005("vora::httpt::get_src"); }

// Locked because a download thread may rewrite the URI while the tunnel runs.
std::string httpt::request_target() const {
  global_guard hold;
  return request_uri_;
}

std::string httpt::host() const {
  global_guard hold;
  return host_header_;
}

// Clears the flags a previous close may have left and gathers the names the proxy authentication
// uses, with fixed words in place of empty ones. It must run before any thread starts.
void httpt::prepare_connect() {
  closed_ = false;
  auth_.cancelled = false;
  tunnel_log.log("retrieving hostname/domain");
  std::string host, domain;
  kstd::get_hostname(host, domain);
  if (host.empty()) host = "host";
  if (domain.empty()) domain = "domain";
  global_guard hold;
  connected_ = false;
  auth_.host_name = host;
  auth_.domain = domain;
  tunnel_log.log("hostname = '%1%', domain = '%2%'", host, domain);
}

void httpt::set_proxy_uri(const std::string& proxied) {
  std::string host = proxied;
  if (host.size() >= 3 && host.compare(host.size() - 3, 3, ":80") == 0) host.erase(host.size() - 3);
  request_uri_ = "http://" + host;
  host_header_ = host;
}

void httpt::connect(int64_t timeout_s, uint16_t relay_port, const iaddr& endpoint, const std::string& proxied_host,
                    const std::string& configured_host) {
  const char* where = "vora::httpt::connect";
  prepare_connect();
  check_head_text(configured_host, where);
  if (!proxied_host.empty()) check_host_and_port(proxied_host, where);
  {
    global_guard hold;
    configured_host_ = configured_host;
    proxied_host_ = proxied_host;
    // Sent straight to the endpoint or inside its own TLS, a request names only the path; a plain
    // web proxy needs the full URI to know where to forward it.
    if (proxied_host.empty() || per_request_tls) {
      request_uri_.clear();
      host_header_ = endpoint.port == 80 ? ipv4_to_string(endpoint.address) : iaddr_to_string(endpoint);
    } else {
      set_proxy_uri(proxied_host);
    }
    // Kept apart from the URI so that apply_server_rewrite can change the host and still append
    // the same id and port, which stay fixed for the life of the tunnel.
    request_path_ = "/cgi-bin/orx.cgi?id=" + std::to_string(random_tunnel_id()) + "&port=" + port_to_string(relay_port);
    request_uri_ += request_path_;
    tunnel_log.log("request URI: [%1%]", request_uri_);
    tunnel_log.log("host header: [%1%]", host_header_);
    auth_.timeout = timeout_s;
    auth_.endpoint = endpoint;
  }
  start_download(true);
  // Each semaphore is posted once: a wait that already went through is
  // not waited for again.
  bool down_ready = false, up_ready = false;
  for (;;) {
    try {
      if (!down_ready) {
        if (!down_started_.wait_s(timeout_s)) throw error_20005(where);
        down_ready = true;
      }
      if (!up_ready) {
        if (!up_started_.wait_s(timeout_s)) throw error_20005(where);
        up_ready = true;
      }
      break;
    } catch (...) {
      // An authentication exchange may be waiting for the user.
      if (auth_.busy) continue;
      close();
      throw;
    }
  }
  // A failed thread closes the tunnel and still posts, so getting through both waits does not yet
  // mean success.
  if (closed_) VORA_THROW_NAMED(httpt_connect_e, where);
}

void httpt::connect_https(int64_t timeout_s, const iaddr& endpoint, const std::string& target) {
  const char* where = "vora::httpt::connect_https";
  prepare_connect();
  check_host_and_port(target, where);
  {
    global_guard hold;
    auth_.endpoint = endpoint;
    auth_.timeout = timeout_s;
    stream_mode_ = true;
  }
  // Resets the flag on every way out, including an exception from the handshake.
  struct clear_busy {
    std::atomic<bool>& busy;
    ~clear_busy() { busy = false; }
  } clear{auth_.busy};
  object<socket> s(new socket(socket::tcp, endpoint, true));
  s->connect_with_timeout(static_cast<int>(timeout_s));
  s->set_nonblocking(true);
  https_handshake(s, target);
  global_guard hold;
  // A close during the handshake found down_socket_ still empty. Checking under the lock keeps
  // this socket from being attached to a closed tunnel.
  if (closed_) VORA_THROW_NAMED(httpt_connect_e, where);
  connected_ = true;
  attach(down_socket_, s);
}

void httpt::https_handshake(object<socket>& s, const std::string& target) {
  kstd::http request = kstd::http::make_request("CONNECT", target, 1, 1);
  request.set_header("User-Agent", user_agent_text);
  kstd::http response;
  std::string rest;
  make_auth(response, auth_, s, request, rest);
  // The proxy must not speak for the relay: TLS starts right after the head.
  if (!rest.empty()) {
    https_log.log("%1% bytes after the CONNECT reply", rest.size());
    throw error_20005("vora::httpt::https_handshake");
  }
  https_log.log("SSL handshake");
  // The port is cut off for the certificate check: "relay.example:443" is checked as
  // "relay.example".
  tls_handshake(s, host_part(target), auth_.limits());
}

object<socket> httpt::open_connection(const char* where) {
  if (closed_) throw error_20005(where);
  object<socket> s(new socket(socket::tcp, auth_.endpoint, true));
  s->connect_with_timeout(static_cast<int>(auth_.timeout));
  s->set_nonblocking(true);
  if (per_request_tls) {
    std::string target;
    {
      global_guard hold;
      // Copied under the lock because a rewrite may change it; the handshake itself runs unlocked,
      // so its network waits do not stall the poller.
      target = proxied_host_;
    }
    https_handshake(s, target);
  }
  return s;
}

// Takes the URI and the Host header under one hold of the lock, so a rewrite in between cannot
// pair an old one with a new one.
kstd::http httpt::request_head(const std::string& method) const {
  global_guard hold;
  kstd::http request = kstd::http::make_request(method, request_uri_, 1, 1);
  request.set_header("Host", host_header_);
  request.set_header("User-Agent", user_agent_text);
  request.set_header("Connection", "keep-alive");
  return request;
}

// The thread object is deleted here only if detach throws; after a successful detach it is not
// touched again.
void httpt::start_download(bool first) {
  auto* body = new down_thread(object<httpt>(this), first);
  try {
    body->detach();
  } catch (...) {
    delete body;
    throw;
  }
}

// Three uses: (true, false) for the POST connect waits for, (false, true) behind a parked POST,
// and (false, false) to replace a POST that ended unused.
void httpt::start_upload(bool first, bool after_answer) {
  auto* body = new up_thread(object<httpt>(this), first, after_answer);
  try {
    body->detach();
  } catch (...) {
    delete body;
    throw;
  }
}

void httpt::apply_server_rewrite(const kstd::http& response) {
  if (proxied_host_.empty()) return;
  std::string name;
  if (!check_server_header(name, configured_host_, response)) return;
  const size_t colon = proxied_host_.find(':');
  if (colon == std::string::npos) return;
  check_head_text(name, "vora::httpt::down_thread");
  proxied_host_ = name + proxied_host_.substr(colon);
  set_proxy_uri(proxied_host_);
  // As in connect, the inner request names only the path; the new host shows up in the CONNECT
  // target instead.
  if (per_request_tls) request_uri_.clear();
  request_uri_ += request_path_;
}

void httpt::run_download(bool first, bool& upload_started) {
  object<socket> s = open_connection("vora::httpt::down_thread");
  kstd::http response;
  std::string rest;
  make_auth(response, auth_, s, request_head("GET"), rest, per_request_tls);
  // Taken only now, after the network exchange, and then held to the end, so the poller cannot
  // deliver later bytes before those that came with the head.
  global_guard hold;
  apply_server_rewrite(response);
  auth_.busy = false;
  if (closed_) return;
  body_framing body = body_framing::of(response, "vora::httpt::down_thread");
  std::string bytes;
  body.take(rest, bytes);
  if (!bytes.empty()) deliver(bytes);
  // deliver runs the sink's code, which may have closed the tunnel.
  if (closed_) return;
  // The whole body came along with the head, so there is nothing to poll for and the next GET
  // starts at once.
  if (body.complete()) {
    start_download(false);
  } else {
    down_body_ = body;
    attach(down_socket_, s);
  }
  if (first) {
    start_upload(true, false);
    // Set only after the start succeeded; if it throws, down_thread posts up_started_ in its
    // place.
    upload_started = true;
  }
}

void httpt::run_upload() {
  object<socket> s = open_connection("vora::httpt::up_thread");
  // The max avoids a division by zero: a base of 10 with a spread of 0 gives exactly 10.
  const int32_t length = post_lengths.base + crt_rand() % std::max<int32_t>(post_lengths.spread, 1);
  kstd::http request = request_head("POST");
  request.set_header("Content-Length", std::to_string(length));
  request.set_header("Content-Type", "application/octet-stream");
  request.set_header("Cache-Control", "private,max-age=0");
  kstd::http response;
  std::string rest;
  make_auth(response, auth_, s, request, rest, per_request_tls);
  {
    global_guard hold;
    auth_.busy = false;
    if (closed_) return;
    up_remaining_ = length;
    up_touched_ = false;
    attach(up_socket_, s);
    connected_ = true;
  }
  // Sends nothing new, but pushes out what gathered in upload_buffer_ while no POST was open, and
  // lets the sink know it can write again.
  send(std::string());
}

void httpt::attach(object<socket>& slot, object<socket> s) {
  s->set_nonblocking(true);
  slot = s;
  try {
    rpt_module->add_sink(s->descriptor(), object<rptModuleSink>(this), 0);
  } catch (...) {
    // A slot that is filled counts as polled everywhere else, so a failed registration must empty
    // it.
    slot.reset();
    throw;
  }
}

void httpt::detach_socket(object<socket>& slot) {
  if (slot.empty()) return;
  // The local reference keeps the socket, and with it the descriptor, valid until the poller has
  // dropped it.
  object<socket> s = slot;
  slot.reset();
  try {
    rpt_module->remove(s->descriptor());
  } catch (...) {
    // Not registered (any more).
  }
}

void httpt::deliver(const std::string& bytes) {
  // The copy keeps the sink alive during the call, even if it closes the tunnel and so resets
  // sink_.
  object<rptTransportSink> sink = sink_.checked_copy();
  sink->received(bytes);
}

void httpt::set_sink(object<rptTransportSink> sink) {
  global_guard hold;
  sink_ = sink;
}

void httpt::send(const std::string& data) {
  global_guard hold;
  if (closed_) throw error_20005("vora::httpt::send");
  if (stream_mode_) {
    if (down_socket_.empty()) throw error_20005("vora::httpt::send");
    if (rptModule::send_or_wait(down_socket_, data, rpt_module) && !sink_.empty()) sink_.checked_copy()->writable();
    return;
  }
  if (up_remaining_ < 0) up_remaining_ = 0;
  // Without a POST the bytes wait for the next one (and a parked POST
  // stays parked).
  if (up_socket_.empty()) {
    upload_buffer_.append(data);
    return;
  }
  const size_t room = static_cast<size_t>(up_remaining_);
  const size_t waiting = upload_buffer_.size() + data.size();
  bool all_out = true;
  // With 100 bytes of room and 30 waiting, 50 new ones all go out and leave 20. With 90 new ones,
  // 100 go out, 20 stay buffered and the POST is parked. An exact fit parks it as well, since its
  // body is then full.
  if (waiting < room) {
    up_remaining_ -= static_cast<int32_t>(waiting);
    if (waiting > 0) up_touched_ = true;
    if (upload_buffer_.empty()) {
      all_out = rptModule::send_or_wait(up_socket_, data, rpt_module);
    } else {
      // Older bytes go first, so new data joins the end of the buffer before anything is sent.
      upload_buffer_.append(data);
      all_out = rptModule::send_or_wait(up_socket_, upload_buffer_.take_all(), rpt_module);
    }
  } else {
    upload_buffer_.append(data);
    if (room > 0) {
      up_touched_ = true;
      all_out = rptModule::send_or_wait(up_socket_, std::string(upload_buffer_.view().substr(0, room)), rpt_module);
      upload_buffer_.consume(room);
    }
    up_remaining_ = 0;
    park_upload();
  }
  // After parking, the slot is empty and the sink is not called; the send at the end of run_upload
  // does that for the next POST.
  if (!up_socket_.empty() && upload_buffer_.empty() && all_out && !sink_.empty()) sink_.checked_copy()->writable();
}

void httpt::park_upload() {
  // One slot is enough, because the next POST opens only after this one is answered.
  parked_socket_ = up_socket_;
  up_socket_.reset();
  // The thread of the next POST starts now, so that its start is not part
  // of the wait between two POSTs; it opens nothing before the answer.
  try {
    start_upload(false, true);
  } catch (...) {
    close();
    throw;
  }
}

void httpt::close() {
  object<rptTransportSink> report;
  {
    global_guard hold;
    auth_.busy = false;
    // Ends the waits of a thread still busy with its exchange, through the flag in its limits.
    auth_.cancelled = true;
    if (!closed_) {
      closed_ = true;
      // Only the first close of a tunnel that was up reports to the sink; before that, connect's
      // caller learns of the failure from the exception.
      if (connected_) report = sink_;
    }
    sink_.reset();
    upload_buffer_.clear();
    detach_socket(down_socket_);
    detach_socket(up_socket_);
    detach_socket(parked_socket_);
  }
  // A thread waiting for a parked POST's answer sees the close and ends.
  post_quietly(up_answered_);
  if (report.empty()) return;
  try {
    report->broken();
  } catch (...) {
  }
}

void httpt::serve_parked() {
  if (parked_socket_.empty()) return;
  object<socket> parked = parked_socket_;
  // Bytes of the body may still be queued; the answer is read only once they are all out.
  if (!rptModule::send_or_wait(parked, std::string(), rpt_module)) return;
  std::string reply;
  if (!parked->receive(reply, nullptr, read_size)) return;
  // Answered (or ended): the relay has the whole body. Its reply is dropped.
  detach_socket(parked_socket_);
  up_answered_.post();
}

// True when the sink may send more. The download socket counts only in stream mode, where it also
// carries sent data, but its queue is flushed in either mode.
bool httpt::flush_for_writable() {
  bool owed = false;
  if (!down_socket_.empty() && rptModule::send_or_wait(down_socket_, std::string(), rpt_module) && stream_mode_)
    owed = true;
  if (!up_socket_.empty() && rptModule::send_or_wait(up_socket_, std::string(), rpt_module) &&
      upload_buffer_.empty())
    owed = true;
  return owed;
}

void httpt::serve_download() {
  object<socket> down = down_socket_;
  std::string bytes;
  try {
    if (!down->receive(bytes, nullptr, read_size)) return;
  } catch (const exception&) {
    // A read error is handled like the end of the stream, so a body that is already complete still
    // leads to the next GET.
    bytes.clear();
  }
  const bool ended = bytes.empty();
  if (stream_mode_) {
    if (ended) throw error_20005("vora::httpt::event");
    deliver(bytes);
    return;
  }
  std::string body;
  down_body_.take(bytes, body);
  if (!body.empty()) deliver(body);
  if (closed_) return;
  if (down_body_.complete()) {
    detach_socket(down_socket_);
    start_download(false);
    return;
  }
  // The connection ended in the middle of a body; event catches this and closes the tunnel.
  if (ended) throw error_20005("vora::httpt::event");
}

void httpt::serve_upload() {
  object<socket> up = up_socket_;
  std::string bytes;
  try {
    if (!up->receive(bytes, nullptr, read_size)) return;
  } catch (const exception&) {
    bytes.clear();
  }
  // An answer to the POST still in use is dropped; only the end of its connection matters here.
  if (!bytes.empty()) return;
  // Bytes of this POST that left may not have reached the relay: the
  // stream above must learn of it and resend, not lose them silently.
  if (up_touched_) throw error_20005("vora::httpt::event");
  // Nothing of this body was sent, so a new POST can take its place without loss.
  detach_socket(up_socket_);
  start_upload(false, false);
}

void httpt::event(SOCKET descriptor) {
  global_guard hold;
  try {
    if (closed_) return;
    // Done on every event, whichever socket it is for, since the dispatch below knows only the two
    // active slots.
    serve_parked();
    if (flush_for_writable() && !sink_.empty()) sink_.checked_copy()->writable();
    // The sink's writable may have closed the tunnel.
    if (closed_) return;
    if (!down_socket_.empty() && descriptor == down_socket_->descriptor()) {
      serve_download();
    } else if (!up_socket_.empty() && descriptor == up_socket_->descriptor()) {
      serve_upload();
    }
  } catch (...) {
    log_failure(tunnel_log);
    close();
  }
}

}  // namespace vora
