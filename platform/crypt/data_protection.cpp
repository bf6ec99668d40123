// CryptProtectData/CryptUnprotectData: AES-256-GCM under the user's key.
// A blob is "ORXDP", a version byte, the 12-byte nonce, the sealed text and
// the 16-byte tag; the sealed text is the description's length in UTF-16
// units (4 bytes, little end first), the description and the data. The
// header and the caller's entropy are authenticated with it, so a changed
// byte, another key or other entropy all fail the same way.
#include <dpapi.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt/protection_key.h"

namespace {

using orx::platform::crypt::protection_key;

constexpr char magic[] = {'O', 'R', 'X', 'D', 'P'};
constexpr uint8_t format_version = 1;
constexpr size_t header_size = sizeof magic + 1;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;
constexpr size_t length_size = 4;
// Blobs live in settings values; nothing larger is protected or opened.
constexpr size_t largest_blob = 64u * 1024 * 1024;

struct cipher_context_deleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, cipher_context_deleter>;

// Plain bytes that may hold a secret are wiped before their memory goes.
class secret_buffer {
 public:
  explicit secret_buffer(size_t size) : bytes_(size) {}
  secret_buffer(const secret_buffer&) = delete;
  secret_buffer& operator=(const secret_buffer&) = delete;
  ~secret_buffer() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

std::string header_bytes() { return std::string(magic, sizeof magic) + static_cast<char>(format_version); }

// The header and the entropy, the text GCM authenticates besides the data.
bool add_authenticated(EVP_CIPHER_CTX* context, const DATA_BLOB* entropy) {
  int ignored = 0;
  const std::string header = header_bytes();
  if (EVP_CipherUpdate(context, nullptr, &ignored, reinterpret_cast<const uint8_t*>(header.data()),
                       static_cast<int>(header.size())) != 1) {
    return false;
  }
  if (entropy && entropy->cbData > 0) {
    if (!entropy->pbData) return false;
    if (EVP_CipherUpdate(context, nullptr, &ignored, entropy->pbData, static_cast<int>(entropy->cbData)) != 1) {
      return false;
    }
  }
  return true;
}

BOOL hand_out(const uint8_t* data, size_t size, DATA_BLOB* out) {
  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
  if (!block) return FALSE;
  if (size) std::memcpy(block, data, size);
  out->cbData = static_cast<DWORD>(size);
  out->pbData = block;
  return TRUE;
}

size_t description_units(LPCWSTR text) { return text ? std::char_traits<WCHAR>::length(text) : 0; }

}  // namespace

BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                             PVOID /*pvReserved*/, CRYPTPROTECT_PROMPTSTRUCT* /*pPromptStruct*/,
                             DWORD /*dwFlags*/, DATA_BLOB* pDataOut) {
  // There is no prompt to show, and CRYPTPROTECT_LOCAL_MACHINE stays per user:
  // no other account on the machine gets to open what this user protected.
  if (!pDataIn || !pDataOut || (pDataIn->cbData > 0 && !pDataIn->pbData) ||
      (pOptionalEntropy && pOptionalEntropy->cbData > 0 && !pOptionalEntropy->pbData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t units = description_units(szDataDescr);
  const size_t plain_size = length_size + units * sizeof(WCHAR) + pDataIn->cbData;
  if (plain_size > largest_blob) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  protection_key key;
  if (!key.load(/*create=*/true)) return FALSE;

  secret_buffer plain(plain_size);
  for (size_t i = 0; i < length_size; ++i) plain.data()[i] = static_cast<uint8_t>(units >> (8 * i));
  for (size_t i = 0; i < units; ++i) {
    plain.data()[length_size + 2 * i] = static_cast<uint8_t>(szDataDescr[i] & 0xFF);
    plain.data()[length_size + 2 * i + 1] = static_cast<uint8_t>(szDataDescr[i] >> 8);
  }
  if (pDataIn->cbData) std::memcpy(plain.data() + length_size + units * 2, pDataIn->pbData, pDataIn->cbData);

  std::vector<uint8_t> blob(header_size + nonce_size + plain_size + tag_size);
  const std::string header = header_bytes();
  std::memcpy(blob.data(), header.data(), header.size());
  uint8_t* nonce = blob.data() + header_size;
  uint8_t* sealed = nonce + nonce_size;
  uint8_t* tag = sealed + plain_size;
  cipher_context context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  if (RAND_bytes(nonce, nonce_size) != 1 || !context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      !add_authenticated(context.get(), pOptionalEntropy) ||
      EVP_EncryptUpdate(context.get(), sealed, &written, plain.data(), static_cast<int>(plain_size)) != 1 ||
      EVP_EncryptFinal_ex(context.get(), sealed + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) != 1) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return hand_out(blob.data(), blob.size(), pDataOut);
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                               PVOID /*pvReserved*/, CRYPTPROTECT_PROMPTSTRUCT* /*pPromptStruct*/,
                               DWORD /*dwFlags*/, DATA_BLOB* pDataOut) {
  if (ppszDataDescr) *ppszDataDescr = nullptr;
  if (!pDataIn || !pDataOut || (pDataIn->cbData > 0 && !pDataIn->pbData) ||
      (pOptionalEntropy && pOptionalEntropy->cbData > 0 && !pOptionalEntropy->pbData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t blob_size = pDataIn->cbData;
  const std::string header = header_bytes();
  if (blob_size < header_size + nonce_size + length_size + tag_size || blob_size > largest_blob ||
      std::memcmp(pDataIn->pbData, header.data(), header.size()) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  protection_key key;
  // A lost key cannot open old blobs; a new one would not either.
  if (!key.load(/*create=*/false)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const uint8_t* nonce = pDataIn->pbData + header_size;
  const uint8_t* sealed = nonce + nonce_size;
  const size_t sealed_size = blob_size - header_size - nonce_size - tag_size;
  uint8_t tag[tag_size];
  std::memcpy(tag, sealed + sealed_size, tag_size);

  secret_buffer plain(sealed_size);
  cipher_context context(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      !add_authenticated(context.get(), pOptionalEntropy) ||
      EVP_DecryptUpdate(context.get(), plain.data(), &written, sealed, static_cast<int>(sealed_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + written, &final_written) != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  size_t units = 0;
  for (size_t i = 0; i < length_size; ++i) units |= static_cast<size_t>(plain.data()[i]) << (8 * i);
  if (units > (sealed_size - length_size) / 2) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const size_t data_offset = length_size + units * 2;
  if (ppszDataDescr) {
    auto* text = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (units + 1) * sizeof(WCHAR)));
    if (!text) return FALSE;
    for (size_t i = 0; i < units; ++i) {
      text[i] = static_cast<WCHAR>(plain.data()[length_size + 2 * i] | (plain.data()[length_size + 2 * i + 1] << 8));
    }
    text[units] = 0;
    *ppszDataDescr = text;
  }
  if (!hand_out(plain.data() + data_offset, sealed_size - data_offset, pDataOut)) {
    if (ppszDataDescr) {
      LocalFree(*ppszDataDescr);
      *ppszDataDescr = nullptr;
    }
    return FALSE;
  }
  return TRUE;
}
