/*
 * Carries a two-way byte stream over paired HTTP requests made with WinINet: a long GET brings
 * bytes down and a POST of a length fixed in advance takes bytes up, each served by its own
 * thread. Connecting starts the download thread; once its GET is answered it starts the upload
 * thread, and that one marks the tunnel as up. When a request has used up its length, its thread
 * ends and starts a successor for the same direction. The threads and the owner meet in the tunnel
 * object, whose queue, flags, sink and set of open requests are guarded by the global lock. A
 * separate one-shot download does without threads: get opens the response and receive is then
 * called until it yields nothing. Both load the WinINet function table before using it.
 */
#include "vora-rpt/net/vora-wininet.h"

#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-tick.h"
#include "vora-rpt/net/vora-ipv4.h"

namespace vora {
namespace {

const log_channel layer_log("WinINet layer", true);
const log_channel thread_log("WinINet connect thread", true);

// Reload and no-cache-write keep a stored answer from standing in for live tunnel data; keep-alive
// is also what connection-bound proxy logins such as NTLM depend on.
constexpr DWORD request_flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
// A tunnel holds two long requests open to one server, so WinINet's own low per-server limit could
// leave further requests waiting.
constexpr DWORD max_connections = 20;
constexpr DWORD read_piece = 70000;
constexpr DWORD header_buffer_size = 50000;
constexpr DWORD error_ui_flags =
    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
constexpr DWORD proxy_auth_required = 407;
constexpr const char agent[] = "ORXBeam";

// The process-wide loader state.
struct loader {
  std::mutex mutex;
  // Set before the attempt, so a failed load is remembered and later calls fail at once instead of
  // trying again.
  bool tried = false;
  bool loaded = false;
  std::unique_ptr<kstd::auto_lib> library;
  wininet_functions functions;
};

// Allocated once and not deleted, so the function table stays valid for detached threads that
// still run while the process destroys its static objects.
loader& the_loader() {
  static auto* state = new loader;
  return *state;
}

template <class Function>
void look_up(Function& function, HMODULE module, const char* name) {
  // Logged before the lookup, so when loading stops the last name in the log is the function it
  // stopped at.
  layer_log.log("... loading %1%", name);
  kstd::get_proc(function, module, name);
}

// The null handle makes this a setting for the whole process rather than for one session. A
// refusal throws and so makes the whole load fail.
void set_connection_limit(const wininet_functions& api, DWORD option, const char* what) {
  DWORD value = max_connections;
  if (!api.InternetSetOptionA(nullptr, option, &value, sizeof value)) {
    layer_log.log(std::string("could not set concurrent ") + what + " connections: %1%", kstd::last_error_text());
    throw error_20005("vora::load_lib");
  }
}

// Runs with the loader's mutex held by load_lib. The library stays in a local owner until every
// step has succeeded, so a throw on the way leaves state.library empty, even though some entries
// of the function table may already be filled.
void load_locked(loader& state) {
  layer_log.log("trying to load wininet.dll...");
  auto library = std::make_unique<kstd::auto_lib>("wininet.dll");
  layer_log.log("... retrieving symbols");
  wininet_functions& f = state.functions;
  HMODULE m = library->handle();
  look_up(f.InternetCloseHandle, m, "InternetCloseHandle");
  look_up(f.InternetOpenA, m, "InternetOpenA");
  look_up(f.InternetConnectA, m, "InternetConnectA");
  look_up(f.InternetReadFile, m, "InternetReadFile");
  look_up(f.InternetWriteFile, m, "InternetWriteFile");
  look_up(f.InternetSetOptionA, m, "InternetSetOptionA");
  look_up(f.InternetQueryOptionA, m, "InternetQueryOptionA");
  look_up(f.InternetQueryDataAvailable, m, "InternetQueryDataAvailable");
  look_up(f.HttpOpenRequestA, m, "HttpOpenRequestA");
  look_up(f.HttpSendRequestA, m, "HttpSendRequestA");
  look_up(f.HttpEndRequestA, m, "HttpEndRequestA");
  look_up(f.HttpQueryInfoA, m, "HttpQueryInfoA");
  look_up(f.HttpAddRequestHeadersA, m, "HttpAddRequestHeadersA");
  look_up(f.HttpSendRequestExA, m, "HttpSendRequestExA");
  look_up(f.InternetErrorDlg, m, "InternetErrorDlg");
  layer_log.log("... success");
  // The limits go through InternetSetOptionA, so they can be set only after the lookups above.
  set_connection_limit(f, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, "HTTP/1.0");
  set_connection_limit(f, INTERNET_OPTION_MAX_CONNS_PER_SERVER, "HTTP/1.1");
  state.library = std::move(library);
}

// A text header (HttpQueryInfoA into a 50000-byte buffer); false when absent.
bool query_text(HINTERNET request, DWORD level, std::string& out, DWORD* index = nullptr) {
  std::string buffer(header_buffer_size, '\0');
  // On input the buffer's size, on success the text's length without its terminating zero, which
  // is what the string is cut to. A header that does not fit gives false, just like an absent one.
  // With index, WinINet reads the header of that number and moves index on to the next.
  DWORD length = header_buffer_size;
  if (!wininet_api().HttpQueryInfoA(request, level, buffer.data(), &length, index)) return false;
  buffer.resize(std::min<DWORD>(length, header_buffer_size));
  out = std::move(buffer);
  return true;
}

// A lost post costs time and no data: both waiting loops wait with a limit and look at the shared
// state again, after at most 250 ms in connect and 5 s in wait_to_send.
void swallow_post(semaphore& which) {
  try {
    which.post();
  } catch (...) {
  }
}

// The tunnel's path id: unpredictable to others on the path.
unsigned tunnel_id() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw error_20005("vora::wininet::connect");
  // Two random bytes make 0 to 65535, reduced to 0 to 29999: bytes 0x9C and 0x40 give 40000, so
  // the id is 10000.
  return (static_cast<unsigned>(bytes[0]) << 8 | bytes[1]) % 30000;
}

// A POST must announce its length before its data exists, so a length from 500000 to 999999 is
// drawn and filled over time. Draws of 40 and 10 give 40 * 32768 + 10 = 1310730, the remainder
// 310730 and the length 810730.
int64_t upload_length() {
  return ((static_cast<int64_t>(crt_rand()) << 15) + crt_rand()) % 500000 + 500000;
}

}  // namespace

