/* The binary interface between the program and its plugins: the table a
 * plugin exports as the data symbol "orxbeam_plugin", and the table of host
 * functions the plugin receives in init. Plugin authors include this header
 * alone; it is valid C and C++.
 *
 * Everything else travels as packets: the host hands the plugin packets
 * through `packet`, the plugin asks the host for GUI work through
 * `host_gui_command`. A packet's last element is its tag (a text).
 *
 * Build a plugin as a shared object that exports nothing but the table:
 *   -fPIC -shared -fvisibility=hidden -Wl,-Bsymbolic -Wl,--no-undefined
 * The host exports its own symbols; without -Bsymbolic and hidden visibility
 * a plugin's calls to its own functions may bind to the host's namesakes.
 * The host catches whatever a plugin function throws, so the function types
 * are not noexcept. */
#ifndef ORXBEAM_PLUGIN_H
#define ORXBEAM_PLUGIN_H

#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#endif

/* stdcall exists on 32-bit x86 only; elsewhere the platform's own convention. */
#if defined(__i386__)
#define ORXBEAM_CALL __attribute__((stdcall))
#else
#define ORXBEAM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The six host functions, in this order. Texts are NUL-terminated 8-bit
 * strings; `int` is 32 bits. */
typedef struct host_api_table {
  /* Writes "<plugin_name> text" to the program's GUI log. */
  void(ORXBEAM_CALL* host_log)(const char* plugin_name, const char* text);
  /* Adds a local message line to the chat; flag nonzero: the side-labelled form. */
  void(ORXBEAM_CALL* host_add_chat_line)(const char* plugin_name, const char* text, int flag);
  /* Sends bytes to the peer on the plugin's channel. */
  void(ORXBEAM_CALL* host_send_data)(const char* plugin_name, const char* bytes, int length);
  /* Performs the GUI command whose word is the packet's tag; its result.
   * Any thread: words that work on the main window run on its thread.
   * Two words carry no address the host would keep: "load-plugin" takes the
   * 64-bit address of a further table of the caller's own library after its
   * module handle (0: the caller's), and "skin-set-xform" the text
   * "m11 m12 m21 m22 dx dy" (or "none") after the window handle. */
  int(ORXBEAM_CALL* host_gui_command)(const char* plugin_name, const char* packet, int length);
  /* Copies the language text of "generic_" + key as UTF-8: length + 1, or -1
   * (buffer left empty) when it does not fit or size is below 1. */
  int(ORXBEAM_CALL* host_get_lang_text)(const char* key, char* buffer, unsigned size);
  /* Copies the command-line value after the argument `key` (1), else the
   * configuration file's value (its length); -1 on failure or size below 1. */
  int(ORXBEAM_CALL* host_get_config)(const char* key, char* buffer, int size);
} host_api_table;

/* What a plugin exports as "orxbeam_plugin": eleven pointer-sized slots. */
typedef struct plugin_api_table {
  /* 0 failure; 2 success, channel data on a host thread of its own; else success. */
  int(ORXBEAM_CALL* init)(const host_api_table* host);
  void(ORXBEAM_CALL* start)(void);
  void(ORXBEAM_CALL* shutdown)(void);
  const char* name; /* at most 255 bytes; equal to the package's "name" */
  int version;
  /* Nonzero: the peer's version of this plugin is acceptable. */
  int(ORXBEAM_CALL* accepts)(int peer_version);
  /* 1 channel on both sides, 0 refused by the peer, -1 peer without negotiation. */
  void(ORXBEAM_CALL* connect)(int state);
  void(ORXBEAM_CALL* stop)(void);
  /* One message that arrived on the plugin's channel. */
  void(ORXBEAM_CALL* data)(const char* bytes, int length);
  /* One host packet; the result goes back to whoever asked. */
  int(ORXBEAM_CALL* packet)(const char* bytes, int length);
  /* The session channel's queued output has drained. */
  void(ORXBEAM_CALL* writable)(void);
} plugin_api_table;

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define ORXBEAM_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define ORXBEAM_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#if defined(__x86_64__)
ORXBEAM_STATIC_ASSERT(sizeof(plugin_api_table) == 88, "plugin_api_table is eleven 8-byte slots");
ORXBEAM_STATIC_ASSERT(offsetof(plugin_api_table, name) == 24, "name is slot 3");
ORXBEAM_STATIC_ASSERT(offsetof(plugin_api_table, version) == 32, "version is an int at offset 32");
ORXBEAM_STATIC_ASSERT(offsetof(plugin_api_table, accepts) == 40, "accepts is slot 5");
ORXBEAM_STATIC_ASSERT(offsetof(plugin_api_table, writable) == 80, "writable is slot 10");
ORXBEAM_STATIC_ASSERT(sizeof(host_api_table) == 48, "host_api_table is six 8-byte slots");
#elif defined(__i386__)
ORXBEAM_STATIC_ASSERT(sizeof(plugin_api_table) == 44, "plugin_api_table is eleven 4-byte words");
ORXBEAM_STATIC_ASSERT(offsetof(plugin_api_table, version) == 16, "version is word 4");
ORXBEAM_STATIC_ASSERT(sizeof(host_api_table) == 24, "host_api_table is six 4-byte words");
#endif

/* Defines the exported table:
 *   ORXBEAM_PLUGIN_TABLE = { my_init, my_start, ... };  */
#ifdef __cplusplus
#define ORXBEAM_PLUGIN_TABLE \
  extern "C" __attribute__((visibility("default"))) const plugin_api_table orxbeam_plugin
#else
#define ORXBEAM_PLUGIN_TABLE __attribute__((visibility("default"))) const plugin_api_table orxbeam_plugin
#endif

#endif /* ORXBEAM_PLUGIN_H */
