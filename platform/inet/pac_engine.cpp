/*
 * Runs PAC scripts in Duktape under a memory and a time bound. load builds a pac_heap, stores its
 * address in the global stash, installs the PAC library, evaluates the script and hands the heap
 * to a pac_engine; find_proxy then calls FindProxyForURL in that heap. Lookups go from the library
 * to the natives, which find the pac_heap again through the stash and call the helpers. The
 * allocator callbacks and the time check read the same pac_heap. An engine has no lock of its own,
 * so callers must not use it from two threads at once.
 */
#include "platform/inet/pac_engine.h"

#include "duktape.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orx::platform::inet {

// Everything one Duktape heap needs: its bounds and what the script may call.
struct pac_heap {
  pac_limits limits;
  pac_helpers helpers;
  size_t used_bytes = 0;
  // The maximum stands for "no deadline": time_is_up stays false until a call_clock sets a real
  // one.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  duk_context* context = nullptr;

  bool time_is_up() const { return std::chrono::steady_clock::now() >= deadline; }

  // The body runs before the members are destroyed, so heap_free can still update used_bytes while
  // Duktape gives its blocks back. The context is null when heap creation failed.
  ~pac_heap() {
    if (context) duk_destroy_heap(context);
  }
};

}  // namespace orx::platform::inet

using orx::platform::inet::pac_heap;

// The udata must be the pac_heap that was given to duk_create_heap. A null one counts as not timed
// out. C linkage makes the function callable from C code by its plain name.
extern "C" int orx_pac_time_is_up(void* udata) {
  return udata && static_cast<const pac_heap*>(udata)->time_is_up() ? 1 : 0;
}

