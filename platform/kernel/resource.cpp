// FindResource / LoadResource / LockResource / SizeofResource over the
// layer's resource table.
#include <windows.h>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/resource_table.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orx::platform {
namespace {

// Keeps an in-memory table of resources and serves the Win32 find, load, lock and size calls from
// it. Registering copies the bytes into an object, obtains a handle for it and appends both to a
// mutex-guarded list. Finding turns type and name into normalized keys and scans that list; later
// calls go from the HRSRC straight to the object through the handle table. Loaded pointers refer
// to the object's own storage, so entries must stay in the table and their bytes must not change.
char16_t upper_ascii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Reads "#123" as the number 123, so it matches the integer name 123. "#", "#0", "#12x" and
// "#65536" are not numbers and stay text.
std::optional<WORD> numbered_name(const std::u16string& text) {
  if (text.size() < 2 || text[0] != u'#') return std::nullopt;
  unsigned value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - u'0');
    // Testing after each digit also prevents overflow: the largest value reached is 65535 * 10 + 9
    // = 655359.
    if (value > 0xFFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<WORD>(value);
}

// One registered resource; the handle table holds it under its HRSRC.
class resource_object : public kernel_object {
 public:
  resource_object(HMODULE module, resource_key type, resource_key name, std::span<const BYTE> data)
      : module(module), type(std::move(type)), name(std::move(name)), bytes(data.begin(), data.end()) {
    bytes.reserve(1);  // an empty resource still has an address
  }
  HMODULE module;
  resource_key type;
  resource_key name;
  std::vector<BYTE> bytes;
};

struct module_resources {
  std::mutex mutex;
  std::vector<std::pair<HRSRC, std::shared_ptr<resource_object>>> entries;  // newest last

  // Built on first use, so registration works even from the constructor of a static object in
  // another source file.
  static module_resources& instance() {
    static module_resources table;
    return table;
  }
};

// Carries no data; it exists to give the executable a handle value of its own.
class executable_module_object : public kernel_object {};

HMODULE canonical(HMODULE module) { return module ? module : orx_executable_module(); }

enum class lookup_failure { no_module, no_type, no_name };

// Returns the handle, or null with how far the closest entry matched; the failure value means
// nothing when a handle is returned.
std::pair<HRSRC, lookup_failure> lookup(HMODULE module, const resource_key& type, const resource_key& name) {
  module = canonical(module);
  auto& table = module_resources::instance();
  std::lock_guard lock(table.mutex);
  lookup_failure failure = lookup_failure::no_module;
  // Newest first, so registering the same key again hides the earlier entry, while handles already
  // given out for that one still resolve.
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
    const resource_object& entry = *it->second;
    if (entry.module != module) continue;
    // Moves up from no_module only. Without the test, a later entry of another type would turn
    // no_name back into no_type.
    if (failure == lookup_failure::no_module) failure = lookup_failure::no_type;
    if (!(entry.type == type)) continue;
    failure = lookup_failure::no_name;
    if (entry.name == name) return {it->first, failure};
  }
  return {nullptr, failure};
}

// Shared by the A and W exports; the type of Text picks the resource_key::from overload. Name
// comes before type here, as in the Win32 call, but lookup takes type first.
template <class Text>
HRSRC find_resource(HMODULE module, Text name, Text type) {
  auto type_key = resource_key::from(type);
  auto name_key = resource_key::from(name);
  if (!type_key || !name_key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto [found, failure] = lookup(module, *type_key, *name_key);
  if (found) return found;
  switch (failure) {
    case lookup_failure::no_module: SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND); break;
    case lookup_failure::no_type: SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND); break;
    case lookup_failure::no_name: SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND); break;
  }
  return nullptr;
}

// Sets the last error itself, so callers just return their failure value on null.
std::shared_ptr<resource_object> resource_of(HRSRC resource) {
  auto object = object_of<resource_object>(resource);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

// A key is either a number or upper-cased text. Folding a to z here is what makes text names
// compare without regard to ASCII case.
resource_key::resource_key(std::u16string text) {
  if (auto id = numbered_name(text)) {
    id_ = *id;
    return;
  }
  for (char16_t& c : text) c = upper_ascii(c);
  text_ = std::move(text);
}

std::optional<resource_key> resource_key::from(LPCSTR name) {
  if (!name) return std::nullopt;
  // A pointer value below 0x10000 is an integer name, not an address, so this test must come
  // before the text is read.
  if (IS_INTRESOURCE(name)) return resource_key(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  // Resource names are ASCII in practice; other bytes keep their value.
  std::u16string text;
  // The cast prevents sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (const char* p = name; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
  if (text.empty()) return std::nullopt;
  return resource_key(std::move(text));
}

std::optional<resource_key> resource_key::from(LPCWSTR name) {
  if (!name) return std::nullopt;
  if (IS_INTRESOURCE(name)) return resource_key(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  std::u16string text(name);
  if (text.empty()) return std::nullopt;
  return resource_key(std::move(text));
}

bool resource_key::operator==(const resource_key& other) const {
  return id_ == other.id_ && text_ == other.text_;
}

void register_resource(HMODULE module, const resource_key& type, const resource_key& name,
                       std::span<const BYTE> data) {
  // Stores the real handle in place of null, as lookup does on its side; otherwise entries
  // registered with null would not be found.
  module = canonical(module);
  auto object = std::make_shared<resource_object>(module, type, name, data);
  // The handle exists before the entry is listed, so a concurrent lookup cannot find an entry
  // without one.
  HRSRC handle = add_handle<HRSRC>(object);
  auto& table = module_resources::instance();
  std::lock_guard lock(table.mutex);
  table.entries.emplace_back(handle, std::move(object));
}

// Returns a view of the registered bytes, not a copy, and leaves the last error alone when nothing
// matches.
std::optional<resource_bytes> find_resource_bytes(HMODULE module, const resource_key& type,
                                                  const resource_key& name) {
  auto found = lookup(module, type, name).first;
  if (!found) return std::nullopt;
  auto object = object_of<resource_object>(found);
  if (!object) return std::nullopt;
  return resource_bytes{object->bytes.data(), object->bytes.size()};
}

// Registers under the executable's module; a null or empty type registers nothing and reports
// nothing.
resource_registrar::resource_registrar(LPCSTR type, WORD name, std::span<const BYTE> data) {
  if (auto type_key = resource_key::from(type)) register_resource(nullptr, *type_key, resource_key(name), data);
}

}  // namespace orx::platform

using namespace orx::platform;

HMODULE orx_executable_module() {
  // Created once, even with concurrent first calls; module comparisons rely on the value staying
  // the same.
  static HMODULE module = add_handle<HMODULE>(std::make_shared<executable_module_object>());
  return module;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return find_resource(module, name, type); }

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return find_resource(module, name, type); }

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  auto object = resource_of(resource);
  if (!object) return nullptr;
  // Null skips the ownership check here, whereas in a lookup it means the executable. Any other
  // module must be the one the resource was registered under.
  if (module && canonical(module) != object->module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Registered data never goes away, so its address is the handle.
  return const_cast<BYTE*>(object->bytes.data());
}

// LoadResource already returned the data's address, so there is nothing to lock or convert.
LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  auto object = resource_of(resource);
  if (!object) return 0;
  if (module && canonical(module) != object->module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(object->bytes.size());
}

// FALSE is this call's success value in Win32. Nothing is released, because the table owns the
// bytes.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }
