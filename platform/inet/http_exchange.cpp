/*
 * Sets up a curl handle from the given request and lets blocking callers follow a transfer that
 * runs on another thread. Header callbacks parse each head into incoming_ and publish the final
 * one as head_. Body callbacks append to body_, which read() drains, while write() fills upload_,
 * which on_upload() drains. A full body buffer or an empty upload queue pauses curl, and the
 * caller's next read or write that changes this resumes it. The waiting calls sleep on changed_
 * and look at the flags again after each wakeup; cancel() can cut in at any point.
 */
#include "platform/inet/http_exchange.h"

#include <wininet.h>

#include "platform/inet/inet_text.h"

#include <algorithm>
#include <cstring>

namespace orx::platform::inet {
namespace {

constexpr long connect_timeout_ms = 30000;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Codes without a case of their own, CURLE_FAILED_INIT among them, become
// ERROR_INTERNET_CONNECTION_ABORTED.
DWORD wininet_error_of(CURLcode code, const std::string& detail) {
  switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_PEER_FAILED_VERIFICATION:
      // A detail holding "certificate has expired" fails the name test and matches the date test;
      // text matching neither is reported as an invalid issuer.
      if (contains(detail, "subject name") || contains(detail, "does not match")) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      if (contains(detail, "expired") || contains(detail, "not yet valid")) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

http_exchange::http_exchange(exchange_setup setup) : setup_(std::move(setup)) {
  easy_ = curl_easy_init();
  if (!easy_) return;
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, setup_.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!setup_.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, setup_.agent.c_str());
  // The proxy is always set here: curl never reads one from the environment.
  std::string proxy = setup_.proxy ? "http://" + *setup_.proxy : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // Heads that come before the request is sent are a proxy's answers to CONNECT.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &http_exchange::on_request_ready);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  if (setup_.proxy && setup_.login) {
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, setup_.login->scheme);
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, setup_.login->user.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, setup_.login->password.c_str());
  }
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup_.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, setup_.ca_file->c_str());

  for (const std::string& line : setup_.headers) header_list_ = curl_slist_append(header_list_, line.c_str());
  // A name with nothing after the colon stops curl from adding that header itself. With its own
  // Expect, curl could hold back a large body while waiting for a 100 answer.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  header_list_ = curl_slist_append(header_list_, "Accept:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &http_exchange::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &http_exchange::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

  if (setup_.stream_length) {
    upload_left_ = *setup_.stream_length;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*setup_.stream_length));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &http_exchange::on_upload);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
  } else if (setup_.method == "POST" || !setup_.body.empty()) {
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; otherwise the
    // copy would stop at the first zero byte.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup_.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, setup_.body.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (setup_.method != "GET" && setup_.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup_.method.c_str());
}

http_exchange::~http_exchange() {
  // The handle goes first because it still refers to the header list.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

void http_exchange::start() {
  if (!easy_) {
    std::lock_guard hold(mutex_);
    // Without a handle the exchange counts as done, so a later wait returns an error at once
    // instead of running to its limit.
    done_ = true;
    result_ = CURLE_FAILED_INIT;
    return;
  }
  curl_engine::instance().start(shared_from_this());
}

size_t http_exchange::on_header(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<http_exchange*>(self);
  std::string line(data, size * count);
  std::lock_guard hold(exchange->mutex_);
  response_head& incoming = exchange->incoming_;
  // A status line starts a new head and drops what was collected before. For "HTTP/1.1 404 Not
  // Found" the spaces at 8 and 12 give status 404 and text "Not Found".
  if (line.rfind("HTTP/", 0) == 0) {
    incoming = response_head{};
    // Bytes of a response curl answers again (an authentication round) are
    // not the body of this request.
    if (!exchange->head_ready_) {
      exchange->body_.clear();
      exchange->body_taken_ = 0;
    }
    std::string status_line = trimmed(line);
    size_t space = status_line.find(' ');
    if (space != std::string::npos) {
      incoming.status = std::atoi(status_line.c_str() + space + 1);
      size_t text = status_line.find(' ', space + 1);
      if (text != std::string::npos) incoming.status_text = status_line.substr(text + 1);
    }
    incoming.raw = status_line + "\r\n";
    return size * count;
  }
  if (trimmed(line).empty()) {
    // Interim answers such as 100 are discarded; the final head is still to come.
    if (incoming.status >= 100 && incoming.status < 200) {
      incoming = response_head{};
      return size * count;
    }
    incoming.raw += "\r\n";
    // A tunnel's answer is set aside, and finished() brings it back if it was a refusing 407.
    if (!exchange->request_sent_) {
      exchange->connect_head_ = incoming;
      return size * count;
    }
    exchange->head_ = incoming;
    exchange->head_complete_ = true;
    // With a login curl answers a proxy's 407 itself; the head counts once
    // curl gives up (the transfer then ends with it).
    bool curl_retries = incoming.status == 407 && exchange->setup_.login.has_value();
    if (!curl_retries) exchange->mark_head_ready();
    return size * count;
  }
  std::string text = trimmed(line);
  // A line that begins with a blank continues the previous header: value "a" followed by line " b"
  // is stored as "a b".
  if ((line[0] == ' ' || line[0] == '\t') && !incoming.headers.empty()) {
    incoming.headers.back().second += " " + text;
  } else if (size_t colon = text.find(':'); colon != std::string::npos) {
    incoming.headers.emplace_back(trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1)));
  }
  incoming.raw += text + "\r\n";
  return size * count;
}