// Makes one attempt per process. Callers arriving during it block on the mutex and then share its
// outcome: a plain return or 20005.
void load_lib() {
  loader& state = the_loader();
  std::lock_guard hold(state.mutex);
  if (state.tried) {
    if (state.loaded) return;
    throw error_20005("vora::load_lib");
  }
  state.tried = true;
  try {
    load_locked(state);
  } catch (...) {
    layer_log.log("... failed, no supported version of wininet found");
    state.library.reset();
    throw error_20005("vora::load_lib");
  }
  state.loaded = true;
}

// Takes no lock, so it may be used only after load_lib has returned normally; the wininet
// constructor and wininet_simple::get see to that.
const wininet_functions& wininet_api() { return the_loader().functions; }

// Null while nothing is loaded. The error report passes the module on because the texts of
// WinINet's own error codes are kept in that DLL.
HMODULE wininet_module() {
  loader& state = the_loader();
  std::lock_guard hold(state.mutex);
  return state.library ? state.library->handle() : nullptr;
}

// The new handle is stored before the old one is closed, so the object does not hold a closed
// handle in between. Must not be called with the handle already held: that one would be closed and
// kept.
void inet_handle::reset(HINTERNET handle) {
  HINTERNET old = handle_;
  handle_ = handle;
  if (old) wininet_api().InternetCloseHandle(old);
}

