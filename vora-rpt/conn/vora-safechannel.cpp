/*
 * Keeps a session of numbered channels going while the transports below it come and go. send()
 * puts packets in per-channel queues; one worker thread frames them in batches for the current
 * channel and, unless the peer is an old one, keeps each until the peer's count covers it. After a
 * loss, the init exchange tells each side what to resend. Incoming data passes through
 * channel_link to received(), which counts it, joins pieces and calls the sink. start() creates
 * the worker, and reconnect() makes it fetch a channel. The global lock guards the session state,
 * queue_mutex_ the queues; where both are held, the global one comes first.
 */
#include "vora-rpt/conn/vora-safechannel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <windows.h>

#include "vora-rpt/core/kstd-format.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-tick.h"

namespace vora {

namespace {

constexpr log_channel safe_log("rptSafeChannel", true);
constexpr log_channel receive_log("reliable channel", true);
constexpr log_channel worker_log("rptSafeChannel thread", true);

std::string address_text(const void* pointer) {
  return kstd::int_to_hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

// Plain printable command texts of the control channel are logged as they are; anything else is a
// packet body, which may hold the session key, and is logged by size only.
std::string body_text(const std::string& packet, bool control_text) {
  // With control_text set, "init" is returned as it stands, while a 300-byte text becomes "<300
  // bytes>". An empty control text counts as plain and comes back empty.
  bool plain = control_text && packet.size() <= 256;
  for (unsigned char c : packet) plain = plain && c >= 0x20 && c < 0x7f;
  if (plain) return packet;
  return "<" + std::to_string(packet.size()) + " bytes>";
}

// Pushes the piece's marker after its bytes, as the peer's fragmenter reads it.
void push_marker(std::string& piece, int32_t marker) {
  // The marker is packed twice, as a number inside a string, so received() first pops a string off
  // the end of the piece and then the number out of that string.
  std::string inner;
  packet_push(inner, marker);
  packet_push(piece, inner);
}

// Thrown while a piece is being joined. From a live read it unwinds into rptChannel::received,
// which closes that channel; from the replay of early packets it lands in attach_fresh_channel's
// own handler.
exception protocol_error() {
  return exception("vora::rptSafeChannel::received", 20005, nullptr, __FILE__, __LINE__,
                   "vora::rptSafeChannel::received");
}

}  // namespace

// The sink each channel below reports to: it passes everything on, tagged
// with the attempt that made the channel, so that a late broken from a
// channel already replaced cannot drop the current one.
class rptSafeChannel::channel_link : public rptChannelSink {
 public:
  channel_link(object<rptSafeChannel> owner, uint64_t attempt) : owner_(std::move(owner)), attempt_(attempt) {}
  void received(const std::string& data) override { owner_->received(data); }
  void received(int32_t channel, std::string&& data) override { owner_->received(channel, std::move(data)); }
  void read_done() override { owner_->read_done(); }
  void broken() override { owner_->broken_from(attempt_); }
  void writable() override { owner_->writable(); }

