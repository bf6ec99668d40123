// The layer's proxy credential dialog (InternetErrorDlg): a modal dialog on
// the caller's thread that asks for a user name and password for one proxy.
// It ends on OK or cancel, when its owner window goes away, and when the
// request it is about is closed from another thread.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace orx::platform::inet {

inline constexpr char16_t credential_dialog_title[] = u"Proxy authentication";
inline constexpr int credential_message_id = 1000;
inline constexpr int credential_user_id = 1001;
inline constexpr int credential_password_id = 1002;

struct entered_credentials {
  std::string user;
  std::string password;
};

// Runs the dialog; nothing when it was cancelled or ended otherwise.
// `still_wanted` is asked a few times a second and ends the dialog when it
// answers false.
std::optional<entered_credentials> ask_proxy_credentials(HWND owner, const std::string& proxy,
                                                         const std::string& realm, const std::string& user,
                                                         std::function<bool()> still_wanted);

}  // namespace orx::platform::inet