void open_request(HINTERNET connection, bool is_get, const std::string& target, bool secure, inet_handle& request) {
  // The former request is closed first, so after a failed open the holder is empty rather than
  // left with the old request.
  request.reset();
  DWORD flags = request_flags | (secure ? INTERNET_FLAG_SECURE : 0);
  std::string native_target = kstd::to_native_string(target);
  HINTERNET opened = wininet_api().HttpOpenRequestA(connection, is_get ? "GET" : "POST", native_target.c_str(),
                                                    "HTTP/1.1", nullptr, nullptr, flags, 0);
  if (!opened) throw error_20005("vora::open_request");
  request.reset(opened);
}

// WinINet converts the header's text to a number itself; a header that is absent or not numeric
// throws instead of giving 0.
DWORD query_dword(HINTERNET request, DWORD info_level) {
  DWORD value = 0;
  DWORD length = sizeof value;
  if (!wininet_api().HttpQueryInfoA(request, info_level | HTTP_QUERY_FLAG_NUMBER, &value, &length, nullptr))
    throw error_20005("vora::query_dword");
  return value;
}

// --- the tunnel -------------------------------------------------------------------

wininet::wininet(object<rptTransportSink> sink) : sink_(std::move(sink)) { load_lib(); }

wininet::~wininet() = default;

void wininet::connect(int64_t time_limit_s, const std::string& relay_host, uint16_t server_port, uint16_t relay_port,
                      bool secure, const std::string& configured_host, HWND parent_window) {
  // The GET, the POST and all their successors use this same string, so the id stays fixed for the
  // tunnel's whole life.
  std::string uri = "/cgi-bin/orx.cgi?id=" + std::to_string(tunnel_id()) + "&port=" + std::to_string(relay_port);
  // No pointer is kept: the thread detaches itself, holds its own handle to this tunnel and
  // reports back through set_state.
  new connect_thread(object<wininet>(this), true, relay_host, server_port, uri, true, parent_window, secure,
                     configured_host);
  // Waits in slices so that the time a credential dialog is open is not
  // counted.
  int64_t left_ms = time_limit_s * 1000;
  for (;;) {
    {
      global_guard hold;
      if (connected_ || disconnected_ || left_ms <= 0) break;
      // Cleared at the start of each slice and set when a dialog opens or closes, so a dialog that
      // came and went within one slice is noticed although prompts_ is back at 0.
      prompted_ = false;
    }
    // With a limit of 1 s and no dialog, four full slices of 250 ms use up the 1000 ms.
    int64_t slice = std::min<int64_t>(left_ms, 250);
    int64_t before = get_tick_count64();
    try {
      started_.wait_ms(slice);
    } catch (...) {
    }
    int64_t spent = get_tick_count64() - before;
    global_guard hold;
    // At least 1 ms is charged, so waits that return at once still bring the loop to its end.
    if (prompts_ == 0 && !prompted_) left_ms -= std::max<int64_t>(spent, 1);
  }
  bool up = false;
  {
    // Read once more under the lock, so a tunnel that came up just as the time ran out still
    // counts as connected.
    global_guard hold;
    up = connected_;
  }
  if (!up) {
    // Marks the tunnel as over, which makes set_state ignore an upload thread that gets through
    // later.
    close();
    throw error_20005("vora::wininet::connect");
  }
}

// Only queues the bytes and returns. Data sent before the tunnel is up is accepted too and waits
// for the first POST.
void wininet::send(const std::string& data) {
  global_guard hold;
  if (disconnected_) throw error_20005("vora::wininet::send");
  upload_buffer_.append(data);
  swallow_post(send_ready_);
}

// Takes the same path as a failure in a thread, so the sink of a tunnel that was up gets broken()
// inside this call. A second close finds no sink and reports nothing.
void wininet::close() { set_state(false); }

// The sink is fixed by the constructor; a replacement is refused.
void wininet::set_sink(object<rptTransportSink>) { throw error_20005("vora::wininet::set_sink"); }

