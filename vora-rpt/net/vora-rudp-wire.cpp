#include "vora-rpt/net/vora-rudp-wire.h"

#include <cstdint>
#include <iterator>

#include "vora-rpt/core/vora-packetize.h"

namespace vora::rudp_wire {

namespace {

constexpr int32_t kind_rudp = 0;
// Largest encoding of a signed 64-bit value and of an unsigned 32-bit count.
constexpr size_t max_int64_size = 9;
constexpr size_t max_count_size = 5;

void push_ranges(std::string& packet, const std::vector<range>& ranges) {
  for (auto run = ranges.rbegin(); run != ranges.rend(); ++run) packet_push(packet, run->first, run->second);
  packet_push(packet, static_cast<uint32_t>(ranges.size()));
}

std::vector<range> pop_ranges(std::string& packet) {
  uint32_t count = 0;
  packet_pop(packet, count);
  // Each range takes at least two bytes; a larger count cannot be real.
  if (count > packet.size() / 2) {
    VORA_THROW_NAMED(packet_parse_e, "vora::rudp_wire::pop_ranges");
  }
  std::vector<range> ranges;
  ranges.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    range run;
    packet_pop(packet, run.second, run.first);
    // An inverted range names nothing; overlapping ones are read as they are
    // (the engine acts on each number once per datagram).
    if (run.first > run.second) VORA_THROW_NAMED(packet_parse_e, "vora::rudp_wire::pop_ranges");
    ranges.push_back(run);
  }
  return ranges;
}

std::string control(int64_t id, int32_t flags) {
  std::string packet;
  packet_push(packet, id, flags, kind_rudp);
  return packet;
}

std::string control_with_address(int64_t id, int32_t flags, const iaddr& address) {
  std::string packet;
  packet_push(packet, address, id, flags, kind_rudp);
  return packet;
}

}  // namespace

namespace {

// The run ending at `last` overlaps or touches a run starting at `first`
// (written so that no sum can overflow).
bool reaches(int64_t last, int64_t first) { return first <= last || (last < INT64_MAX && first == last + 1); }

}  // namespace

void range_set::add(int64_t first, int64_t last) {
  // Joins every run that overlaps or touches [first, last].
  auto next = runs_.upper_bound(first);
  if (next != runs_.begin()) {
    auto previous = std::prev(next);
    if (reaches(previous->second, first)) {
      first = previous->first;
      if (previous->second > last) last = previous->second;
      next = runs_.erase(previous);
    }
  }
  while (next != runs_.end() && reaches(last, next->first)) {
    if (next->second > last) last = next->second;
    next = runs_.erase(next);
  }
  runs_.emplace(first, last);
}

void range_set::remove(range numbers) {
  const auto [first, last] = numbers;
  auto run = runs_.upper_bound(first);
  if (run != runs_.begin()) --run;
  while (run != runs_.end() && run->first <= last) {
    const int64_t run_first = run->first;
    const int64_t run_last = run->second;
    if (run_last < first) {
      ++run;
      continue;
    }
    run = runs_.erase(run);
    if (run_first < first) runs_.emplace(run_first, first - 1);
    if (run_last > last) runs_.emplace(last + 1, run_last);
  }
}

bool range_set::contains(int64_t number) const {
  auto run = runs_.upper_bound(number);
  if (run == runs_.begin()) return false;
  return std::prev(run)->second >= number;
}

std::vector<range> range_set::runs() const { return {runs_.begin(), runs_.end()}; }

std::vector<range> range_set::take_all() {
  std::vector<range> all = runs();
  runs_.clear();
  return all;
}

std::vector<range> range_set::first_runs(size_t count) const {
  std::vector<range> first;
  for (auto run = runs_.begin(); run != runs_.end() && first.size() < count; ++run) first.emplace_back(*run);
  return first;
}

std::vector<range> range_set::take_first(size_t count) {
  std::vector<range> taken = first_runs(count);
  for (const range& run : taken) runs_.erase(run.first);
  return taken;
}

std::string syn(int64_t id, const iaddr& target) { return control_with_address(id, flag_syn, target); }
std::string syn_ack(int64_t id, const iaddr& seen_from) {
  return control_with_address(id, flags_syn_ack, seen_from);
}
std::string syn_rst(int64_t id) { return control(id, flags_syn_rst); }
std::string rst(int64_t id) { return control(id, flag_rst); }

void append_data_trailer(std::string& payload, int64_t id, int64_t seq, const std::vector<range>& acks,
                         const std::vector<range>& nacks) {
  push_ranges(payload, nacks);
  push_ranges(payload, acks);
  packet_push(payload, seq, id, flags_data, kind_rudp);
}

size_t max_trailer_size(size_t ack_ranges, size_t nack_ranges) {
  // Two counts, two numbers per range, seq and id, flags and kind (ints).
  return 2 * max_count_size + 2 * max_int64_size * (ack_ranges + nack_ranges) + 2 * max_int64_size + 2 * max_count_size;
}

std::optional<header> pop_header(std::string& datagram) {
  int32_t kind = 0;
  packet_pop(datagram, kind);
  if (kind != kind_rudp) return std::nullopt;
  header fields;
  packet_pop(datagram, fields.flags, fields.id);
  return fields;
}

iaddr pop_address(std::string& datagram) {
  iaddr address;
  packet_pop(datagram, address);
  return address;
}

data_fields pop_data_fields(std::string& datagram) {
  data_fields fields;
  packet_pop(datagram, fields.seq);
  fields.acks = pop_ranges(datagram);
  fields.nacks = pop_ranges(datagram);
  return fields;
}

}  // namespace vora::rudp_wire
