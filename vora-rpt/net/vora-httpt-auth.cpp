/*
 * Gets a tunnel request past a proxy that may demand credentials. make_auth sends the request in
 * rounds: a 200 normally ends the exchange, a 407 has answer_challenge or the next NTLM step put
 * an authorization into the request for another round, and any other status fails. Between rounds
 * it opens a new connection, except before the last NTLM message, when finish_resp drains the old
 * one for reuse. Bytes read beyond a head travel in rest, so successive reads on a connection must
 * share it. The proxy_auth_state carries the probe flag, the NTLM domain and the last outcome from
 * one exchange to the next.
 */
#include "vora-rpt/net/vora-httpt-auth.h"

#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/knet-http-ntlm.h"

namespace vora {

namespace {

const log_channel auth_log("HTTP tunnel", true);
const log_channel send_log("send", true);
const log_channel received_log("received", true);
const log_channel response_log("HTTP tunnel (get response)", true);
const log_channel finish_log("HTTP tunnel (finish response)", true);

constexpr int head_read_size = 16384;
constexpr int body_read_size = 8000;

// Negotiated means the first NTLM message is in the request, authenticated that the last one is.
// Restarting lasts only from the refusal of the last message to the end of that round.
enum ntlm_progress { ntlm_none = 0, ntlm_negotiated = 1, ntlm_authenticated = 2, ntlm_restarting = 3 };

// Asks the supplier, counting the requests of one exchange.
class credential_source {
 public:
  explicit credential_source(proxy_auth_state& state) : state_(state) {}

  void ask(const std::string& prompt) {
    // With a maximum of 3, the fourth request throws before the supplier is called.
    if (++requests_ > max_credential_requests) {
      auth_log.log("Credentials refused %1% times, giving up", max_credential_requests);
      throw error_20005("vora::make_auth");
    }
    user.clear();
    password.clear();
    state_.password->httpt_password_event(!state_.last_ok, prompt, state_.endpoint, user, password);
    // Only a later success sets this back to true, so a second request, even in another exchange,
    // makes the supplier ask the user instead of returning the remembered credentials again.
    state_.last_ok = false;
  }

  std::string user, password;