// Being over is final: disconnected_ is not cleared again, so a tunnel can go up once and down
// once. Clearing sink_ is also the signal on which deliver and wait_to_send give up.
void wininet::set_state(bool connected) {
  global_guard hold;
  if (connected && disconnected_) return;  // a late thread of a tunnel that is over
  // This handle outlives the reset below, so the sink can still be told that the connection broke.
  object<rptTransportSink> sink = sink_;
  bool was_connected = connected_;
  if (!connected) {
    sink_.reset();
    disconnected_ = true;
    upload_buffer_.clear();
    swallow_post(send_ready_);
    // Closing a request makes a WinINet call blocked on it in another thread fail, which frees
    // threads stuck in a send or a read. The set is emptied first, so a later forget finds nothing
    // to erase.
    std::set<HINTERNET> waiting;
    waiting.swap(watched_);
    for (HINTERNET request : waiting) wininet_api().InternetCloseHandle(request);
  }
  connected_ = connected;
  // Posted on failure as well as on success, so connect wakes early in both cases.
  swallow_post(started_);
  if (!sink) return;
  // A tunnel that was never up does not call broken(); its failure reaches the owner as the
  // exception from connect.
  if (was_connected && !connected) {
    layer_log.log("connection broken");
    try {
      sink->broken();
    } catch (...) {
    }
  } else if (!was_connected && connected) {
    layer_log.log("connection established");
  }
}

// Blocks the upload thread until there are bytes, and throws once the tunnel is over. At most max
// bytes are taken, the room left in the current POST: with 1000 queued and room for 300, 300 go
// out and 700 wait for the next POST.
void wininet::wait_to_send(std::string& out, size_t max) {
  for (;;) {
    {
      global_guard hold;
      if (sink_.empty()) throw error_20005("vora::wininet::wait_to_send");
      if (!upload_buffer_.empty()) {
        size_t count = std::min(max, upload_buffer_.size());
        out.assign(upload_buffer_.data(), count);
        upload_buffer_.consume(count);
        return;
      }
    }
    try {
      send_ready_.wait_s(5);
    } catch (...) {
    }
  }
}

bool wininet::disconnected() {
  global_guard hold;
  return disconnected_;
}

// The sink is called with the global lock held, through a handle of its own, so it may close this
// tunnel from inside received(). False tells the download thread that the tunnel is over.
bool wininet::deliver(const std::string& bytes) {
  global_guard hold;
  if (sink_.empty()) return false;
  object<rptTransportSink> sink = sink_.checked_copy();
  sink->received(bytes);
  return true;
}

// Stays silent while bytes are queued; the call after a later piece, once the queue is empty,
// tells the sink instead.
void wininet::report_writable() {
  global_guard hold;
  if (!upload_buffer_.empty() || sink_.empty()) return;
  object<rptTransportSink> sink = sink_.checked_copy();
  sink->writable();
}

// Shares its lock with set_state, so a request is either in the set when the tunnel ends or finds
// disconnected_ set here. In the second case it is closed at once, and the thread's next call on
// it fails instead of blocking.
void wininet::watch(HINTERNET request) {
  global_guard hold;
  if (disconnected_) {
    wininet_api().InternetCloseHandle(request);
    return;
  }
  watched_.insert(request);
}

void wininet::forget(HINTERNET request) {
  global_guard hold;
  watched_.erase(request);
}

// The count shows whether a dialog is open now, the flag whether one was open during the current
// slice of connect; either stops the clock.
void wininet::prompt_begins() {
  global_guard hold;
  ++prompts_;
  prompted_ = true;
}

void wininet::prompt_ends() {
  global_guard hold;
  --prompts_;
  prompted_ = true;
}

// --- the connection threads --------------------------------------------------------

namespace {

// A thread's watched request: forgotten by the tunnel before the session closes it.
class watched_request {
 public:
  watched_request(wininet& tunnel, HINTERNET request) : tunnel_(tunnel), request_(request) { tunnel_.watch(request_); }
  ~watched_request() { tunnel_.forget(request_); }
  watched_request(const watched_request&) = delete;
  watched_request& operator=(const watched_request&) = delete;

