// The session channel as the application sees it: numbered channels whose
// packets survive a break of the connection underneath. A factory supplies
// each new rptChannel; after a reconnect the sides exchange their received
// counts and everything unconfirmed is sent again, in order. One worker
// thread sends; long packets travel in pieces of at most 1024 bytes. The
// worker takes a batch of pieces per step and hands it down as one send,
// and it waits while the transport below still holds a backlog.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"

namespace vora {

class rptSafeChannelSink {
 public:
  virtual ~rptSafeChannelSink();
  virtual void raw_received(const std::string& data) = 0;
  virtual void received(int32_t channel, const std::string& data) = 0;
  virtual void status(const std::string& text) = 0;
  virtual void writable() = 0;
};

// Connecting was abandoned (the relay pointed elsewhere).
class cancel_connect {};

class rptChannelFactory {
 public:
  virtual ~rptChannelFactory();
  // A connected channel whose sink is the given one.
  virtual object<rptChannel> create(object<rptChannelSink> sink) = 0;
};

class rptSafeChannel : public rptChannelSink {
 public:
  static constexpr size_t piece_size = 1024;
  // The most a piece's marker adds to it.
  static constexpr size_t marker_room = 8;
  // Wire bytes one worker step builds at most before it sends them.
  static constexpr size_t batch_size = 256 * 1024;
  static constexpr uint64_t rcount_interval = 50;
  // The count's log lines are written at most this often.
  static constexpr uint64_t count_log_interval_ms = 1000;
  // Pieces held until their packet is whole: bytes in all, and channels with
  // a packet open. Beyond either the peer is not playing fair: protocol error.
  static constexpr size_t max_reassembly_bytes = max_channel_frame;
  static constexpr size_t max_reassembly_channels = 256;
  enum state_t : int32_t { stopped = -1, idle = 0, attached = 1, needs_channel = 2 };
  enum marker_t : int32_t { whole = 0, piece_follows = 1, last_piece = 2 };

  rptSafeChannel(int32_t control_channel, object<rptSafeChannelSink> sink);
  ~rptSafeChannel() override;

  // From the channel below.
  void received(const std::string& data) override;  // raw mode
  void broken() override;
  void writable() override;
  void received(int32_t channel, std::string&& data) override;
  // Sends the count when it passed a multiple of rcount_interval since the
  // last one: one count per read below, however many pieces it brought.
  void read_done() override;

  void set_channel_priority(int32_t priority, int32_t channel);
  void start(object<rptChannelFactory> factory, bool client_side, int32_t initial_channel,
             const std::string& initial_packet);
  // Queues the packet for the worker; never takes the global lock.
  void send(int32_t channel, const std::string& packet);
  void send(int32_t channel, std::string&& packet);
  void reconnect();
  void stop(uint64_t seconds);
  // True once the stop is done (queues drained or the deadline passed).
  bool try_finish_stop(int64_t deadline_s);

  int32_t state() const;
  uint64_t received_count() const;
  size_t unacknowledged_count() const;

  static std::string make_init_packet(uint64_t received_count);
  static std::string make_count_packet(uint64_t received_count);
  // A piece as it travels: the bytes and a pushed string holding the marker.
  static std::string marked_piece(const std::string& bytes, int32_t marker);

 private:
  friend class sc_thread;
  class channel_link;

  struct queued_packet {
    std::string bytes;
    // Set when the worker first took it for a fragmenting channel: from then
    // on it leaves as marked pieces, the next one starting at offset.
    bool in_pieces = false;
    size_t offset = 0;
  };
  struct sent_packet {
    uint64_t id;
    int32_t channel;
    std::string packet;
  };

  // broken from the link of that attempt: acted on only while it is the
  // current channel's.
  void broken_from(uint64_t attempt);
  void append_piece(int32_t channel, std::string&& piece);
  void send_count_if_due();
  void channel_status(const std::string& text);
  void switch_state(int32_t state);
  void remember_sent(int32_t channel, std::string packet);
  void drop_acknowledged(uint64_t peer_count);
  void resend_unacknowledged();
  void deliver(int32_t channel, const std::string& packet);
  // A count line of the log, unless one went out less than
  // count_log_interval_ms before (tick of that one in last_tick_ms).
  void log_count(const char* pattern, uint64_t count, uint64_t& last_tick_ms);
  void handle_control(std::string packet);
  bool fragments(int32_t channel) const;

  // The worker's pieces; each runs under the global lock unless noted.
  bool worker_step(int32_t& cursor);
  void attach_fresh_channel();  // takes and releases the lock itself
  int32_t choose_channel(int32_t& cursor);
  // Under the queue lock: the next piece of the chosen channel as it goes
  // into a frame (marked when the channel fragments), off its queue.
  std::string take_piece(int32_t number);
  void send_queued_batch(int32_t& cursor);
  bool has_queued() const;
  void fail_step();

  object<rptSafeChannelSink> sink_;
  int32_t state_ = needs_channel;
  uint64_t received_count_ = 0;
  // The received count the last count packet carried.
  uint64_t count_sent_ = 0;
  uint64_t count_sent_logged_ms_ = 0;
  uint64_t count_received_logged_ms_ = 0;
  int32_t control_channel_;
  uint64_t sent_id_ = 0;
  object<rptChannelFactory> factory_;
  object<rptChannel> channel_;
  // The attempt whose channel is being made or attached (live), numbered
  // from 1; the channels of earlier attempts are gone or going.
  uint64_t attempt_ = 0;
  bool attempt_live_ = false;
  bool first_packet_seen_ = false;
  // Packets of a fresh channel that came while the factory was still
  // building it (the relay hands over what the peer sent before us at once).
  bool creating_ = false;
  std::vector<std::pair<int32_t, std::string>> early_packets_;
  std::deque<std::string> messages_;
  bool awaiting_init_ = false;
  bool client_side_ = false;
  bool old_peer_ = false;
  bool stopping_ = false;
  bool fragmenter_ = false;
  std::map<int32_t, std::string> reassembly_;
  size_t reassembly_bytes_ = 0;
  semaphore wake_{0x7fffffff, 1};
  // Set when the worker left a backlog below; writable clears it and wakes
  // the worker.
  bool paused_ = false;
  // Guards queues_ only (a leaf lock, never held around a call out): senders
  // queue under it without the global lock.
  mutable std::mutex queue_mutex_;
  std::map<int32_t, std::deque<queued_packet>> queues_;
  std::map<int32_t, std::set<int32_t>> priorities_;
  // Oldest first; counts drop from the front. A deque, not a list: no node
  // to allocate and free for every 1 KiB piece.
  std::deque<sent_packet> unacknowledged_;
  int32_t initial_channel_ = 0;
  std::string initial_packet_;
  // The worker's batch buffers, kept from one batch to the next so a batch
  // does not allocate them again.
  std::string batch_wire_;
  std::vector<std::pair<int32_t, std::string>> batch_pieces_;
};

// The one worker of a reliable channel.
class sc_thread : public thread {
 public:
  explicit sc_thread(object<rptSafeChannel> channel);

 protected:
  void run() override;

 private:
  object<rptSafeChannel> channel_;
  int32_t cursor_ = 0;
};

// Finishes a stop: checks every 100 ms until the queues are empty or the
// deadline has passed.
class rsc_stop : public thread {
 public:
  rsc_stop(object<rptSafeChannel> channel, int64_t deadline_s);

 protected:
  void run() override;

 private:
  object<rptSafeChannel> channel_;
  int64_t deadline_s_;
};

}  // namespace vora