 private:
  proxy_auth_state& state_;
  int requests_ = 0;
};

// Answers the challenges of a 407 with the first scheme that applies, in
// the order Digest, Basic, NTLM, whatever order the proxy used.
void answer_challenge(proxy_auth_state& state, credential_source& credentials, const kstd::http& response,
                      kstd::http& request, int& progress) {
  knet::auth_challenges challenges;
  knet::get_http_auth(challenges, response, true);
  auto digest = challenges.find("digest");
  // A Digest challenge of an unsupported kind falls through to Basic and NTLM instead of failing.
  if (digest != challenges.end() && knet::digest_supported(digest->second, false)) {
    auth_log.log("Trying Digest");
    credentials.ask(knet::challenge_realm(digest->second));
    knet::set_digest_auth(request, true, digest->second, credentials.user, credentials.password, false, "");
    return;
  }
  auto basic = challenges.find("basic");
  if (basic != challenges.end()) {
    auth_log.log("Trying Basic");
    credentials.ask(knet::challenge_realm(basic->second));
    knet::set_basic_auth(request, true, credentials.user, credentials.password);
    return;
  }
  if (challenges.count("ntlm") != 0) {
    auth_log.log("Trying NTLM");
    // An NTLM challenge names no realm, so the proxy's address serves as the prompt.
    credentials.ask(iaddr_to_string(state.endpoint));
    // "ann@corp" gives user "ann" and domain "corp". Without an @ the domain stays as it was,
    // perhaps from an earlier exchange.
    const size_t at = credentials.user.find('@');
    if (at != std::string::npos) {
      state.domain = credentials.user.substr(at + 1);
      credentials.user.erase(at);
    }
    auth_log.log("NTLM user=[%1%] host=[%2%] domain=[%3%]", credentials.user, state.host_name, state.domain);
    knet::set_ntlm_auth1(request, true, state.host_name, state.domain);
    // The password is not used yet: it waits in the credential source until the proxy's challenge
    // arrives in the next round.
    progress = ntlm_negotiated;
    return;
  }
  auth_log.log("No known authentication algorithm");
  throw error_20005("vora::make_auth");
}

// Why a request got no response, for the log; the failure goes on.
void log_no_response() {
  try {
    // Rethrows the exception being handled, so this may run only inside a catch block; elsewhere
    // it would end the process.
    throw;
  } catch (const exception& e) {
    auth_log.log("No response: %1%", e.message());
  } catch (...) {
    auth_log.log("No response");
  }
}

}  // namespace

httpt_password::~httpt_password() = default;

kstd::http get_response(bool log, const exchange_limits& limits, const object<socket>& s, kstd::http request,
                        std::string& rest, const std::string& body) {
  if (!body.empty()) request.set_header("Content-Length", std::to_string(body.size()));
  std::string head;
  request.to_string(head);
  if (log) send_log.log("[%1%]", loggable_head(request));
  send_whole(s, head, limits);
  // A request body is tunnel data: sent, never logged.
  if (!body.empty()) send_whole(s, body, limits);
  kstd::http response;
  response.set_request(false);
  if (!rest.empty()) {
    std::string pushed;
    // Emptied first, because push takes its input from one string and leaves the bytes beyond the
    // head in the other. These early bytes are parsed before any read, which might otherwise wait
    // for data already here.
    pushed.swap(rest);
    if (response.push(pushed, rest)) {
      if (log) received_log.log("[%1%]", loggable_head(response));
      return response;
    }
  }
  for (;;) {
    std::string bytes;
    receive_some(s, bytes, head_read_size, limits);
    // A successful read of nothing is the end of the stream, here before the head was complete.
    if (bytes.empty()) throw error_20005("vora::get_response");
    if (response.push(bytes, rest)) break;
  }
  // Only the head: what follows it is stream data.
  if (log) received_log.log("[%1%]", loggable_head(response));
  return response;
}

void finish_resp(bool log, const exchange_limits& limits, const kstd::http& response, const object<socket>& s,
                 std::string& rest, std::string* copy) {
  body_framing body = body_framing::of(response, "vora::finish_resp");
  // A body that runs to the end of the stream is not waited for.
  if (body.framing() == body_framing::kind::until_end) return;
  std::string taken;
  body.take(rest, taken);
  while (!body.complete()) {
    std::string bytes;
    // A known length is never read past: 20000 bytes are fetched as at most 8000, 8000 and 4000. A
    // chunked body does not tell its end beforehand, so a read may go beyond it.
    const int64_t want = body.framing() == body_framing::kind::length ? body.remaining() : body_read_size;
    receive_some(s, bytes, static_cast<int>(std::min<int64_t>(want, body_read_size)), limits);
    if (log) finish_log.log("[%1% bytes]", bytes.size());
    if (bytes.empty()) throw error_20005("vora::finish_resp");
    body.take(bytes, taken);
    // What came after the body stays for the next reader.
    rest = bytes;
  }
  // Reached only with a complete body; after a failure the caller's copy is unchanged.
  if (copy) copy->append(taken);
}

void make_auth(kstd::http& result, proxy_auth_state& state, object<socket>& s, kstd::http request,
               std::string& rest, bool inside_tls) {
  const bool is_post = request.method() == "POST";
  // Kept aside because the probe overwrites the header with 0.
  const std::string real_length = is_post ? request.get_header("Content-Length") : std::string();
  lock exchange(state.mutex);
  state.busy = true;
  // A 407 to a GET sets the flag again further down, so a POST probes when the latest request
  // other than a POST or CONNECT met a challenge and none has cleared it since.
  if (!is_post) {
    state.probe = false;
  } else if (state.probe) {
    auth_log.log("Using null POST probe to retrieve server challenge");
    request.set_header("Content-Length", "0");
  }
  // Taken after the probe's length is set and before any authorization is added, so an NTLM
  // restart begins with a clean request.
  const kstd::http restart = request;
  credential_source credentials(state);
  int progress = ntlm_none;
  const exchange_limits limits = state.limits();
  for (;;) {
    // The announced body is not sent here, so waiting for a response could stall; the caller gets
    // a made-up 200 instead. A probe has length 0 and goes on to read a real response.
    if (is_post && request.get_header("Content-Length") != "0") {
      send_log.log("[%1%]", loggable_head(request));
      std::string head;
      request.to_string(head);
      send_whole(s, head, limits);
      auth_log.log("Assuming OK for POST");
      state.last_ok = true;
      result = kstd::http();
      result.set_request(false);
      result.set_status(200, "OK");
      return;
    }
    kstd::http response;
    try {
      response = get_response(true, limits, s, request, rest, std::string());
    } catch (...) {
      log_no_response();
      throw;
    }
    if (response.status_code() == 200) {
      auth_log.log("OK");
      state.last_ok = true;
      if (is_post && !real_length.empty() && real_length != "0") {
        // The proxy let the probe through: the real head follows on the same
        // connection, or the body would arrive as a request of its own.
        finish_resp(true, limits, response, s, rest, nullptr);
        // With a real length of 1000 the next round takes the head-only branch above and returns.
        request.set_header("Content-Length", real_length);
        continue;
      }
      // After a CONNECT the next bytes must belong to the tunnel, so a declared body is drained.
      // The body of a GET is left to the caller.
      if (request.method() == "CONNECT") finish_resp(true, limits, response, s, rest, nullptr);
      result = response;
      return;
    }
    if (response.status_code() != 407) throw error_20005("vora::make_auth");
    auth_log.log("Proxy authorization required for %1%", request.method());
    if (!is_post && request.method() != "CONNECT") state.probe = true;
    if (state.password.empty() || inside_tls) throw error_20005("vora::make_auth");
    // A 407 to the last NTLM message is a refusal. The clean request then goes out on a new
    // connection, and the 407 it draws leads to answer_challenge, which asks for credentials
    // again.
    if (progress == ntlm_authenticated) {
      progress = ntlm_restarting;
      auth_log.log("NTLM authentication failed, restarting process");
      request = restart;
    } else if (progress == ntlm_negotiated) {
      auth_log.log("NTLM 2->3");
      knet::set_ntlm_auth3(request, true, response, state.host_name, state.domain, credentials.user,
                           credentials.password);
      progress = ntlm_authenticated;
    } else {
      answer_challenge(state, credentials, response, request, progress);
    }
    // A Digest or Basic answer, or the last NTLM message, goes out with the real length. The first
    // NTLM message keeps the probe's 0, since the proxy still has to reply with its challenge.
    if (is_post && progress != ntlm_negotiated && progress != ntlm_restarting)
      request.set_header("Content-Length", real_length);
    if (progress != ntlm_authenticated) {
      auth_log.log("Resetting connection");
      // Leftover bytes belong to the old connection and would be parsed as the start of the new
      // one's response.
      rest.clear();
      object<socket> fresh(new socket(socket::tcp, state.endpoint, true));
      fresh->connect_with_timeout(static_cast<int>(state.timeout));
      fresh->set_nonblocking(true);
      // Assigned last, so a connect that throws leaves the caller its old socket.
      s = fresh;
    } else {
      // The authenticate message must follow on the connection that
      // carried the challenge.
      finish_resp(true, limits, response, s, rest, nullptr);
    }
    // Cleared only now, because the length test above must still see the restart.
    if (progress == ntlm_restarting) progress = ntlm_none;
  }
}

}  // namespace vora