 private:
  wininet& tunnel_;
  HINTERNET request_;
};

// The destructor lowers the count on an exception too; a count left above 0 would stop connect's
// time limit from running down.
class prompt_scope {
 public:
  explicit prompt_scope(wininet& tunnel) : tunnel_(tunnel) { tunnel_.prompt_begins(); }
  ~prompt_scope() { tunnel_.prompt_ends(); }
  prompt_scope(const prompt_scope&) = delete;
  prompt_scope& operator=(const prompt_scope&) = delete;

 private:
  wininet& tunnel_;
};

// The tunnel ended while the thread was still setting up: nothing to report.
struct tunnel_over {};

}  // namespace

// A true first marks the pair that sets the tunnel up: such a download thread starts the upload
// thread, and such an upload thread reports the tunnel as connected. Threads made by renew pass
// false and do neither.
connect_thread::connect_thread(object<wininet> tunnel, bool download, const std::string& host, uint16_t port,
                               const std::string& uri, bool first, HWND parent_window, bool secure,
                               const std::string& configured_host)
    : thread(true),
      tunnel_(std::move(tunnel)),
      download_(download),
      host_(host),
      port_(port),
      uri_(uri),
      first_(first),
      parent_window_(parent_window),
      secure_(secure),
      configured_host_(configured_host) {
  detach();
}

connect_thread::~connect_thread() { synchronize(); }

// Works in two phases with different failure rules. A failure while setting up ends the whole
// tunnel, for a successor thread as well, unless the tunnel was already over. In the body phase, a
// true result or an exception leads to a new request, and false ends the thread.
void connect_thread::run() {
  auto session = std::make_unique<inet_session>();
  bool renew_direction = false;
  try {
    connect_phase(*session);
  } catch (const tunnel_over&) {
    return;
  } catch (const exception& error) {
    report_connection_error(error.description());
    return;
  } catch (...) {
    report_connection_error(std::string());
    return;
  }
  try {
    // Lives inside the try block, so it is forgotten before session.reset() closes the request.
    watched_request watched(*tunnel_.get(), session->request.get());
    renew_direction = download_ ? download_body(*session) : upload_body(*session);
  } catch (...) {
    // The length used up or the sink failing: a fresh request carries on.
    renew_direction = true;
  }
  // Closes this thread's handles before a successor opens its own, so one direction does not hold
  // two requests at once.
  session.reset();
  if (renew_direction && !tunnel_->disconnected()) renew();
}

void connect_thread::connect_phase(inet_session& session) {
  const wininet_functions& api = wininet_api();
  // An upload chooses its own length before the POST starts; a download learns its length from the
  // response in send_get.
  if (!download_) remaining_ = upload_length();
  if (tunnel_->disconnected()) throw tunnel_over{};
  // PRECONFIG takes the proxy settings from the user's system configuration.
  session.root.reset(api.InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session.root) throw error_20005("vora::connect_thread::run");
  std::string native_host = kstd::to_native_string(host_);
  session.connection.reset(api.InternetConnectA(session.root.get(), native_host.c_str(), port_, nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, 0));
  if (!session.connection) throw error_20005("vora::connect_thread::run");
  if (download_) {
    send_get(session);
    // Has to follow send_get, which may replace host_ by the address from the Server header; the
    // upload thread then goes to the new host.
    if (first_) new connect_thread(tunnel_, false, host_, port_, uri_, true, parent_window_, secure_, configured_host_);
  } else {
    start_post(session);
    // Reached only after the GET was answered with 200 and the POST was started, so connected
    // means that both directions are open.
    if (first_) tunnel_->set_state(true);
  }
}

