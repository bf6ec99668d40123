// The CLIPBOARD selection: served from the layer's clipboard while the
// program owns it, converted into the layer's clipboard when another
// program does.
#include <windows.h>

#include "platform/display/x11_clipboard.h"
#include "platform/gdi/utf8.h"

#include "platform/user/clipboard.h"

#include <X11/Xatom.h>

namespace orx::platform::display {

namespace {

// Replies larger than one request would need the INCR protocol; they are
// refused instead (far beyond what the program copies).
size_t largest_reply(Display* display) {
  // Both limits count 4-byte units, and the extended one is 0 when the server lacks big requests.
  // The 1024 bytes taken off leave room for the request's own header: 65535 units allow 261116
  // bytes of text.
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  return static_cast<size_t>(units) * 4 - 1024;
}

}  // namespace

std::string latin1_of(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  // Works per UTF-16 unit: U+00E9 becomes the byte E9, U+20AC one '?', and a character outside the
  // BMP two, one for each surrogate.
  for (char16_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

std::u16string from_latin1(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Through unsigned char first: where char is signed, the byte E9 would otherwise widen to FFE9
  // instead of 00E9.
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

x11_clipboard::x11_clipboard(Display* display, Window utility)
    : display_(display),
      utility_(utility),
      clipboard_(XInternAtom(display, "CLIPBOARD", False)),
      targets_(XInternAtom(display, "TARGETS", False)),
      utf8_(XInternAtom(display, "UTF8_STRING", False)),
      text_(XInternAtom(display, "TEXT", False)),
      incr_(XInternAtom(display, "INCR", False)),
      property_(XInternAtom(display, "ORX_SELECTION", False)) {}

x11_clipboard::~x11_clipboard() {
  // Each promise is given an empty answer, so that a thread blocked in read gets no text rather
  // than a broken promise exception.
  if (current_) finish_current(std::nullopt);
  std::lock_guard lock(mutex_);
  for (auto& request : waiting_) request->answer.set_value(std::nullopt);
}

void x11_clipboard::claim(Time time) { XSetSelectionOwner(display_, clipboard_, utility_, time); }

bool x11_clipboard::handle(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer_request(event.xselectionrequest);
      return true;
    case SelectionNotify:
      if (event.xselection.requestor == utility_ && event.xselection.selection == clipboard_)
        take_conversion(event.xselection);
      return true;
    case SelectionClear:
      // Another program copied: reads ask it from now on.
      return true;
    default:
      return false;
  }
}

void x11_clipboard::answer_request(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Clients older than the convention name no property: use the target.
  Atom property = request.property != None ? request.property : request.target;
  // None tells the requestor it was refused. It is replaced only after the property has been
  // written, and the notice goes out either way, because the requestor waits for it.
  reply.property = None;
  if (request.selection == clipboard_ && request.owner == utility_) {
    if (request.target == targets_) {
      Atom offered[] = {targets_, utf8_, XA_STRING, text_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 4);
      reply.property = property;
    } else if (request.target == utf8_ || request.target == XA_STRING || request.target == text_) {
      auto text = user::clipboard::current_text();
      if (text) {
        // STRING is Latin-1 by convention; UTF8_STRING and TEXT both get UTF-8, with the
        // property's type saying so.
        bool latin1 = request.target == XA_STRING;
        std::string bytes = latin1 ? latin1_of(*text) : utf8_of(*text);
        if (bytes.size() <= largest_reply(display_)) {
          XChangeProperty(display_, request.requestor, property, latin1 ? XA_STRING : utf8_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
          reply.property = property;
        }
      }
    }
  }
  XEvent out{};
  out.xselection = reply;
  XSendEvent(display_, request.requestor, False, NoEventMask, &out);
}

void x11_clipboard::take_conversion(const XSelectionEvent& notice) {
  // No read is in progress, for example because it passed its deadline before the owner answered.
  if (current_ == nullptr) return;
  if (notice.property == None) {
    // Not offered as UTF-8: try Latin-1 once.
    if (current_->asked == utf8_) {
      // Recording the new target is what limits this to one retry: a second refusal no longer
      // finds utf8_ here and ends the read.
      current_->asked = XA_STRING;
      XConvertSelection(display_, clipboard_, XA_STRING, property_, utility_, CurrentTime);
      return;
    }
    finish_current(std::nullopt);
    return;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // At most 16 MiB; the property is deleted as it is read.
  int status = XGetWindowProperty(display_, utility_, property_, 0, 1L << 22, True, AnyPropertyType, &type, &format,
                                  &count, &left, &data);
  std::optional<std::u16string> text;
  // Only a complete reply of 8-bit items is taken. An INCR reply merely announces pieces to come,
  // and a remainder in left would mean cut-off text; both end the read without text.
  if (status == Success && data != nullptr && format == 8 && type != incr_ && left == 0) {
    std::string bytes(reinterpret_cast<char*>(data), count);
    text = type == XA_STRING ? from_latin1(bytes) : utf16_of(bytes);
  }
  if (data != nullptr) XFree(data);
  // The server deletes a property on reading only when nothing of it remains, so an oversized one
  // has to be removed by hand.
  if (left != 0) XDeleteProperty(display_, utility_, property_);
  finish_current(std::move(text));
}

// Needs a current read. Clearing it at once keeps the promise from being set twice, which would
// throw, and lets serve_reads start the next one.
void x11_clipboard::finish_current(std::optional<std::u16string> text) {
  current_->answer.set_value(std::move(text));
  current_.reset();
}

void x11_clipboard::serve_reads() {
  if (current_ && std::chrono::steady_clock::now() > current_->deadline) finish_current(std::nullopt);
  // One conversion runs at a time, since every reply comes through the same property; further
  // reads stay queued in order. The loop goes on past reads that can be answered at once and stops
  // when one is waiting on another program or the queue is empty.
  while (current_ == nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      current_ = waiting_.front();
      waiting_.pop_front();
    }
    Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None || owner == utility_) {
      // Nobody else has copied since the program did: keep its clipboard.
      finish_current(std::nullopt);
      continue;
    }
    current_->asked = utf8_;
    XConvertSelection(display_, clipboard_, utf8_, property_, utility_, CurrentTime);
  }
}

std::optional<std::u16string> x11_clipboard::read(const std::function<void()>& wake, std::chrono::milliseconds limit) {
  // Shared with the X thread, so the promise outlives a caller that has stopped waiting and can
  // still be set.
  auto request = std::make_shared<pending_read>();
  request->deadline = std::chrono::steady_clock::now() + limit;
  auto answer = request->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(request);
  }
  // Called after the request is queued, so that the woken X thread finds it.
  wake();
  // The X thread itself ends a read at its deadline; the extra 100 ms gives that answer time to
  // arrive. With a limit of 1000 ms the caller waits at most about 1100.
  if (answer.wait_for(limit + std::chrono::milliseconds(100)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace orx::platform::display