namespace orx::platform::inet {
namespace {

std::mutex limits_mutex;
pac_limits configured_limits;

// Each block carries its size in front, so the heap's total is known when
// Duktape frees or grows a block without saying how big it was.
struct alignas(std::max_align_t) block_header {
  // The bytes asked for, without the header. The struct's alignment makes the address just behind
  // it fit for an object of any ordinary type, as malloc's own result would be.
  size_t size;
};

// Room for `size` more bytes. Past a call's deadline nothing grows any more,
// so a built-in that allocates (a long join) gives up at once.
bool has_room(const pac_heap& heap, size_t size) {
  if (heap.time_is_up()) return false;
  // Clamping the used count keeps the unsigned subtraction from wrapping. With a limit of 100 and
  // 70 in use, 30 is granted and 31 refused. The headers are not counted.
  return size <= heap.limits.heap_bytes - std::min(heap.used_bytes, heap.limits.heap_bytes);
}

void* heap_alloc(void* udata, duk_size_t size) {
  auto* heap = static_cast<pac_heap*>(udata);
  // Duktape takes null as "out of memory": it collects garbage, tries again and in the end raises
  // an error that a protected call catches.
  if (!has_room(*heap, size)) return nullptr;
  auto* header = static_cast<block_header*>(std::malloc(sizeof(block_header) + size));
  if (!header) return nullptr;
  header->size = size;
  heap->used_bytes += size;
  return header + 1;
}

void heap_free(void* udata, void* block) {
  if (!block) return;
  auto* heap = static_cast<pac_heap*>(udata);
  auto* header = static_cast<block_header*>(block) - 1;
  heap->used_bytes -= header->size;
  std::free(header);
}

void* heap_realloc(void* udata, void* block, duk_size_t size) {
  if (!block) return heap_alloc(udata, size);
  // A size of 0 frees the block, as Duktape expects of its realloc callback.
  if (size == 0) {
    heap_free(udata, block);
    return nullptr;
  }
  auto* heap = static_cast<pac_heap*>(udata);
  auto* header = static_cast<block_header*>(block) - 1;
  size_t old_size = header->size;
  // Only growth needs room, and only for the difference: going from 40 to 100 asks for 60.
  // Shrinking is let through even past the deadline.
  if (size > old_size && !has_room(*heap, size - old_size)) return nullptr;
  auto* grown = static_cast<block_header*>(std::realloc(header, sizeof(block_header) + size));
  // A failed realloc leaves the old block valid, so its header and the total must stay as they
  // are.
  if (!grown) return nullptr;
  grown->size = size;
  heap->used_bytes = heap->used_bytes - old_size + size;
  return grown + 1;
}

// Only reached for an error outside every protected call, which this file
// never makes; there is no way back into the caller from here.
void heap_fatal(void*, const char* message) {
  std::fprintf(stderr, "PAC engine: fatal error: %s\n", message ? message : "");
  std::abort();
}

pac_heap& heap_of(duk_context* context) {
  // load stores the pointer before any script code runs, so the natives can rely on finding it.
  // The stash is out of reach for scripts. Popping both values leaves the native's arguments at
  // their old indexes.
  duk_push_global_stash(context);
  duk_get_prop_string(context, -1, "orx_heap");
  auto* heap = static_cast<pac_heap*>(duk_get_pointer(context, -1));
  duk_pop_2(context);
  return *heap;
}

std::string string_argument(duk_context* context, duk_idx_t index) {
  duk_size_t length = 0;
  // The safe form does not throw when a value's own toString does; it yields the error's text
  // instead. Taking the length along keeps zeros inside the string.
  const char* text = duk_safe_to_lstring(context, index, &length);
  return std::string(text, length);
}

// Once a call's time is used up a lookup is not even started: the engine
// cannot interrupt a blocking resolver, so the bound would not hold.
duk_ret_t native_is_resolvable(duk_context* context) {
  pac_heap& heap = heap_of(context);
  std::string host = string_argument(context, 0);
  bool answer = !heap.time_is_up() && heap.helpers.is_resolvable && heap.helpers.is_resolvable(host);
  duk_push_boolean(context, answer);
  return 1;
}

duk_ret_t native_resolve(duk_context* context) {
  pac_heap& heap = heap_of(context);
  std::string host = string_argument(context, 0);
  std::optional<std::string> address;
  // A missing helper, a failed lookup and an expired deadline all end as null, which dnsResolve
  // passes on to the script and isInNet turns into false.
  if (!heap.time_is_up() && heap.helpers.resolve) address = heap.helpers.resolve(host);
  if (address)
    duk_push_lstring(context, address->data(), address->size());
  else
    duk_push_null(context);
  return 1;
}

duk_ret_t native_my_ip_address(duk_context* context) {
  pac_heap& heap = heap_of(context);
  std::optional<std::string> address;
  if (!heap.time_is_up() && heap.helpers.my_ip_address) address = heap.helpers.my_ip_address();
  if (address)
    duk_push_lstring(context, address->data(), address->size());
  else
    duk_push_null(context);
  return 1;
}

duk_ret_t native_is_in_net(duk_context* context) {
  pac_heap& heap = heap_of(context);
  std::string address = string_argument(context, 0);
  std::string network = string_argument(context, 1);
  std::string mask = string_argument(context, 2);
  // The library has resolved a host name before it calls this, so the helper is handed an address
  // rather than a name.
  duk_push_boolean(context, heap.helpers.is_in_net && heap.helpers.is_in_net(address, network, mask));
  return 1;
}

// The standard PAC functions. The four that touch names or addresses go
// through the natives above; the rest is plain text and date arithmetic.
constexpr const char pac_library[] = R"js((function (native) {
  var global = this;
  var days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
  var months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

  function isDottedAddress(text) {
    var parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
    if (!parts) return false;
    for (var i = 1; i <= 4; i++) if (Number(parts[i]) > 255) return false;
    return true;
  }

  // Splits off a trailing "GMT" argument.
  function clockArguments(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && list[list.length - 1] === 'GMT';
    if (gmt) list.pop();
    return { list: list, now: new Date(), gmt: gmt };
  }

  function inRange(value, low, high) {
    return low <= high ? value >= low && value <= high : value >= low || value <= high;
  }