// Each round opens a fresh request on the same connection handle. A 407 goes round again after the
// user has answered the dialog; a 200 leaves the response open for download_body.
void connect_thread::send_get(inet_session& session) {
  const wininet_functions& api = wininet_api();
  for (;;) {
    if (tunnel_->disconnected()) throw tunnel_over{};
    open_request(session.connection.get(), true, uri_, secure_, session.request);
    // Registered before the blocking send, so closing the tunnel can interrupt it. On another
    // round it is forgotten before open_request closes the old handle.
    watched_request watched(*tunnel_.get(), session.request.get());
    thread_log.log("==> sending main GET request ...");
    if (!api.HttpSendRequestA(session.request.get(), nullptr, 0, nullptr, 0))
      throw error_20005("vora::connect_thread::run");
    thread_log.log("==> ... main GET request sent");
    DWORD status = query_dword(session.request.get(), HTTP_QUERY_STATUS_CODE);
    if (status == 200) {
      // The announced length is the budget of this GET, and a response without one fails the
      // setup.
      remaining_ = query_dword(session.request.get(), HTTP_QUERY_CONTENT_LENGTH);
      thread_log.log("download thread connected: receiving %1% bytes", remaining_);
      std::string server;
      if (first_ && query_text(session.request.get(), HTTP_QUERY_SERVER, server) &&
          apply_server_header(host_, configured_host_, server))
        thread_log.log("server address set to [%1%]", host_);
      return;
    }
    if (status == proxy_auth_required) {
      thread_log.log("proxy authentication required");
      // Without a window to ask in, a 407 fails as any other status does.
      if (parent_window_ && authenticate(session.request.get())) continue;
    }
    thread_log.log("error code: %1%", status);
    throw error_20005("vora::connect_thread::run");
  }
}

// Either returns true, meaning send again, or throws.
bool connect_thread::authenticate(HINTERNET request) {
  std::string challenge, first;
  for (DWORD index = 0; query_text(request, HTTP_QUERY_PROXY_AUTHENTICATE, challenge, &index);) {
    thread_log.log("proxy authenticate: %1%", challenge);
    // The query moves index from 0 to 1 when it reads the first header, so this keeps the first
    // challenge, and that one alone decides: Negotiate followed by Digest goes on to the dialog,
    // Digest first is refused.
    if (index == 1) first = challenge;
  }
  if (first.rfind("Digest", 0) == 0) {
    thread_log.log("unsupported");
    throw error_20005("vora::connect_thread::run");
  }
  thread_log.log("getting credentials");
  DWORD answer = 0;
  {
    prompt_scope prompting(*tunnel_.get());
    answer = wininet_api().InternetErrorDlg(parent_window_, request, proxy_auth_required, error_ui_flags, nullptr);
  }
  // The dialog may stay open for long, and the tunnel can end meanwhile.
  if (tunnel_->disconnected()) throw tunnel_over{};
  // This value means that the request should be sent again; other answers, such as a cancelled
  // dialog, end the setup.
  if (answer != ERROR_INTERNET_FORCE_RETRY) throw error_20005("vora::connect_thread::run");
  return true;
}

// A POST body written piece by piece cannot be replayed when a proxy demands a login halfway. A
// small GET on the same connection handle therefore goes first, to get the login done before the
// POST.
void connect_thread::start_post(inet_session& session) {
  const wininet_functions& api = wininet_api();
  thread_log.log("forcing authentication for POST");
  open_request(session.connection.get(), true, "/cgi-bin/ok.cgi", secure_, session.request);
  {
    // The inner block ends this watch before open_request below closes the GET's handle.
    watched_request watched(*tunnel_.get(), session.request.get());
    if (!api.HttpSendRequestA(session.request.get(), nullptr, 0, nullptr, 0))
      throw error_20005("vora::connect_thread::run");
  }
  if (tunnel_->disconnected()) throw tunnel_over{};
  open_request(session.connection.get(), false, uri_, secure_, session.request);
  thread_log.log("assuming success for POST");
  // WinINet is given no body here and cannot work out the length, so the header is set by hand.
  std::string length = "Content-Length: " + std::to_string(remaining_) + "\r\n";
  watched_request watched(*tunnel_.get(), session.request.get());
  // The length of -1 lets WinINet measure the zero-terminated text; the two flags together replace
  // an existing header or add a missing one.
  if (!api.HttpAddRequestHeadersA(session.request.get(), length.c_str(), static_cast<DWORD>(-1),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE) ||
      !api.HttpSendRequestExA(session.request.get(), nullptr, nullptr, HSR_INITIATE | HSR_SYNC, 0))
    throw error_20005("vora::connect_thread::run");
  // Only the headers are out at this point. upload_body writes the body, and the server's status
  // is not known until HttpEndRequestA.
  thread_log.log("upload thread connected: sending %1% bytes", remaining_);
}

