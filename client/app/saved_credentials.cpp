#include "client/app/saved_credentials.h"

#include <windows.h>
#include <dpapi.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-text.h"

namespace orx::credentials {

namespace {

// Tells a protected value from anything else a value may hold.
constexpr std::string_view protected_marker = "ORXDP1:";
// Stored values are short; anything longer is not one of ours.
constexpr DWORD largest_value = 64 * 1024;

class registry_key {
 public:
  registry_key() = default;
  registry_key(const registry_key&) = delete;
  registry_key& operator=(const registry_key&) = delete;
  ~registry_key() {
    if (key_) RegCloseKey(key_);
  }
  bool open() { return RegOpenKeyExA(HKEY_CURRENT_USER, saved_credentials_key, 0, KEY_READ, &key_) == ERROR_SUCCESS; }
  bool create() {
    return RegCreateKeyExA(HKEY_CURRENT_USER, saved_credentials_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A DATA_BLOB the data protection handed out, freed when it goes.
class local_blob {
 public:
  local_blob() = default;
  local_blob(const local_blob&) = delete;
  local_blob& operator=(const local_blob&) = delete;
  ~local_blob() {
    if (blob.pbData) {
      OPENSSL_cleanse(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }

  DATA_BLOB blob{0, nullptr};
};

DATA_BLOB blob_of(const std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::optional<std::string> read_sz(HKEY key, const std::string& name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size > largest_value) {
    return std::nullopt;
  }
  std::string text(size, '\0');
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  text.resize(std::min<size_t>(size, text.size()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<DWORD> read_dword(HKEY key, const std::string& name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

bool write_sz(HKEY key, const std::string& name, const std::string& text) {
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool write_dword(HKEY key, const std::string& name, DWORD value) {
  return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

// The first of the names that holds a text; its plain form when it is a
// protected value made for that name.
std::optional<std::string> read_protected(HKEY key, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (std::optional<std::string> stored = read_sz(key, name)) return unprotect_text(*stored, name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> protect_text(const std::string& plain, const std::string& value_name) {
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(value_name);
  local_blob out;
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::nullopt;
  }
  return std::string(protected_marker) + kstd::encode_base64(out.bytes());
}

std::optional<std::string> unprotect_text(const std::string& stored, const std::string& value_name) {
  if (stored.rfind(protected_marker, 0) != 0) return std::nullopt;
  std::string sealed;
  try {
    sealed = kstd::decode_base64(std::string_view(stored).substr(protected_marker.size()));
  } catch (const kstd::exception&) {
    return std::nullopt;
  }
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB entropy = blob_of(value_name);
  local_blob out;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::nullopt;
  }
  return out.bytes();
}

credential_store::credential_store(std::string prefix, std::string server_key)
    : prefix_(std::move(prefix)), server_key_(std::move(server_key)) {}

saved_login credential_store::read() const {
  saved_login login;
  registry_key key;
  if (!key.open()) return login;
  std::optional<DWORD> saved;
  for (const std::string& name : field_names("Saved")) {
    if ((saved = read_dword(key.get(), name))) break;
  }
  login.saved = saved.value_or(0) != 0;
  login.user_name = read_protected(key.get(), field_names("User"));
  if (login.saved) login.password = read_protected(key.get(), field_names("Password"));
  return login;
}

std::vector<std::string> credential_store::field_names(const char* field) const {
  std::vector<std::string> names{value_name(field)};
  if (!server_key_.empty()) names.push_back(prefix_ + field);
  return names;
}

bool credential_store::write(bool save, const std::string& user_name, const std::string& password) const {
  registry_key key;
  if (!key.create()) return false;
  if (!save) {
    const bool flag_written = write_dword(key.get(), value_name("Saved"), 0);
    const LONG removed = RegDeleteValueA(key.get(), value_name("Password").c_str());
    return flag_written && (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND);
  }
  const std::optional<std::string> user_text = protect_text(user_name, value_name("User"));
  const std::optional<std::string> password_text = protect_text(password, value_name("Password"));
  if (!user_text || !password_text) return false;
  return write_dword(key.get(), value_name("Saved"), 1) && write_sz(key.get(), value_name("User"), *user_text) &&
         write_sz(key.get(), value_name("Password"), *password_text);
}

}  // namespace orx::credentials
