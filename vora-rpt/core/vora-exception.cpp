/*
 * Turns numeric codes into message text and keeps each exception together with a private copy of
 * what caused it. A code is looked up in a constant table, its printf template is filled in once
 * at construction, and the finished string is stored, so copies and clones never format again.
 * Causes are deep-copied through clone(), so two exceptions share no links and each frees its own
 * chain. The last-error helper at the end stands apart from the class and uses none of its state.
 */
#include "vora-rpt/core/vora-exception.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <utility>

namespace vora {
namespace {

// The lookup is a binary search, so a new row must go in at its numeric place. The placeholders in
// text fix the number, order and types of the arguments that throwing code passes for that code.
struct code_template {
  int code;
  const char* text;
};

// Sorted by code.
constexpr code_template code_table[] = {
    {20000, ""},
    {20001, "system error: unknown error (%s, %d)"},
    {20002, "function not implemetned"},
    {20003, "pre/postcondition failed: %s"},
    {20004, "runtime error: %s"},
    {20005, "exception thrown in %s:%d:%s"},
    {20006, "'%s' thrown in %s:%d:%s '%s'"},
    {22001, "client is already connected"},
    {22002, "wrong first line string - error %d, buf '%s'"},
    {22003, "failed to create socket"},
    {22004, "failed to create new SSL context"},
    {22005, "failed to use the certificate file '%s'"},
    {22006, "failed to use the private key file '%s'"},
    {22007, "private key does not match certificate"},
    {22008, "failed to set default verify locations"},
    {22009, "failed to create new SSL connection handle"},
    {22010, "failed to connect to server (SSL connection failed)"},
    {22011, "failed to connect to server (server authentication failed - maybe bad trusted CA file)"},
    {22012, "bad address '%s' or name resolving does not work"},
    {22013, "call not exists"},
    {22014, "call canceled"},
    {22015, "broken connection"},
    {22016, "client already stopped"},
    {22017, "socket function %s failed with error code %d, reason: %s"},
    {22018, "SSL function %s failed with reason '%s'"},
    {22019, "unknown socket type %d"},
    {22020, "rpt handshake error"},
    {22021, "polling system function %s failed with error code %d"},
    {22023, "remote peer did not send certificate"},
    {22024, "remote peer certificate check failed with error code %ld"},
    {22025, "SSL connection function %s failed with error %s"},
    {22301, "failed to start srptserver"},
    {23002, "tokenizing zero length string"},
    {23003, "trying to get %d characters from string size with size %d"},
    {23101, "wrong month - must be between 1 and 12 (%d)"},
    {23102, "wrong day - must be between 1 and 27, 28, 30, 31 - depends on the month (%d %d)"},
    {23151, "failed to create new date object"},
    {23152, "failed to set new month to date object"},
    {23153, "failed to set new day to date object"},
    {23154, "failed to parse date from string"},
    {24001, "system error: too many threads, try again (_beginthread, %d)"},
    {24002, "system error: invalid stack argument (_beginthread, %d)"},
    {24003, "system error: %s (%s, %d)"},
    {24004, "thread has already been detached"},
    {24701, "failed to create new semaphore"},
    {24702, "failed to create new semaphore from existing semaphore"},
    {24703, "failed to destroy semaphore"},
    {24704, "failed to wait for semaphore for maximum of %d sec and %d usec"},
    {24705, "failed to wait for semaphore"},
    {24706, "failed to post semaphore"},
    {24707, "failed to create new semaphore lock"},
    {24708, "failed to destroy semaphore lock"},
    {24709, "failed to create new thread"},
    {24710, "failed to synchronize thread"},
    {25001, "odbc function %s failed: %s"},
    {25002, "sql environment handle allocation failure"},
    {25003, "sql database connection handle allocation failure"},
    {25004, "sql statement handle allocation failure"},
    {25005, "sql set environment failure"},
    {25006, "column with name %s not found"},
    {25007, "column %d could not be got because recordset has only %d rows"},
    {25008, "already at the end of SQL result set"},
    {25009, "function is not implemented in child class"},
    {25010, "unknown format of second interval %s"},
    {25011, "new string size is %d and is bigger then max size %d"},
    {25012, "unknown format of timestamp %s"},
    {25013, "Connection to DB Server failed: %s"},
    {26001, "can not increase reference count - object has been deleted"},
    {26002, "can not decrease reference count - object has been deleted"},
    {26003, "system function %s failed"},
    {26004, "wrong date time format - supported YYYY-MM-DD HH:MM:SS"},
};

const char* find_template(int code) {
  // The search yields the first entry not below the code, which need not be a match: 22022 lands
  // on the row for 22023. The end check must come before the entry is read, since a code above the
  // last row yields the end.
  auto it = std::lower_bound(std::begin(code_table), std::end(code_table), code,
                             [](const code_template& entry, int c) { return entry.code < c; });
  if (it == std::end(code_table) || it->code != code) return nullptr;
  return it->text;
}

std::string missing_template_text(int code) {
  // The fixed text takes 40 characters and an int at most 11 with its sign, so 64 bytes hold the
  // result and its terminator.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "no exception description found for code %d", code);
  return buffer;
}

}  // namespace

// Returns the template with its placeholders still unfilled.
std::string exception::template_of(int code) {
  if (const char* text = find_template(code)) return text;
  return missing_template_text(code);
}

std::string exception::format_code(int code, ...) {
  const char* text = find_template(code);
  // A code without a template gets the fallback text as its message, whatever
  // the arguments; the fallback has no placeholders of its own left.
  if (text == nullptr) return missing_template_text(code);
  char buffer[max_message_length + 1];
  va_list args;
  va_start(args, code);
  // The result is the length the full text would have had, not what fitted in the buffer. A
  // 1500-character message returns 1500 while the buffer holds 1023 and a terminator, hence the
  // min below.
  int written = std::vsnprintf(buffer, sizeof buffer, text, args);
  va_end(args);
  // A formatting failure gives an empty message; the exception still carries its code and
  // position.
  if (written < 0) return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(written), max_message_length));
}

exception::exception(std::string_view where, int code, std::string message, const exception* cause)
    : where_(where), code_(code), message_(std::move(message)) {
  adopt_cause(cause);
}

exception::exception(const exception& other)
    : where_(other.where_), code_(other.code_), message_(other.message_) {
  adopt_cause(other.cause_.get());
}

exception& exception::operator=(const exception& other) {
  if (this != &other) {
    // Clone first: other may be part of this exception's own chain.
    std::unique_ptr<exception> cause = other.cause_ ? other.cause_->clone() : nullptr;
    // These copies must precede the move into cause_, which frees the old chain and with it other,
    // when other is one of its links.
    where_ = other.where_;
    code_ = other.code_;
    message_ = other.message_;
    cause_ = std::move(cause);
  }
  return *this;
}

exception::~exception() = default;

// Takes a copy because the caller's object may be gone before this one, as when a caught exception
// is wrapped and rethrown. Null leaves cause_ as it was, which is empty in the constructors.
void exception::adopt_cause(const exception* cause) {
  if (cause != nullptr) cause_ = cause->clone();
}

std::unique_ptr<exception> exception::clone() const {
  // Picks the ready-message constructor, whose adopt_cause calls clone() on the next link, so the
  // recursion copies the chain down to its root.
  return std::make_unique<exception>(where_, code_, message_, cause_.get());
}

const exception* exception::cause() const { return cause_.get(); }

// The reference points into this exception's own chain, so it must not outlive the exception or an
// assignment to it.
const exception& exception::root_cause() const {
  const exception* innermost = this;
  while (innermost->cause() != nullptr) innermost = innermost->cause();
  return *innermost;
}

const std::string& exception::where() const { return where_; }

int exception::code() const { return code_; }

std::string exception::message() const { return message_; }

// Recurses to the root before adding its own line. A 24705 caused by a 22015 reads "22015:broken
// connection", then "24705:failed to wait for semaphore". The throwing function is not included.
std::string exception::description() const {
  std::string text;
  if (cause_) {
    text = cause_->description();
    text += '\n';
  }
  text += std::to_string(code_);
  text += ':';
  text += message_;
  return text;
}

std::string system_error_text() {
  // Read before anything else, as later calls may replace the thread's last error.
  const DWORD error = GetLastError();
  char* text = nullptr;
  // With the allocate flag the system stores a buffer of its own in text, so the address of the
  // pointer is passed and LocalFree must release it. Inserts are ignored because no arguments are
  // supplied for them.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = length != 0 && text != nullptr ? std::string(text, length) : std::string();
  LocalFree(text);
  // Reading the text must not change the error the caller reports next to it.
  SetLastError(error);
  return result;
}

}  // namespace vora