// True means that the announced length has been received in full and a new GET is due; false means
// that the tunnel is over.
bool connect_thread::download_body(inet_session& session) {
  const wininet_functions& api = wininet_api();
  std::string buffer;
  for (;;) {
    if (remaining_ <= 0) return true;
    DWORD available = 0;
    if (!api.InternetQueryDataAvailable(session.request.get(), &available, 0, 0)) {
      thread_log.log("download failure (data available check)");
      tunnel_->set_state(false);
      return false;
    }
    // 100000 bytes available are read as 70000 now and the rest in the next round. With 0
    // available one byte is still asked for, so a count of 0 really means the end of the response.
    buffer.resize(std::max<DWORD>(1, std::min(available, read_piece)));
    DWORD count = 0;
    if (!api.InternetReadFile(session.request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count)) {
      thread_log.log("download failure (read data)");
      tunnel_->set_state(false);
      return false;
    }
    // The response ended before its announced length, so bytes may be missing from the stream, and
    // the tunnel ends rather than skip them.
    if (count == 0) {
      thread_log.log("download connection closed");
      tunnel_->set_state(false);
      return false;
    }
    remaining_ -= count;
    buffer.resize(count);
    if (!tunnel_->deliver(buffer)) {
      thread_log.log("download thread exit");
      return false;
    }
  }
}

// Fills the POST up to exactly the announced length, then asks for its result. Only a 2xx status
// counts as delivered and returns true for a renewal.
bool connect_thread::upload_body(inet_session& session) {
  const wininet_functions& api = wininet_api();
  std::string piece;
  for (;;) {
    if (remaining_ <= 0) {
      if (!api.HttpEndRequestA(session.request.get(), nullptr, HSR_INITIATE | HSR_SYNC, 0)) {
        thread_log.log("Warning: cannot get result code for POST");
        // Its bytes may not have arrived: the tunnel ends rather than lose them.
        tunnel_->set_state(false);
        return false;
      }
      DWORD status = query_dword(session.request.get(), HTTP_QUERY_STATUS_CODE);
      thread_log.log("result for POST: %1%", status);
      if (status < 200 || status > 299) {
        tunnel_->set_state(false);
        return false;
      }
      return true;
    }
    try {
      // Limited to what is left of the announced length, so a piece cannot overrun the POST.
      tunnel_->wait_to_send(piece, static_cast<size_t>(remaining_));
    } catch (const exception&) {
      thread_log.log("upload thread exit");
      return false;
    }
    remaining_ -= static_cast<int64_t>(piece.size());
    // A call may take only part of the piece, so the loop goes on from where it stopped. A success
    // with 0 bytes written counts as a failure, as it would otherwise repeat without end.
    for (size_t done = 0; done < piece.size();) {
      DWORD written = 0;
      if (!api.InternetWriteFile(session.request.get(), piece.data() + done, static_cast<DWORD>(piece.size() - done),
                                 &written) ||
          written == 0) {
        thread_log.log("upload failure");
        tunnel_->set_state(false);
        return false;
      }
      done += written;
    }
    tunnel_->report_writable();
  }
}

// Bytes sent between the old upload thread and the new one stay in the tunnel's queue, so the
// change of request loses none of them.
void connect_thread::renew() {
  new connect_thread(tunnel_, download_, host_, port_, uri_, false, parent_window_, secure_, configured_host_);
}

