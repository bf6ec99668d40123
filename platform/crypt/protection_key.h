// The per-user key behind CryptProtectData: 32 random bytes in a file only the
// user can read ($ORX_DATA_PROTECTION_KEY, else <config>/orx/data-protection.key).
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace orx::platform::crypt {

constexpr size_t protection_key_size = 32;

std::string protection_key_path();

// The key's bytes live only here and are wiped when it goes.
class protection_key {
 public:
  protection_key() = default;
  protection_key(const protection_key&) = delete;
  protection_key& operator=(const protection_key&) = delete;
  ~protection_key();

  // Reads the user's key, made first when there is none and create is set.
  // False (with the Win32 error set) when the file is missing, is not a
  // regular file of this user with no access for others, or does not hold
  // exactly a key.
  bool load(bool create);
  const uint8_t* data() const { return key_.data(); }

 private:
  std::array<uint8_t, protection_key_size> key_{};
};

}  // namespace orx::platform::crypt
