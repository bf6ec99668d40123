// The resource table: resources by module, type and name, compiled into the
// executable from source files of ours. A source file adds its resources
// with a registration object, e.g.
//
//   static const unsigned char main_dialog[] = {...};
//   ORX_RESOURCE(RT_DIALOG, 205, main_dialog);
//
// An object file of a static library is linked only when something refers to
// it, so registrations belong in a file the executable links directly (or
// in one whose function the program calls).
#pragma once

#include "win/base.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orx::platform {

// A resource type or name: a 16-bit id or a text. Texts compare without
// regard to ASCII case, as resource names do; "#123" is the id 123.
class resource_key {
 public:
  resource_key(WORD id) : id_(id) {}  // NOLINT: ids convert implicitly
  explicit resource_key(std::u16string text);
  static std::optional<resource_key> from(LPCSTR name);
  static std::optional<resource_key> from(LPCWSTR name);

  bool is_id() const { return id_ != 0; }
  WORD id() const { return id_; }
  const std::u16string& text() const { return text_; }
  bool operator==(const resource_key& other) const;

 private:
  WORD id_ = 0;
  std::u16string text_;  // upper-cased
};

// Adds a copy of the bytes. A null module is the executable. A later
// registration of the same module, type and name takes the place of the
// earlier one for lookups (handles found before stay valid).
void register_resource(HMODULE module, const resource_key& type, const resource_key& name,
                       std::span<const BYTE> data);

struct resource_bytes {
  const BYTE* data;
  size_t size;
};

// Looks a resource up directly; sets no error.
std::optional<resource_bytes> find_resource_bytes(HMODULE module, const resource_key& type,
                                                  const resource_key& name);

struct resource_registrar {
  resource_registrar(LPCSTR type, WORD name, std::span<const BYTE> data);
};

}  // namespace orx::platform

#define ORX_RESOURCE_CONCAT2(a, b) a##b
#define ORX_RESOURCE_CONCAT(a, b) ORX_RESOURCE_CONCAT2(a, b)
#define ORX_RESOURCE(type, id, bytes)                                                           \
  static const ::orx::platform::resource_registrar ORX_RESOURCE_CONCAT(orx_resource_, __LINE__)( \
      type, id, std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes), sizeof(bytes)))
