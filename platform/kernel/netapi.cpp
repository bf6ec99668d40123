// netapi32: NetWkstaGetInfo (level 100) and NetApiBufferFree.
#include <windows.h>
#include <lm.h>

#include "platform/kernel/module_internal.h"
#include "platform/kernel/sysinfo_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace orx::platform {
namespace {

// Host names are ASCII (letters, digits, hyphens), so widening is byte by byte.
std::u16string widen_ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

void register_netapi_exports() {
  register_builtin_export("netapi32", "NetWkstaGetInfo", &NetWkstaGetInfo);
  register_builtin_export("netapi32", "NetApiBufferFree", &NetApiBufferFree);
}

}  // namespace orx::platform

using namespace orx::platform;

// Answers for the local machine only: the name helpers take no machine argument, so a non-empty
// server name is refused, even the machine's own. Once the pointer check passes, the result is
// nulled first, so each later failure leaves null there and not a stale pointer.
NET_API_STATUS WINAPI NetWkstaGetInfo(LMSTR server_name, DWORD level, LPBYTE* buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (server_name && server_name[0] != u'\0') return ERROR_BAD_NETPATH;
  if (level != 100) return ERROR_INVALID_LEVEL;

  std::u16string computer = widen_ascii(netbios_computer_name());
  std::u16string langroup = widen_ascii(netbios_domain_name());

  // One block: the record, then both strings, so one NetApiBufferFree frees all.
  size_t strings = (computer.size() + 1 + langroup.size() + 1) * sizeof(WCHAR);
  // calloc pairs with the free in NetApiBufferFree. With the names "PC1" and "LAB" the strings
  // take (3 + 1 + 3 + 1) * 2 = 16 bytes behind the record.
  auto* block = static_cast<BYTE*>(std::calloc(1, sizeof(WKSTA_INFO_100) + strings));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = reinterpret_cast<WKSTA_INFO_100*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + sizeof(WKSTA_INFO_100));
  info->wki100_platform_id = PLATFORM_ID_NT;
  info->wki100_computername = text;
  // The extra unit copies the terminator that c_str() guarantees; for "PC1" the second string then
  // starts 4 units in.
  std::memcpy(text, computer.c_str(), (computer.size() + 1) * sizeof(WCHAR));
  text += computer.size() + 1;
  info->wki100_langroup = text;
  std::memcpy(text, langroup.c_str(), (langroup.size() + 1) * sizeof(WCHAR));
  info->wki100_ver_major = 5;
  info->wki100_ver_minor = 1;
  *buffer = block;
  return NERR_Success;
}

// Expects the start of the block, not a string inside it. Null also succeeds, since free ignores
// it.
NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
  std::free(buffer);
  return NERR_Success;
}
