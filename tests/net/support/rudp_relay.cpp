/*
 * Turns the byte stream of a relay connection into session data, and reads datagram entries out of
 * the relay's log. session_side::received() gathers bytes in raw_, strips the multiplexer's reply,
 * cuts the rest into frames and passes sub-channel 1 through the session's reply head into
 * session_. The static functions build the matching outgoing bytes: handshake, then session
 * request, then session frames. One mutex guards the received state and counters, and the callback
 * runs after it is released. The forwarder is a separate Python process that reports its port on
 * its first output line.
 */
#include "tests/net/support/rudp_relay.h"

#include <stdexcept>

namespace rudptest {

namespace {

constexpr const char* mux_reply_end = "\r\n\r\n";
constexpr uint16_t session_subchannel = 1;

// A frame is a 2-byte sub-channel and a 4-byte payload length, both high byte first, then the
// payload: "abc" on sub-channel 1 becomes 00 01 00 00 00 03 61 62 63.
std::string mux_frame(uint16_t subchannel, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>(subchannel >> 8);
  frame += static_cast<char>(subchannel & 0xff);
  const auto size = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  return frame + payload;
}

// Takes one whole frame off the front of the buffer; false while incomplete.
bool take_frame(std::string& buffer, size_t& offset, uint16_t& subchannel, std::string& payload) {
  // The offset advances past whole frames and so stays within the buffer, which keeps this
  // unsigned subtraction from wrapping. On false, offset and outputs are unchanged and the caller
  // can retry with more bytes.
  if (buffer.size() - offset < 6) return false;
  // The step through unsigned char matters: a plain char of 0x80 or above could be negative and
  // would fill the upper bits of the length with ones.
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(buffer[offset + at])); };
  const uint32_t length = byte(2) << 24 | byte(3) << 16 | byte(4) << 8 | byte(5);
  if (buffer.size() - offset - 6 < length) return false;
  subchannel = static_cast<uint16_t>(byte(0) << 8 | byte(1));
  payload.assign(buffer, offset + 6, length);
  offset += 6 + static_cast<size_t>(length);
  return true;
}

// Each logged entry of that kind and flags: its time and its id. The log
// is compact JSON whose entries start "time":T,"kind":K,"flags":F,"id":N.
template <class Each>
void for_each_logged(const std::string& log, const std::string& kind, const std::string& flags, Each each) {
  // Starts at the comma after the time, so a match also marks where the number ends. In
  // "time":1.5,"kind":"udp_in","flags":"SYN","id":7 the time is the text between the key and the
  // match, 1.5, and the id is read from just behind the match, 7.
  const std::string tail = ",\"kind\":\"" + kind + "\",\"flags\":\"" + flags + "\",\"id\":";
  const std::string time_key = "\"time\":";
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    // Searches backwards from the match, so the nearest time key, that of the same entry, is
    // taken.
    const size_t time_at = log.rfind(time_key, at);
    if (time_at == std::string::npos) continue;
    const double time = std::stod(log.substr(time_at + time_key.size(), at - time_at - time_key.size()));
    each(time, std::stoll(log.substr(at + tail.size())));
  }
}

}  // namespace

void session_side::received(const std::string& data) {
  std::string arrived;
  {
    std::lock_guard hold(mutex_);
    raw_ += data;
    if (!handshake_done_) {
      // The reply may arrive in pieces, so raw_ keeps them until the blank line is there. Bytes
      // behind it in the same call are already frames and stay for the loop below.
      const size_t end = raw_.find(mux_reply_end);
      if (end == std::string::npos) return;
      raw_.erase(0, end + 4);
      handshake_done_ = true;
    }
    size_t offset = 0;
    uint16_t subchannel = 0;
    std::string payload;
    while (take_frame(raw_, offset, subchannel, payload)) {
      if (subchannel != session_subchannel) continue;  // keep-alives and the like
      if (!session_open_) {
        // The session's reply may be spread over several frames, so its head is collected before
        // searching for the end.
        session_head_ += payload;
        const size_t end = session_head_.find(mux_reply_end);
        if (end == std::string::npos) continue;
        session_open_ = true;
        // Whatever follows the blank line in this frame is the session's first data; it may be
        // empty.
        payload = session_head_.substr(end + 4);
      }
      session_ += payload;
      arrived += payload;
    }
    // Removes the consumed frames in one go; an incomplete frame at the end stays for the next
    // call.
    raw_.erase(0, offset);
  }
  // The mutex isn't recursive, so calling this under it would deadlock a callback that uses an
  // accessor. Several frames in one call are reported as one piece.
  if (on_session && !arrived.empty()) on_session(arrived);
}

void session_side::broken() {
  std::lock_guard hold(mutex_);
  ++broken_;
}

void session_side::writable() {
  std::lock_guard hold(mutex_);
  ++writable_;
}

std::string session_side::handshake() { return "ORXMUX / HTTP/1.0\r\n\r\n"; }

std::string session_side::session_request(const std::string& session_id) {
  // Travels inside a frame on the session's sub-channel, unlike the handshake, which goes out
  // bare.
  return mux_frame(session_subchannel,
                   "ORXB / HTTP/1.0\r\nID: " + session_id + "\r\nKey: rudp\r\nOrx-Compliant: yes\r\n\r\n");
}

std::string session_side::session_frame(const std::string& payload) { return mux_frame(session_subchannel, payload); }

bool session_side::handshake_done() const {
  std::lock_guard hold(mutex_);
  return handshake_done_;
}

bool session_side::session_open() const {
  std::lock_guard hold(mutex_);
  return session_open_;
}

size_t session_side::session_size() const {
  std::lock_guard hold(mutex_);
  return session_.size();
}

std::string session_side::session_bytes() const {
  std::lock_guard hold(mutex_);
  return session_;
}

int session_side::broken_count() const {
  std::lock_guard hold(mutex_);
  return broken_;
}

int session_side::writable_count() const {
  std::lock_guard hold(mutex_);
  return writable_;
}

lossy_forwarder::lossy_forwarder(uint16_t target, double loss, double duplicate, double reorder, int seed) {
  orx::test::program_options options;
  // std::to_string writes six decimals, so 0.05 is passed as 0.050000 and a probability below
  // 0.0000005 as zero.
  options.argv = {"python3", "-m", "tests.relay.lossy_udp", "--target", std::to_string(target), "--loss",
                  std::to_string(loss), "--duplicate", std::to_string(duplicate), "--reorder",
                  std::to_string(reorder), "--seed", std::to_string(seed)};
  // Python's -m looks for the tests package from the working folder, so this must be the source
  // root.
  options.working_folder = ORX_SOURCE_DIR;
  options.input_pipe = true;
  process_ = std::make_unique<orx::test::program>(std::move(options));
  const std::string line = process_->read_line(std::chrono::seconds(20));
  const std::string prefix = "ORXLOSSY port=";
  // Anything else, such as a Python error, ends up in the exception together with the error
  // output. From "ORXLOSSY port=40123" the port becomes 40123.
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("lossy forwarder said: " + line + process_->errors());
  port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

std::vector<int64_t> logged_ids(const std::string& log, const std::string& kind, const std::string& flags) {
  std::vector<int64_t> ids;
  for_each_logged(log, kind, flags, [&](double, int64_t id) { ids.push_back(id); });
  return ids;
}

std::vector<double> logged_times(const std::string& log, const std::string& kind, const std::string& flags) {
  std::vector<double> times;
  for_each_logged(log, kind, flags, [&](double time, int64_t) { times.push_back(time); });
  return times;
}

}  // namespace rudptest