void connect_thread::report_connection_error(const std::string& text) {
  thread_log.log("connection error for %1%, last error: %2%, from: %3%", text,
                 kstd::last_error_text(wininet_module()), direction());
  // During the first setup this wakes connect, which then throws; on a tunnel already up it gives
  // the sink broken().
  tunnel_->set_state(false);
}

// --- the one-shot download ---------------------------------------------------------

wininet_simple::~wininet_simple() = default;

// Returns with the response open and its body unread, for receive to fetch. The result is the
// announced length, or -1 when the server gave none.
int64_t wininet_simple::get(const std::string& host, uint16_t port, bool secure, HWND parent_window,
                            const std::string& target) {
  try {
    load_lib();
    // The previous download is dropped first and session_ is set only on success, so receive
    // throws after a failed get instead of continuing an old body.
    session_.reset();
    length_ = -1;
    received_ = 0;
    const wininet_functions& api = wininet_api();
    auto session = std::make_unique<inet_session>();
    session->root.reset(api.InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session->root) throw error_20005("vora::wininet_simple::get");
    std::string native_host = kstd::to_native_string(host);
    session->connection.reset(api.InternetConnectA(session->root.get(), native_host.c_str(), port, nullptr, nullptr,
                                                   INTERNET_SERVICE_HTTP, 0, 0));
    if (!session->connection) throw error_20005("vora::wininet_simple::get");
    for (;;) {
      open_request(session->connection.get(), true, target, secure, session->request);
      if (!api.HttpSendRequestA(session->request.get(), nullptr, 0, nullptr, 0))
        throw error_20005("vora::wininet_simple::get");
      DWORD status = query_dword(session->request.get(), HTTP_QUERY_STATUS_CODE);
      if (status == 200) break;
      // Without a window the dialog is skipped, and a 407 fails like other statuses.
      if (status == proxy_auth_required && parent_window &&
          api.InternetErrorDlg(parent_window, session->request.get(), proxy_auth_required, error_ui_flags, nullptr) ==
              ERROR_INTERNET_FORCE_RETRY)
        continue;
      throw error_20005("vora::wininet_simple::get");
    }
    // Unlike in the tunnel, a missing length is allowed here; the body then ends when the
    // connection does.
    try {
      length_ = query_dword(session->request.get(), HTTP_QUERY_CONTENT_LENGTH);
    } catch (const exception&) {
      length_ = -1;
    }
    if (length_ > max_body_bytes) throw error_20005("vora::wininet_simple::get");
    session_ = std::move(session);
    return length_;
  } catch (const exception& error) {
    // Errors raised here pass unchanged; those from load_lib, open_request or query_dword are
    // wrapped with their cause, so callers see one origin.
    if (error.where() == "vora::wininet_simple::get") throw;
    throw exception("vora::wininet_simple::get", 20005, &error, __FILE__, __LINE__, "vora::wininet_simple::get");
  }
}

// An empty out without an exception marks the end of the body. A length of 100000 comes as at most
// 70000 bytes per call, and once all of it has arrived the next call returns empty without
// reading.
void wininet_simple::receive(std::string& out) {
  out.clear();
  if (!session_) throw error_20005("vora::wininet_simple::receive");
  // The body ends with its announced length, whatever the connection does after.
  if (length_ >= 0 && received_ >= length_) return;
  int64_t wanted = length_ >= 0 ? std::min<int64_t>(read_piece, length_ - received_) : read_piece;
  out.resize(static_cast<size_t>(wanted));
  DWORD count = 0;
  if (!wininet_api().InternetReadFile(session_->request.get(), out.data(), static_cast<DWORD>(wanted), &count)) {
    out.clear();
    throw error_20005("vora::wininet_simple::receive");
  }
  out.resize(count);
  received_ += count;
  // With a known length a count of 0 is a broken download; without one it is the normal end. The
  // size limit is checked here too, because a body of unknown length passed the check in get.
  if ((count == 0 && length_ >= 0) || received_ > max_body_bytes) {
    // Cut short, or more than this download takes.
    out.clear();
    throw error_20005("vora::wininet_simple::receive");
  }
}

}  // namespace vora