size_t http_exchange::on_body(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<http_exchange*>(self);
  size_t bytes = size * count;
  std::lock_guard hold(exchange->mutex_);
  if (exchange->cancelled_) return 0;
  // The limit is tested before appending, so the unread part can pass it by one chunk.
  if (exchange->body_.size() - exchange->body_taken_ >= body_buffer_limit) {
    exchange->body_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again on resume
  }
  // Read bytes are erased once they make up half the string: with 300 of 500 taken, 200 move to
  // the front. Erasing on each call would move the unread rest every time.
  if (exchange->body_taken_ > 0 && exchange->body_taken_ * 2 >= exchange->body_.size()) {
    exchange->body_.erase(0, exchange->body_taken_);
    exchange->body_taken_ = 0;
  }
  exchange->body_.append(data, bytes);
  exchange->changed_.notify_all();
  return bytes;
}

size_t http_exchange::on_upload(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<http_exchange*>(self);
  std::lock_guard hold(exchange->mutex_);
  if (exchange->cancelled_) return CURL_READFUNC_ABORT;
  // curl asks for body bytes once it has a connection to send them on, which is what
  // wait_for_upload_start() waits for.
  if (!exchange->upload_started_) {
    exchange->upload_started_ = true;
    exchange->changed_.notify_all();
  }
  size_t queued = exchange->upload_.size() - exchange->upload_taken_;
  if (queued == 0) {
    // Returning 0 means the end of the body, so an empty queue with bytes still owed must pause
    // instead.
    if (exchange->upload_left_ == 0) return 0;
    exchange->upload_paused_ = true;
    return CURL_READFUNC_PAUSE;
  }
  size_t bytes = std::min(queued, size * count);
  std::memcpy(data, exchange->upload_.data() + exchange->upload_taken_, bytes);
  exchange->upload_taken_ += bytes;
  if (exchange->upload_taken_ == exchange->upload_.size()) {
    exchange->upload_.clear();
    exchange->upload_taken_ = 0;
  }
  exchange->changed_.notify_all();
  return bytes;
}

int http_exchange::on_request_ready(void* self, char*, char*, int, int) {
  auto* exchange = static_cast<http_exchange*>(self);
  std::lock_guard hold(exchange->mutex_);
  exchange->request_sent_ = true;
  return CURL_PREREQFUNC_OK;
}

// The caller holds mutex_, as it does for take_connect_head().
void http_exchange::mark_head_ready() {
  head_ready_ = true;
  changed_.notify_all();
}

void http_exchange::take_connect_head() {
  head_ = connect_head_;
  head_complete_ = true;
}

void http_exchange::finished(CURLcode code) {
  long connect_code = 0;
  if (code != CURLE_OK) curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  std::lock_guard hold(mutex_);
  done_ = true;
  result_ = code;
  if (!head_ready_ && !cancelled_) {
    // A proxy that refused the CONNECT: its 407 is the answer to give.
    if (code != CURLE_OK && connect_code == 407) {
      take_connect_head();
      body_.clear();
      body_taken_ = 0;
      // With the result turned into success and the body emptied, the caller gets the 407 head
      // followed by an immediate end of body.
      result_ = CURLE_OK;
      head_ready_ = true;
    } else if (code == CURLE_OK && head_complete_) {
      // This releases a 407 that on_header() held back for a login, once curl has given up on it.
      head_ready_ = true;
    }
  }
  changed_.notify_all();
}

// The caller holds mutex_. The error text is read only after done_ is set, when curl no longer
// writes to it.
DWORD http_exchange::failure_locked() const {
  if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (result_ == CURLE_OK) return ERROR_HTTP_INVALID_SERVER_RESPONSE;  // ended without a head
  return wininet_error_of(result_, error_text_);
}

