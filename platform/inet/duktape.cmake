# The PAC engine: Duktape compiled from the source the duktape-dev package
# ships, with a configuration that enables the interrupt counter and the
# execution time-out check. Debian's shared library has neither, so a script
# that loops would never return.
find_path(DUKTAPE_SOURCE_DIR duktape.c PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)

set(duktape_dir ${CMAKE_CURRENT_BINARY_DIR}/duktape)
file(READ ${DUKTAPE_SOURCE_DIR}/duk_config.h duktape_config)
set(duktape_marker "/* __OVERRIDE_DEFINES__ */")
string(FIND "${duktape_config}" "${duktape_marker}" duktape_marker_at)
if(duktape_marker_at EQUAL -1)
  message(FATAL_ERROR "${DUKTAPE_SOURCE_DIR}/duk_config.h has no override section")
endif()
# The check is polled by the interrupt counter; its argument is the heap's
# user data (the engine's per-heap bounds, platform/inet/pac_engine.cpp).
set(duktape_overrides [=[
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) orx_pac_time_is_up(udata)
#if defined(__cplusplus)
extern "C" int orx_pac_time_is_up(void *udata);
#else
extern int orx_pac_time_is_up(void *udata);
#endif
]=])
string(REPLACE "${duktape_marker}" "${duktape_overrides}" duktape_config "${duktape_config}")
file(WRITE ${duktape_dir}/duk_config.h.new "${duktape_config}")
# Copies only when changed, so a reconfigure does not rebuild the engine.
configure_file(${duktape_dir}/duk_config.h.new ${duktape_dir}/duk_config.h COPYONLY)
configure_file(${DUKTAPE_SOURCE_DIR}/duktape.h ${duktape_dir}/duktape.h COPYONLY)
# The time-out is polled once per interrupt interval of bytecode
# instructions; the engine's interval (256 Ki) lets a loop around a slow
# built-in (a long join, a failing allocation) run for seconds past its
# deadline, so the copy polls every 16 Ki instructions.
file(READ ${DUKTAPE_SOURCE_DIR}/duktape.c duktape_source)
set(duktape_interval "#define DUK_HTHREAD_INTCTR_DEFAULT (256L * 1024L)")
string(FIND "${duktape_source}" "${duktape_interval}" duktape_interval_at)
if(duktape_interval_at EQUAL -1)
  message(FATAL_ERROR "${DUKTAPE_SOURCE_DIR}/duktape.c: no interrupt interval to set")
endif()
string(REPLACE "${duktape_interval}" "#define DUK_HTHREAD_INTCTR_DEFAULT (16L * 1024L)" duktape_source "${duktape_source}")
file(WRITE ${duktape_dir}/duktape.c.new "${duktape_source}")
configure_file(${duktape_dir}/duktape.c.new ${duktape_dir}/duktape.c COPYONLY)

add_library(orx-duktape STATIC ${duktape_dir}/duktape.c)
target_include_directories(orx-duktape PUBLIC ${duktape_dir})
# The engine's own warnings are not ours to fix.
target_compile_options(orx-duktape PRIVATE -w -Wno-error)
target_link_libraries(orx-duktape PUBLIC m)