 private:
  // This handle closes a cycle: the owner holds the channel, the channel holds this link, and the
  // link holds the owner. Closing the channel is what breaks it.
  object<rptSafeChannel> owner_;
  uint64_t attempt_;
};

rptSafeChannelSink::~rptSafeChannelSink() = default;
rptChannelFactory::~rptChannelFactory() = default;

rptSafeChannel::rptSafeChannel(int32_t control_channel, object<rptSafeChannelSink> sink)
    : sink_(std::move(sink)), control_channel_(control_channel) {}

rptSafeChannel::~rptSafeChannel() = default;

std::string rptSafeChannel::make_init_packet(uint64_t received_count) {
  std::string packet;
  // Values pop in reverse order: handle_control reads the command, then the count, then the flag,
  // which says that this side can join pieces.
  packet_push(packet, true, received_count, std::string("init"));
  return packet;
}

std::string rptSafeChannel::make_count_packet(uint64_t received_count) {
  std::string packet;
  packet_push(packet, received_count, std::string("rcount"));
  return packet;
}

std::string rptSafeChannel::marked_piece(const std::string& bytes, int32_t marker) {
  std::string piece = bytes;
  push_marker(piece, marker);
  return piece;
}

int32_t rptSafeChannel::state() const {
  global_guard guard;
  return state_;
}

uint64_t rptSafeChannel::received_count() const {
  global_guard guard;
  return received_count_;
}

size_t rptSafeChannel::unacknowledged_count() const {
  global_guard guard;
  return unacknowledged_.size();
}

bool rptSafeChannel::fragments(int32_t channel) const {
  // Sender and receiver both ask this, so they agree on which packets carry a marker. The control
  // and initial channels have none, as their packets must be readable before the peer has said
  // whether it joins pieces.
  return fragmenter_ && channel != control_channel_ && channel != initial_channel_;
}

void rptSafeChannel::set_channel_priority(int32_t priority, int32_t channel) {
  global_guard guard;
  // Lower numbers are served first. A channel added again under another priority keeps its earlier
  // entry too, and the lower of the two decides.
  priorities_[priority].insert(channel);
}

void rptSafeChannel::start(object<rptChannelFactory> factory, bool client_side, int32_t initial_channel,
                           const std::string& initial_packet) {
  global_guard guard;
  initial_channel_ = initial_channel;
  initial_packet_ = initial_packet;
  priorities_[-100001].insert(control_channel_);
  priorities_[-100000].insert(initial_channel);
  client_side_ = client_side;
  awaiting_init_ = false;
  old_peer_ = false;
  fragmenter_ = false;
  factory_ = std::move(factory);
  // Created last, when the fields it reads are set. The thread's own handle keeps this object
  // alive until the worker leaves its loop.
  new sc_thread(object<rptSafeChannel>(this));
}

void rptSafeChannel::send(int32_t channel, const std::string& packet) {
  // With room for the marker, so a packet that goes as one piece takes it
  // without growing.
  std::string copy;
  copy.reserve(packet.size() + marker_room);
  copy.append(packet);
  send(channel, std::move(copy));
}

void rptSafeChannel::send(int32_t channel, std::string&& packet) {
  // Markers are decided when the worker takes the packet, once the peer has
  // said whether it joins pieces. A worker that finds queues left wakes
  // itself, so only the first packet after empty queues needs to wake it.
  bool was_empty;
  {
    // Only the queue mutex is taken here, so a sender does not wait for the global lock, which the
    // worker holds while it sends a batch.
    std::lock_guard hold(queue_mutex_);
    was_empty = queues_.empty();
    queues_[channel].push_back(queued_packet{std::move(packet)});
  }
  if (was_empty) wake_.post();
}

bool rptSafeChannel::has_queued() const {
  std::lock_guard hold(queue_mutex_);
  return !queues_.empty();
}

void rptSafeChannel::reconnect() {
  global_guard guard;
  safe_log.log("reconnect()");
  // Only the state changes here; the worker does the rest. If it holds no channel it asks the
  // factory for one. If one is still attached, the step closes it and ends in fail_step, which
  // reports "broken" and goes back to idle.
  switch_state(needs_channel);
  wake_.post();
}

void rptSafeChannel::stop(uint64_t seconds) {
  global_guard guard;
  safe_log.log("stop(), stopping=%1%", stopping_ ? 1 : 0);
  // A second call changes nothing, so the first deadline stands. With the tick at 100, stop(5)
  // sets the deadline to 105.
  if (stopping_) return;
  stopping_ = true;
  new rsc_stop(object<rptSafeChannel>(this), get_tick_seconds() + static_cast<int64_t>(seconds));
}

bool rptSafeChannel::try_finish_stop(int64_t deadline_s) {
  global_guard guard;
  // Waits for the queues to empty, not for the peer's counts. With packets still queued and a
  // deadline of 105, tick 105 still waits and 106 finishes; with empty queues the first try
  // finishes.
  if (get_tick_seconds() <= deadline_s && has_queued()) return false;
  switch_state(stopped);
  wake_.post();
  // Cleared before the close, so that a broken coming up from this channel is ignored by
  // broken_from rather than taken for a loss.
  attempt_live_ = false;
  if (!channel_.empty()) {
    object<rptChannel> channel = std::exchange(channel_, object<rptChannel>());
    channel->close();
  }
  // Must come before sink_ is reset, or nobody would hear it. Dropping the factory and sink
  // handles then releases whatever they hold.
  channel_status("stopped");
  factory_.reset();
  sink_.reset();
  return true;
}

void rptSafeChannel::channel_status(const std::string& text) {
  global_guard guard;
  // A handle of its own keeps the sink alive through the call, even if the handler leads to sink_
  // being reset. Callers already hold the global lock, which nests.
  object<rptSafeChannelSink> sink = sink_;
  if (sink.empty()) {
    safe_log.log("channel_status [%1%], but no event sink to receive...", text);
    return;
  }
  safe_log.log("channel_status [%1%]", text);
  sink->status(text);
}

void rptSafeChannel::switch_state(int32_t state) {
  global_guard guard;
  // A finished stop is final.
  if (state_ == stopped) return;
  if (state != state_) safe_log.log("switching state: %1% -> %2%", state_, state);
  state_ = state;
}

void rptSafeChannel::remember_sent(int32_t channel, std::string packet) {
  global_guard guard;
  // Ids have to run in step with the peer's received_count_, which counts pieces and not whole
  // packets, and leaves out the control channel. A packet cut in three therefore takes three ids;
  // recording it once would make later counts drop the wrong entries.
  unacknowledged_.push_back(sent_packet{++sent_id_, channel, std::move(packet)});
}

void rptSafeChannel::writable() {
  object<rptSafeChannelSink> sink;
  {
    global_guard guard;
    // Set by send_queued_batch when the transport kept a backlog. The worker sends no queued
    // packets until this clears it, hence the wake-up.
    if (paused_) {
      paused_ = false;
      wake_.post();
    }
    sink = sink_;
  }
  if (!sink.empty()) sink->writable();
}

void rptSafeChannel::drop_acknowledged(uint64_t peer_count) {
  while (!unacknowledged_.empty() && unacknowledged_.front().id <= peer_count) unacknowledged_.pop_front();
}

void rptSafeChannel::resend_unacknowledged() {
  // A copy: the sends may deliver the peer's answer (and its count) at once.
  std::vector<sent_packet> entries(unacknowledged_.begin(), unacknowledged_.end());
  for (const sent_packet& entry : entries) {
    // Read again for every entry, since a send may end in broken(), which empties channel_.
    // Entries keep their ids and stay in the list until a count covers them.
    object<rptChannel> channel = channel_;
    if (channel.empty()) return;
    receive_log.log("resending unsent packet %1%", entry.id);
    channel->send(entry.channel, entry.packet);
  }
}

void rptSafeChannel::handle_control(std::string packet) {
  std::string command;
  packet_pop(packet, command);
  if (command == "rcount") {
    uint64_t count = 0;
    packet_pop(packet, count);
    log_count("received rcount %1%", count, count_received_logged_ms_);
    // The count is cumulative: with 5, 6 and 7 held, a count of 6 leaves 7, and a repeated or
    // lower one drops nothing.
    drop_acknowledged(count);
    return;
  }
  if (command != "init") return;
  // The client has sent its own init on attaching, so only the other side answers; otherwise the
  // two would answer each other without end. The answer goes out before anything is resent,
  // because a peer whose first packet arrives on another channel takes this side for an old one.
  if (!client_side_) {
    receive_log.log("client sent init, sending back init & rcount %1%", received_count_);
    object<rptChannel> channel = channel_;
    channel->send(control_channel_, make_init_packet(received_count_));
  } else {
    receive_log.log("desk sent init");
  }
  uint64_t count = 0;
  packet_pop(packet, count);
  receive_log.log("remote rcount %1%", count);
  // An init may end after the count. fragmenter_ then keeps the value it had.
  if (!packet.empty()) {
    bool fragmenter = false;
    packet_pop(packet, fragmenter);
    fragmenter_ = fragmenter;
    if (fragmenter) receive_log.log("using packet fragmenter");
  }
  // Dropping comes before resending, so the peer does not get packets twice. With 38 to 43 held
  // and a remote count of 40, 41 to 43 go again.
  drop_acknowledged(count);
  resend_unacknowledged();
}

void rptSafeChannel::deliver(int32_t channel, const std::string& packet) {
  if (!first_packet_seen_) {
    first_packet_seen_ = true;
    receive_log.log("first packet %1%:[%2%]", channel, body_text(packet, channel == initial_channel_));
  } else if (channel == initial_channel_) {
    receive_log.log("packet on init channel %1%:[%2%]", channel, body_text(packet, true));
  }
  object<rptSafeChannelSink> sink = sink_;
  sink->received(channel, packet);
}

void rptSafeChannel::received(int32_t channel, std::string&& data) {
  global_guard guard;
  object<rptSafeChannel> self(this);
  // The new channel can deliver before the factory has returned it. Such packets wait here, and
  // attach_fresh_channel feeds them back in order.
  if (creating_ && channel_.empty()) {
    early_packets_.emplace_back(channel, std::move(data));
    return;
  }
  if (awaiting_init_) {
    // The first packet on a new channel settles the kind of peer: one that does not open on the
    // control channel is old and gets no resends, so the held packets are dropped. The wake-up is
    // needed because the worker sends nothing while awaiting_init_ is set.
    old_peer_ = channel != control_channel_;
    wake_.post();
    receive_log.log("connection initialized: old=%1%", old_peer_ ? 1 : 0);
    if (old_peer_) unacknowledged_.clear();
    awaiting_init_ = false;
  }
  if (channel_.empty() || sink_.empty()) return;
  if (channel == control_channel_) {
    handle_control(std::move(data));
    return;
  }
  // Counted before delivery and before joining, once for each piece, to match the ids the sender
  // gave out. Control packets have returned above.
  ++received_count_;
  if (!fragments(channel)) {
    deliver(channel, data);
    return;
  }
  // The marker comes off the piece's end in place.
  std::string inner;
  int32_t marker = whole;
  packet_pop(data, inner);
  packet_pop(inner, marker);
  if (marker != piece_follows && marker != last_piece) {
    deliver(channel, data);
    return;
  }
  append_piece(channel, std::move(data));
  if (marker == last_piece) {
    // The packet leaves the table, and its bytes leave the total, before the sink is called, so
    // the accounting already holds if the handler throws. Its size is the sum of the pieces added
    // for it.
    std::string whole_packet = std::move(reassembly_[channel]);
    reassembly_.erase(channel);
    reassembly_bytes_ -= whole_packet.size();
    deliver(channel, whole_packet);
  }
}

void rptSafeChannel::read_done() {
  global_guard guard;
  object<rptSafeChannel> self(this);
  send_count_if_due();
}

void rptSafeChannel::send_count_if_due() {
  // Compares whole intervals, so a count goes out when a multiple has been crossed. Were the
  // interval 10, going from 18 to 23 would send one and going on to 29 would not.
  if (received_count_ / rcount_interval == count_sent_ / rcount_interval) return;
  object<rptChannel> current = channel_;
  // Returns without touching count_sent_, so the count stays due and goes out once a new channel
  // is attached.
  if (current.empty()) return;
  count_sent_ = received_count_;
  log_count("sending rcount %1%", received_count_, count_sent_logged_ms_);
  current->send(control_channel_, make_count_packet(received_count_));
}

void rptSafeChannel::log_count(const char* pattern, uint64_t count, uint64_t& last_tick_ms) {
  const uint64_t now = static_cast<uint64_t>(get_tick_count64());
  if (last_tick_ms != 0 && now - last_tick_ms < count_log_interval_ms) return;
  // Zero means that nothing has been logged yet, so a tick of 0 is stored as 1.
  last_tick_ms = now == 0 ? 1 : now;
  receive_log.log(pattern, count);
}

void rptSafeChannel::append_piece(int32_t channel, std::string&& piece) {
  // Both limits are checked before anything is stored, so a refused piece leaves the table as it
  // was. Half-joined packets survive a change of channel, because the peer resends only the pieces
  // that were not counted.
  const bool opens = reassembly_.count(channel) == 0;
  if (opens && reassembly_.size() >= max_reassembly_channels) {
    receive_log.log("pieces open on more than %1% channels, closing", max_reassembly_channels);
    throw protocol_error();
  }
  if (reassembly_bytes_ + piece.size() > max_reassembly_bytes) {
    receive_log.log("more than %1% bytes of pieces held, closing", max_reassembly_bytes);
    throw protocol_error();
  }
  reassembly_bytes_ += piece.size();
  if (opens) {
    reassembly_[channel] = std::move(piece);
  } else {
    reassembly_[channel] += piece;
  }
}

void rptSafeChannel::received(const std::string& data) {
  global_guard guard;
  if (awaiting_init_) wake_.post();
  awaiting_init_ = false;
  // Bytes without frames mean that the peer does not speak this protocol: there will be no init
  // and no counts, so the packets held, queued or set aside for the opening are dropped.
  old_peer_ = true;
  unacknowledged_.clear();
  {
    std::lock_guard hold(queue_mutex_);
    queues_.clear();
  }
  initial_packet_.clear();
  object<rptSafeChannelSink> sink = sink_;
  if (!sink.empty()) sink->raw_received(data);
}

void rptSafeChannel::broken_from(uint64_t attempt) {
  global_guard guard;
  if (!attempt_live_ || attempt != attempt_) {
    safe_log.log("broken() from the replaced channel of attempt %1%, ignored", attempt);
    return;
  }
  broken();
}

void rptSafeChannel::broken() {
  global_guard guard;
  safe_log.log("broken()");
  attempt_live_ = false;
  // Left for the worker, which turns it into a failed step; the reporting thread changes no state_
  // itself. The channel is released without a close, as the report comes from its own end.
  messages_.push_back("broken");
  wake_.post();
  if (!channel_.empty()) {
    safe_log.log("destroying broken transport %1%", address_text(channel_.get()));
    channel_.reset();
  }
}

// ---- the worker

void rptSafeChannel::attach_fresh_channel() {
  uint64_t attempt = 0;
  try {
    object<rptChannelFactory> factory;
    {
      global_guard guard;
      worker_log.log("getting fresh channel");
      factory = factory_;
      // Set under the lock before the factory runs, so that early packets are kept and an early
      // broken carries a number broken_from accepts. The factory itself is called without the
      // lock, since connecting may block.
      creating_ = true;
      early_packets_.clear();
      attempt = ++attempt_;
      attempt_live_ = true;
    }
    if (factory.empty()) throw exception("vora::sc_thread::run", 20005, nullptr, __FILE__, __LINE__, "vora::sc_thread::run");
    object<rptChannel> fresh =
        factory->create(object<rptChannelSink>(new channel_link(object<rptSafeChannel>(this), attempt)));
    global_guard guard;
    creating_ = false;
    std::vector<std::pair<int32_t, std::string>> early = std::exchange(early_packets_, {});
    if (state_ == stopped) {
      // The stop finished while the factory worked: this channel is not ours.
      attempt_live_ = false;
      fresh->close();
      return;
    }
    // If the channel broke while the factory worked, "broken" is already in messages_: the next
    // step goes idle on it and a later one closes this channel.
    channel_ = fresh;
    paused_ = false;
    worker_log.log("new transport %1%", address_text(fresh.get()));
    switch_state(attached);
    // Must be set before the early packets are replayed, as the first of them decides what kind of
    // peer this is.
    awaiting_init_ = true;
    if (client_side_) {
      worker_log.log("sending init & rcount %1% to desk", received_count_);
      fresh->send(control_channel_, make_init_packet(received_count_));
    }
    channel_status("connected");
    // Replayed after the client's init has gone out, so that whatever they trigger, such as
    // resends, follows it on the wire.
    for (auto& [number, packet] : early) received(number, std::move(packet));
    send_count_if_due();
  } catch (const cancel_connect&) {
    global_guard guard;
    attempt_live_ = false;
    creating_ = false;
    early_packets_.clear();
    switch_state(idle);
    channel_status("connect_cancelled");
  } catch (...) {
    global_guard guard;
    attempt_live_ = false;
    creating_ = false;
    early_packets_.clear();
    // Back to idle, with no retry from here: the next attempt takes another reconnect().
    switch_state(idle);
    channel_status("connect_failed");
  }
}

int32_t rptSafeChannel::choose_channel(int32_t& cursor) {
  // Needs queue_mutex_ held and at least one queue. Channels with a priority come first, lowest
  // number first; the others share by the cursor below.
  for (const auto& [priority, channels] : priorities_) {
    for (int32_t channel : channels) {
      if (queues_.count(channel) != 0) return channel;
    }
  }
  // The cursor moves on by one number, not to the channel it found. With 3 and 7 queued and the
  // cursor at 4, channel 7 is picked for 4, 5, 6 and 7; 8 finds nothing, so 3 goes and the cursor
  // is 4 again.
  const int32_t from = cursor++;
  auto found = queues_.lower_bound(from);
  if (found != queues_.end()) return found->first;
  const int32_t lowest = queues_.begin()->first;
  cursor = lowest + 1;
  return lowest;
}

std::string rptSafeChannel::take_piece(int32_t number) {
  std::deque<queued_packet>& queue = queues_[number];
  queued_packet& head = queue.front();
  // Decided when the packet is first taken and kept from then on, so a packet already being cut
  // goes on in pieces up to its last marker.
  if (!head.in_pieces && fragments(number)) head.in_pieces = true;
  std::string piece;
  bool done = true;
  if (!head.in_pieces) {
    piece = std::move(head.bytes);
  } else {
    const size_t size = head.bytes.size();
    const size_t length = std::min(piece_size, size - head.offset);
    // A packet of two and a half piece sizes gives piece_follows twice and then last_piece for the
    // half; one of exactly two sizes ends with last_piece on the second. An empty packet goes as
    // whole.
    const int32_t marker = size <= piece_size ? whole : head.offset + length >= size ? last_piece : piece_follows;
    // A packet that goes whole is its own piece: taken, not copied.
    if (marker == whole) {
      piece = std::move(head.bytes);
    } else {
      piece.reserve(length + marker_room);
      piece.append(head.bytes, head.offset, length);
    }
    push_marker(piece, marker);
    head.offset += length;
    done = head.offset >= size;
  }
  if (done) {
    queue.pop_front();
    // No empty queue stays in the map: send() and has_queued() take an empty map to mean that
    // nothing waits, and head.front() above relies on it too.
    if (queue.empty()) queues_.erase(number);
  }
  return piece;
}

void rptSafeChannel::send_queued_batch(int32_t& cursor) {
  object<rptChannel> channel = channel_.checked_copy();
  // One buffer of frames for the whole batch, each piece picked as a single
  // step would pick it, so the order on the wire is the one-at-a-time order.
  std::string wire = std::move(batch_wire_);
  wire.clear();
  wire.reserve(batch_size + 2 * piece_size);
  std::vector<std::pair<int32_t, std::string>> pieces = std::move(batch_pieces_);
  pieces.clear();
  bool more;
  {
    std::lock_guard hold(queue_mutex_);
    // The size is tested before each piece, so the last one may carry the batch past batch_size;
    // the reserve above leaves room for that.
    while (!queues_.empty() && wire.size() < batch_size) {
      const int32_t number = choose_channel(cursor);
      std::string piece = take_piece(number);
      rptChannel::append_frame(wire, number, piece);
      pieces.emplace_back(number, std::move(piece));
    }
    more = !queues_.empty();
  }
  // Entered before the send: should it fail, a reconnect resends them.
  for (auto& [number, piece] : pieces) {
    if (number == initial_channel_) worker_log.log("sending packet on init channel: %1%:[%2%]", number, body_text(piece, true));
    // An old peer sends no counts, so entries kept for it would pile up. The order here is the
    // order on the wire, which keeps ids and counts in step.
    if (!old_peer_) remember_sent(number, std::move(piece));
  }
  pieces.clear();
  batch_pieces_ = std::move(pieces);
  channel->send_raw(wire);
  // A batch of one huge packet (a peer that does not join pieces) does not
  // stay in memory.
  if (wire.capacity() <= 2 * (batch_size + 2 * piece_size)) batch_wire_ = std::move(wire);
  if (channel->backlog() > 0) {
    // No wake-up in this case: writable() gives it when the transport has drained.
    paused_ = true;
  } else if (more) {
    // One batch per step, so that a stop, a broken or a reconnect is noticed between batches.
    wake_.post();
  }
}

bool rptSafeChannel::worker_step(int32_t& cursor) {
  wake_.wait();
  bool need_channel = false;
  {
    global_guard guard;
    if (state_ == stopped) {
      worker_log.log("channel stopped, exiting...");
      return false;
    }
    for (;;) {
      if (messages_.empty()) {
        // A channel held in either of these states is left over from a failure or is to be
        // replaced.
        if (!channel_.empty() && (state_ == idle || state_ == needs_channel)) {
          object<rptChannel> channel = std::exchange(channel_, object<rptChannel>());
          worker_log.log("stopping current transport %1%", address_text(channel.get()));
          attempt_live_ = false;
          channel->close();
          {
            // Other threads need the global lock during the pause, so state_ may differ
            // afterwards; fail_step reads it anew.
            global_unlocked waiting;
            Sleep(2000);
          }
          throw exception("vora::sc_thread::run", 20005, nullptr, __FILE__, __LINE__, "vora::sc_thread::run");
        }
        break;
      }
      std::string message = messages_.front();
      messages_.pop_front();
      worker_log.log("message [%1%]", message);
      if (message == "broken") throw exception("vora::sc_thread::run", 20005, nullptr, __FILE__, __LINE__, "vora::sc_thread::run");
    }
    if (state_ == idle) return true;
    // Decided with the messages: a broken that lands after them waits for
    // the next step instead of making this one attach a fresh channel unasked.
    need_channel = channel_.empty();
  }
  // Called after the guarded block has ended, because it connects without the lock. The state is
  // checked again below, as the attempt may have failed or a stop may have finished meanwhile.
  if (need_channel) attach_fresh_channel();
  global_guard guard;
  if (state_ != attached || awaiting_init_) return true;
  if (!initial_packet_.empty()) {
    worker_log.log("sending initial packet, %1%:[%2%]", initial_channel_, body_text(initial_packet_, true));
    object<rptChannel> channel = channel_.checked_copy();
    channel->send(initial_channel_, initial_packet_);
    remember_sent(initial_channel_, initial_packet_);
    // Cleared last: if the send throws, the packet is still there for the next channel. Once sent,
    // it is resent like any other entry.
    initial_packet_.clear();
  }
  if (!paused_ && has_queued()) send_queued_batch(cursor);
  return true;
}

void rptSafeChannel::fail_step() {
  global_guard guard;
  // Read before the switch to idle. A further failure in idle, such as the one that follows
  // closing a leftover channel, is then not reported a second time.
  const bool report = state_ == attached || state_ == needs_channel;
  worker_log.log("exception occured: state=%1%, broken=%2%", state_, report ? 1 : 0);
  switch_state(idle);
  // The next step has to run even if nobody calls, to close a channel that is still held.
  wake_.post();
  if (report) channel_status("broken");
}

sc_thread::sc_thread(object<rptSafeChannel> channel) : thread(true, std::string()), channel_(std::move(channel)) {
  detach();
}

void sc_thread::run() {
  for (;;) {
    // A failed step does not end the thread; only a false return, given once the state is stopped,
    // does. fail_step has its own guard because the sink's status handler may throw.
    try {
      if (!channel_->worker_step(cursor_)) break;
    } catch (...) {
      try {
        channel_->fail_step();
      } catch (...) {
      }
    }
  }
  channel_.reset();
}

rsc_stop::rsc_stop(object<rptSafeChannel> channel, int64_t deadline_s)
    : thread(true, std::string()), channel_(std::move(channel)), deadline_s_(deadline_s) {
  detach();
}

void rsc_stop::run() {
  // Each try takes the global lock for itself and the sleep is outside it, so the worker can empty
  // the queues in between. An exception ends the polling.
  try {
    while (!channel_->try_finish_stop(deadline_s_)) Sleep(100);
  } catch (const exception& error) {
    safe_log.log("stop failed: %1%", error.description());
  } catch (...) {
    safe_log.log("stop failed");
  }
  channel_.reset();
}

}  // namespace vora