  global.isPlainHostName = function (host) {
    return String(host).indexOf('.') < 0;
  };
  global.dnsDomainIs = function (host, domain) {
    host = String(host); domain = String(domain);
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
  };
  global.localHostOrDomainIs = function (host, hostdom) {
    host = String(host); hostdom = String(hostdom);
    return host === hostdom || hostdom.lastIndexOf(host + '.', 0) === 0;
  };
  global.dnsDomainLevels = function (host) {
    return String(host).split('.').length - 1;
  };
  // Scripts test long pattern lists on every call, so each pattern is
  // compiled once (the cache is emptied when it grows large).
  var compiled = {}, compiledCount = 0;
  global.shExpMatch = function (text, pattern) {
    pattern = String(pattern);
    var key = ' ' + pattern;
    var expression = compiled[key];
    if (expression === undefined) {
      if (compiledCount >= 4096) { compiled = {}; compiledCount = 0; }
      var source = pattern.replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
      expression = compiled[key] = new RegExp('^' + source + '$');
      compiledCount++;
    }
    return expression.test(String(text));
  };
  global.isResolvable = function (host) {
    return native.isResolvable(String(host));
  };
  global.dnsResolve = function (host) {
    return native.resolve(String(host));
  };
  global.myIpAddress = function () {
    var address = native.myIpAddress();
    return address === null ? '127.0.0.1' : address;
  };
  global.isInNet = function (host, pattern, mask) {
    var address = String(host);
    if (!isDottedAddress(address)) {
      address = native.resolve(address);
      if (address === null) return false;
    }
    return native.isInNet(address, String(pattern), String(mask));
  };
  global.weekdayRange = function () {
    var a = clockArguments(arguments);
    var first = days.indexOf(a.list[0]);
    var last = a.list.length > 1 ? days.indexOf(a.list[1]) : first;
    if (first < 0 || last < 0) return false;
    return inRange(a.gmt ? a.now.getUTCDay() : a.now.getDay(), first, last);
  };
  global.timeRange = function () {
    var a = clockArguments(arguments);
    var n = a.list.map(Number);
    var now = a.gmt ? [a.now.getUTCHours(), a.now.getUTCMinutes(), a.now.getUTCSeconds()]
                    : [a.now.getHours(), a.now.getMinutes(), a.now.getSeconds()];
    var seconds = now[0] * 3600 + now[1] * 60 + now[2];
    if (n.length === 1) return now[0] === n[0];
    if (n.length === 2) return inRange(now[0], n[0], n[1]);
    if (n.length === 4) return inRange(seconds, n[0] * 3600 + n[1] * 60, n[2] * 3600 + n[3] * 60 + 59);
    if (n.length === 6) return inRange(seconds, n[0] * 3600 + n[1] * 60 + n[2], n[3] * 3600 + n[4] * 60 + n[5]);
    return false;
  };
  // Each bound is a day (1-31), a month name, a year (four digits) or a run
  // of them; a date is compared on the fields the first bound names.
  global.dateRange = function () {
    var a = clockArguments(arguments);
    var list = a.list;
    if (list.length === 0 || list.length > 6) return false;
    var half = list.length === 1 ? 1 : list.length / 2;
    if (half !== Math.floor(half)) return false;
    function fields(values) {
      var f = {};
      for (var i = 0; i < values.length; i++) {
        var v = values[i];
        var month = months.indexOf(v);
        if (month >= 0) f.month = month;
        else if (typeof v === 'number' || /^\d+$/.test(v)) { v = Number(v); if (v > 31) f.year = v; else f.day = v; }
        else return null;
      }
      return f;
    }
    var low = fields(list.slice(0, half));
    var high = list.length === 1 ? low : fields(list.slice(half));
    if (!low || !high) return false;
    var now = { year: a.gmt ? a.now.getUTCFullYear() : a.now.getFullYear(),
                month: a.gmt ? a.now.getUTCMonth() : a.now.getMonth(),
                day: a.gmt ? a.now.getUTCDate() : a.now.getDate() };
    function key(f) {
      return ('year' in low ? f.year : 0) * 400 + ('month' in low ? f.month : 0) * 32 + ('day' in low ? f.day : 0);
    }
    return inRange(key(now), key(low), key(high));
  };
  global.alert = function () {};
}))js";

void store_last_error(duk_context* context, std::string& out) {
  // Reads the error on top of the stack and leaves it there; the caller pops it.
  out = string_argument(context, -1);
}

bool push_library(duk_context* context) {
  // Evaluating the text only yields the library's outer function. It stays on the stack to be
  // called below with the table of natives.
  if (duk_peval_string(context, pac_library) != 0) return false;
  duk_push_object(context);
  // The last number is the argument count. Duktape fills missing arguments with undefined, so the
  // natives can read their indexes without checking. The row of nulls ends the list.
  const duk_function_list_entry natives[] = {
      {"isResolvable", native_is_resolvable, 1},
      {"resolve", native_resolve, 1},
      {"myIpAddress", native_my_ip_address, 0},
      {"isInNet", native_is_in_net, 3},
      {nullptr, nullptr, 0},
  };
  duk_put_function_list(context, -1, natives);
  // The natives object is passed as an argument and not made global, so scripts reach it only
  // through the library's functions. The call sets no "this", which a non-strict function sees as
  // the global object; the library defines its functions on that. One result stays on the stack
  // for load to pop.
  return duk_pcall(context, 1) == 0;
}

