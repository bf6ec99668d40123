/*
 * Asks the user for a proxy's name and password in a modal dialog built in memory, and stores the
 * answer for later requests. InternetErrorDlg checks that the request really got a 407 from its
 * proxy, picks a scheme from the challenges and calls ask_proxy_credentials. That function runs
 * the dialog with a prompt_state on its own stack, which prompt_proc reaches through the dialog's
 * user data and fills on OK. A timer in the dialog polls for a lost owner or a closed request, so
 * the modal loop ends without the user.
 */
#include "platform/inet/credential_prompt.h"

#include <wininet.h>

#include "platform/inet/proxy_logins.h"
#include "platform/inet/wininet_handles.h"
#include "platform/user/dialog_template_writer.h"

#include <algorithm>
#include <vector>

namespace orx::platform::inet {
namespace {

constexpr UINT_PTR watch_timer = 1;
// Upper bound, roughly, on how long the dialog outlives its owner or its request: the timer looks
// five times a second.
constexpr UINT watch_interval_ms = 200;
constexpr DWORD ws_popup = 0x80000000, ws_child = 0x40000000, ws_visible = 0x10000000, ws_caption = 0x00C00000,
                ws_sysmenu = 0x00080000, ws_group = 0x00020000, ws_tabstop = 0x00010000, ws_border = 0x00800000;
constexpr DWORD ds_setfont = 0x40, ds_modalframe = 0x80, ds_center = 0x800;
constexpr DWORD es_autohscroll = 0x80, es_password = 0x20, bs_defpushbutton = 0x1, ss_noprefix = 0x80;

// Shared between ask_proxy_credentials and prompt_proc. It must outlive the dialog, which holds
// only a raw pointer to it.
struct prompt_state {
  std::u16string message;
  std::u16string user;
  // May be empty; then only the owner window is watched.
  std::function<bool()> still_wanted;
  HWND owner = nullptr;
  // Set on OK alone, so an empty optional means cancelled, closed by the timer or never shown.
  // Blank fields confirmed with OK still count as an answer.
  std::optional<entered_credentials> answer;
};

template_name ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }
template_name text(std::u16string value) { return {template_name::kind::text, 0, std::move(value)}; }

std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Reads a control's text as UTF-8. A missing control or an empty one gives an empty string: the
// conversion then yields just the terminator, which the last resize cuts off.
std::string window_text(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  int length = control ? GetWindowTextLengthW(control) : 0;
  std::u16string wide(static_cast<size_t>(length) + 1, u'\0');
  if (length > 0) GetWindowTextW(control, wide.data(), length + 1);
  wide.resize(static_cast<size_t>(std::max(length, 0)));
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(bytes, 1)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(std::char_traits<char>::length(out.c_str()));
  // The password's wide copy does not linger on the heap.
  volatile char16_t* wipe = wide.data();
  // Writing through a volatile pointer keeps the compiler from dropping these stores to a buffer
  // that is about to be freed.
  for (size_t i = 0; i < wide.size(); ++i) wipe[i] = 0;
  return out;
}

// Adds the child and visible bits that every control here needs; callers pass only what differs.
// Without a title the description keeps its default one, as for the edit fields.
dialog_item_description item(DWORD style, short x, short y, short cx, short cy, DWORD id, WORD window_class,
                             std::u16string title = {}) {
  dialog_item_description out;
  out.style = ws_child | ws_visible | style;
  out.x = x;
  out.y = y;
  out.cx = cx;
  out.cy = cy;
  out.id = id;
  out.window_class = ordinal(window_class);
  if (!title.empty()) out.title = text(std::move(title));
  return out;
}

// Positions are in dialog units. The button row shows the arithmetic: OK spans 107 to 157, Cancel
// 163 to 213, leaving a margin of 7 in the width of 220.
std::vector<BYTE> prompt_template(const std::u16string& message) {
  constexpr WORD button = 0x80, edit = 0x81, label = 0x82;
  dialog_description dialog;
  dialog.extended = true;
  dialog.style = ws_popup | ws_caption | ws_sysmenu | ds_setfont | ds_modalframe | ds_center;
  dialog.title = credential_dialog_title;
  dialog.font = dialog_font{8, 400, false, 1, u"MS Shell Dlg"};
  dialog.cx = 220;
  dialog.cy = 100;
  dialog.items.push_back(item(ss_noprefix, 7, 7, 206, 24, credential_message_id, label, message));
  // Each label comes directly before its edit field because a mnemonic on a static control moves
  // the focus to the next control; reordering the items would break Alt+U and Alt+P.
  dialog.items.push_back(item(0, 7, 36, 60, 8, 0xFFFF, label, u"&User name:"));
  dialog.items.push_back(
      item(ws_border | ws_tabstop | ws_group | es_autohscroll, 70, 34, 143, 12, credential_user_id, edit));
  dialog.items.push_back(item(0, 7, 54, 60, 8, 0xFFFF, label, u"&Password:"));
  dialog.items.push_back(item(ws_border | ws_tabstop | es_autohscroll | es_password, 70, 52, 143, 12,
                              credential_password_id, edit));
  dialog.items.push_back(item(ws_tabstop | ws_group | bs_defpushbutton, 107, 78, 50, 14, IDOK, button, u"OK"));
  dialog.items.push_back(item(ws_tabstop, 163, 78, 50, 14, IDCANCEL, button, u"Cancel"));
  return write_dialog_template(dialog);
}

INT_PTR CALLBACK prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_INITDIALOG has stored the pointer. Messages can arrive before that, hence the
  // null checks below.
  auto* state = reinterpret_cast<prompt_state*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      state = reinterpret_cast<prompt_state*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetWindowTextW(GetDlgItem(dialog, credential_user_id), state->user.c_str());
      SetTimer(dialog, watch_timer, watch_interval_ms, nullptr);
      // With a user name already filled in, typing starts in the password field. Returning FALSE
      // tells the dialog manager to leave this focus alone.
      SendMessageW(dialog, WM_NEXTDLGCTL,
                   reinterpret_cast<WPARAM>(GetDlgItem(dialog, state->user.empty() ? credential_user_id
                                                                                  : credential_password_id)),
                   TRUE);
      return FALSE;
    case WM_TIMER:
      // Ending with IDCANCEL leaves the answer empty, so the caller sees the same result as a
      // press on Cancel.
      if (wparam == watch_timer && state &&
          ((state->owner && !IsWindow(state->owner)) || (state->still_wanted && !state->still_wanted())))
        EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      if (!state) return FALSE;
      if (LOWORD(wparam) == IDOK) {
        state->answer = entered_credentials{window_text(dialog, credential_user_id),
                                            window_text(dialog, credential_password_id)};
        EndDialog(dialog, IDOK);
      } else if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      }
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, watch_timer);
      return FALSE;
    default:
      return FALSE;
  }
}

