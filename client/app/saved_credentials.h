// Credentials the user chose to keep, per server, in the current user's
// registry: the values prefix + "Saved" / "User" / "Password" + server key
// under "Software\ZELK\ZELK ORX Beam", the names without the server key
// read when the keyed ones are missing. User name and password are stored
// only in protected form (the platform's per-user data protection, bound to
// the value's name); any other form, such as the scrambled letters of
// earlier versions, reads as absent and is never written.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orx::credentials {

inline constexpr const char* saved_credentials_key = "Software\\ZELK\\ZELK ORX Beam";

// The text stored for `plain` under `value_name`; nothing when the data
// protection fails (nothing is then stored in its place).
std::optional<std::string> protect_text(const std::string& plain, const std::string& value_name);
// The plain text of a stored value; nothing for any text that is not a
// protected value made for that name with the user's key.
std::optional<std::string> unprotect_text(const std::string& stored, const std::string& value_name);

struct saved_login {
  bool saved = false;  // the user last chose to save
  std::optional<std::string> user_name;
  std::optional<std::string> password;  // a secret: never logged
};

// The saved values of one server ("LastVantelo" + relay address,
// "LastHTTPProxy" + proxy host:port).
class credential_store {
 public:
  credential_store(std::string prefix, std::string server_key);

  // What is saved; everything absent when the key cannot be opened. The
  // password is read only while "Saved" is set.
  saved_login read() const;
  // Saved: the flag, then user name and password in protected form. Not
  // saved: the flag cleared and the saved password removed (the user name
  // stays, to be offered again). False when the key cannot be written or
  // the values cannot be protected.
  bool write(bool save, const std::string& user_name, const std::string& password) const;

  std::string value_name(const char* field) const { return prefix_ + field + server_key_; }
  // The name with the server key, then the one without it.
  std::vector<std::string> field_names(const char* field) const;

 private:
  std::string prefix_;
  std::string server_key_;
};

}  // namespace orx::credentials