// Bounds one call: the deadline is set for its length and lifted after.
class call_clock {
 public:
  explicit call_clock(pac_heap& heap) : heap_(heap) {
    // With the default of 5000 ms, has_room starts refusing memory and the natives stop starting
    // lookups five seconds from here.
    heap_.deadline = std::chrono::steady_clock::now() + heap_.limits.time_per_call;
  }
  // Without this the passed deadline would stay in force between calls, and has_room would refuse
  // whatever Duktape asks for then.
  ~call_clock() { heap_.deadline = std::chrono::steady_clock::time_point::max(); }
  // A copy's destructor would lift the deadline while the first clock is still running.
  call_clock(const call_clock&) = delete;
  call_clock& operator=(const call_clock&) = delete;

 private:
  pac_heap& heap_;
};

}  // namespace

pac_limits default_pac_limits() {
  std::lock_guard guard(limits_mutex);
  // The copy is made while the lock is held, so a caller cannot see half of an update.
  return configured_limits;
}

void set_default_pac_limits(const pac_limits& limits) {
  std::lock_guard guard(limits_mutex);
  // Affects later loads only, as each engine keeps the limits it was loaded with in its pac_heap.
  configured_limits = limits;
}

pac_engine::pac_engine(std::unique_ptr<pac_heap> heap) : heap_(std::move(heap)) {}

// Defined here because the header only declares pac_heap, and unique_ptr needs the full type to
// delete it.
pac_engine::~pac_engine() = default;

std::unique_ptr<pac_engine> pac_engine::load(std::string_view script, pac_helpers helpers,
                                             const pac_limits& limits) {
  auto heap = std::make_unique<pac_heap>();
  // Must be set before duk_create_heap, which already allocates through heap_alloc and so reads
  // the limits. Duktape keeps the raw heap pointer; moving the unique_ptr later does not change
  // that address.
  heap->limits = limits;
  heap->helpers = std::move(helpers);
  heap->context = duk_create_heap(heap_alloc, heap_realloc, heap_free, heap.get(), heap_fatal);
  if (!heap->context) return nullptr;
  duk_context* context = heap->context;

  duk_push_global_stash(context);
  duk_push_pointer(context, heap.get());
  duk_put_prop_string(context, -2, "orx_heap");
  duk_pop(context);

  // One clock covers both the library and the script's top level. It refers to the pac_heap
  // itself, which lives on in the engine after the move at the end, so lifting the deadline there
  // is still valid.
  call_clock clock(*heap);
  if (!push_library(context)) return nullptr;
  duk_pop(context);
  // A protected evaluation leaves one value on the stack either way, the result or the error, and
  // both paths pop it.
  if (duk_peval_lstring(context, script.data(), script.size()) != 0) {
    duk_pop(context);
    return nullptr;
  }
  duk_pop(context);
  // A missing global is pushed as undefined, so the function test covers both a script without the
  // name and one that gives it to something else.
  duk_get_global_string(context, "FindProxyForURL");
  bool callable = duk_is_function(context, -1);
  duk_pop(context);
  if (!callable) return nullptr;
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<pac_engine>(new pac_engine(std::move(heap)));
}

std::optional<std::string> pac_engine::find_proxy(const std::string& url, const std::string& host) {
  duk_context* context = heap_->context;
  call_clock clock(*heap_);
  // Looked up anew for each call, so a script that reassigns the function gets its latest one.
  // Globals that the script sets also last from call to call.
  duk_get_global_string(context, "FindProxyForURL");
  duk_push_lstring(context, url.data(), url.size());
  duk_push_lstring(context, host.data(), host.size());
  std::optional<std::string> answer;
  // The call takes the function and its two arguments off the stack and leaves one value, a result
  // or an error. The single pop below thus balances all three branches.
  if (duk_pcall(context, 2) != 0) {
    store_last_error(context, last_error_);
  } else if (duk_is_string(context, -1)) {
    answer = string_argument(context, -1);
  } else {
    // A script that returns nothing ends here too. last_error_ is not cleared by a later success,
    // so it is only meaningful right after a call without an answer.
    last_error_ = "FindProxyForURL did not answer with a string";
  }
  duk_pop(context);
  return answer;
}

}  // namespace orx::platform::inet