DWORD http_exchange::wait_for_head(std::chrono::milliseconds limit) {
  std::unique_lock hold(mutex_);
  bool settled = changed_.wait_for(hold, limit, [&] { return head_ready_ || done_ || cancelled_; });
  // Cancellation outranks a head that has arrived, and a head outranks a transfer failure, which
  // then surfaces when the body is read.
  if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (head_ready_) return ERROR_SUCCESS;
  if (done_) return failure_locked();
  if (!settled) {
    // cancel() locks mutex_ itself, so holding it here would deadlock. The call reports a timeout
    // even if the head arrives in between.
    hold.unlock();
    cancel();
  }
  return ERROR_INTERNET_TIMEOUT;
}

DWORD http_exchange::wait_for_upload_start(std::chrono::milliseconds limit) {
  std::unique_lock hold(mutex_);
  bool settled = changed_.wait_for(hold, limit, [&] { return upload_started_ || head_ready_ || done_ || cancelled_; });
  if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (upload_started_ || head_ready_) return ERROR_SUCCESS;
  if (done_) return failure_locked();
  if (!settled) {
    hold.unlock();
    cancel();
  }
  return ERROR_INTERNET_TIMEOUT;
}

DWORD http_exchange::available(DWORD& count) {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return body_.size() > body_taken_ || done_ || cancelled_; });
  if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
  size_t queued = body_.size() - body_taken_;
  // Bytes received before a failure are handed out first, and the error shows once they are used
  // up. On an error count is left as it was.
  if (queued > 0) {
    count = static_cast<DWORD>(std::min<size_t>(queued, 0xFFFFFFFFu));
    return ERROR_SUCCESS;
  }
  if (result_ != CURLE_OK) return failure_locked();
  count = 0;
  return ERROR_SUCCESS;
}

DWORD http_exchange::read(void* buffer, DWORD size, DWORD& count) {
  count = 0;
  if (size == 0) return ERROR_SUCCESS;
  bool resume = false;
  {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return body_.size() > body_taken_ || done_ || cancelled_; });
    if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
    size_t queued = body_.size() - body_taken_;
    if (queued == 0) return result_ == CURLE_OK ? ERROR_SUCCESS : failure_locked();
    // A short read is normal: with 1000 bytes queued, a request for 4096 returns 1000.
    size_t bytes = std::min<size_t>(queued, size);
    std::memcpy(buffer, body_.data() + body_taken_, bytes);
    body_taken_ += bytes;
    if (body_taken_ == body_.size()) {
      body_.clear();
      body_taken_ = 0;
    }
    count = static_cast<DWORD>(bytes);
    // Resuming waits until fewer than 131072 bytes are unread, half the limit, so that curl does
    // not stop and start around every small read.
    if (body_paused_ && body_.size() - body_taken_ < body_buffer_limit / 2) {
      body_paused_ = false;
      resume = true;
    }
  }
  resume_if(resume);
  return ERROR_SUCCESS;
}

DWORD http_exchange::write(const void* buffer, DWORD size, DWORD& count) {
  count = 0;
  bool resume = false;
  {
    std::unique_lock hold(mutex_);
    if (!setup_.stream_length) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    // Space is checked before the append, so a write is not split to fit and may take the queue
    // past the limit.
    changed_.wait(hold, [&] { return upload_.size() - upload_taken_ < upload_buffer_limit || done_ || cancelled_; });
    if (cancelled_) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (done_) return result_ == CURLE_OK ? ERROR_INTERNET_CONNECTION_ABORTED : failure_locked();
    if (size > 0 && upload_left_ == 0) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;  // past the length
    // Clipped to the declared length: with 10 declared and 8 given, a write of 5 takes 2 and says
    // so in count.
    size_t bytes = std::min<int64_t>(size, upload_left_);
    upload_.append(static_cast<const char*>(buffer), bytes);
    upload_left_ -= static_cast<int64_t>(bytes);
    count = static_cast<DWORD>(bytes);
    if (upload_paused_) {
      upload_paused_ = false;
      resume = true;
    }
  }
  resume_if(resume);
  return ERROR_SUCCESS;
}

void http_exchange::resume_if(bool paused) {
  // The engine's thread runs this after the callback that asked for the pause has returned, so it
  // cannot come too early. Callers release mutex_ first, which keeps the engine's lock from being
  // taken inside it.
  if (paused) curl_engine::instance().resume(shared_from_this());
}

void http_exchange::cancel() {
  {
    std::lock_guard hold(mutex_);
    if (done_ || cancelled_) return;
    // The flag and the wakeup come first, so blocked callers return without waiting for the engine
    // to drop the transfer.
    cancelled_ = true;
    changed_.notify_all();
  }
  curl_engine::instance().cancel(shared_from_this());
}

int64_t http_exchange::upload_owed() const {
  // Bytes queued but not yet sent are already subtracted.
  std::lock_guard hold(mutex_);
  return upload_left_;
}

response_head http_exchange::head() const {
  std::lock_guard hold(mutex_);
  return head_;
}

}  // namespace orx::platform::inet