// Takes the first quoted realm. In Basic realm="Office" the match is at 6, the text starts at 13
// and the closing quote is at 19, so 19 - 6 - 7 = 6 characters are copied. Challenges without a
// complete quoted realm are passed over; if none has one, the result is empty and the message
// omits it.
std::string realm_of(const std::vector<std::string>& challenges) {
  for (const std::string& challenge : challenges) {
    size_t at = challenge.find("realm=\"");
    if (at == std::string::npos) continue;
    size_t end = challenge.find('"', at + 7);
    if (end != std::string::npos) return challenge.substr(at + 7, end - at - 7);
  }
  return {};
}

}  // namespace

std::optional<entered_credentials> ask_proxy_credentials(HWND owner, const std::string& proxy,
                                                         const std::string& realm, const std::string& user,
                                                         std::function<bool()> still_wanted) {
  prompt_state state;
  state.message = u"The proxy " + widened(proxy) + u" asks for a user name and password" +
                  (realm.empty() ? u"." : u" (" + widened(realm) + u").");
  state.user = widened(user);
  state.still_wanted = std::move(still_wanted);
  state.owner = owner;
  auto bytes = prompt_template(state.message);
  // The call returns only once the dialog is gone, so the local template bytes and state stay
  // valid throughout. Its result is not needed: the answer tells the outcome.
  DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner, prompt_proc,
                          reinterpret_cast<LPARAM>(&state));
  return std::move(state.answer);
}

}  // namespace orx::platform::inet

using namespace orx::platform::inet;

DWORD WINAPI InternetErrorDlg(HWND parent, HINTERNET request_handle, DWORD /*error*/, DWORD flags, LPVOID* /*data*/) {
  auto request = internet_object<http_request>(request_handle);
  if (!request) return ERROR_INVALID_HANDLE;
  std::optional<response_head> head;
  {
    // The head is copied under the lock, which is released before the dialog opens; other threads
    // can use the request while the user types.
    std::lock_guard hold(request->mutex);
    head = request->head;
  }
  // Only a proxy's demand for credentials has a dialog here.
  if (!head || head->status != 407) return ERROR_SUCCESS;
  // Tested before the parent, so a caller that forbids UI may pass a null window.
  if (flags & FLAGS_ERROR_UI_FLAGS_NO_UI) return ERROR_CANCELLED;
  if (!parent || !IsWindow(parent)) return ERROR_INVALID_HANDLE;
  std::optional<std::string> proxy = request->proxy();
  if (!proxy) return ERROR_CANCELLED;  // a 407 from something that is no proxy of ours

  std::vector<std::string> challenges;
  for (const auto& [name, value] : head->headers) {
    std::string lower_name = name;
    // HTTP header names are case-insensitive. The cast to unsigned char matters because tolower is
    // undefined for negative values other than EOF.
    for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower_name == "proxy-authenticate") challenges.push_back(value);
  }
  // Zero means no usable scheme among the challenges, so the user is not asked for a password that
  // could not be used.
  unsigned long scheme = proxy_scheme_for(challenges);
  if (scheme == 0) return ERROR_CANCELLED;
  std::optional<proxy_login> known = remembered_proxy_login(*proxy);
  auto entered = ask_proxy_credentials(parent, *proxy, realm_of(challenges), known ? known->user : std::string(),
                                       [request] { return !request->closed(); });
  // The request may have closed after OK was pressed; the login is then dropped, not remembered.
  if (!entered || request->closed()) return ERROR_CANCELLED;
  remember_proxy_login(*proxy, proxy_login{scheme, std::move(entered->user), std::move(entered->password)});
  return ERROR_INTERNET_FORCE_RETRY;
}
