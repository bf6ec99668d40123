# The PAC engine: Duktape compiled from the source the duktape-dev package
# ships, with a configuration that enables the interrupt counter and the
# execution time-out check. Debian's shared library has neither, so a script
# that loops would never return.
find_path(DUKTAPE_SOURCE_DIR duktape.c PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)
set(duktape_dir ${CMAKE_CURRENT_BINARY_DIR}/duktape)

# Copies a file of the package into the build with one text replaced; the
# text must be there. Written only when changed, so a reconfigure does not
# rebuild the engine.
function(duktape_copy_replacing name old new)
  file(READ ${DUKTAPE_SOURCE_DIR}/${name} content)
  string(FIND "${content}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DUKTAPE_SOURCE_DIR}/${name}: \"${old}\" not found")
  endif()
  string(REPLACE "${old}" "${new}" content "${content}")
  file(WRITE ${duktape_dir}/${name}.new "${content}")
  configure_file(${duktape_dir}/${name}.new ${duktape_dir}/${name} COPYONLY)
endfunction()

# The check is polled by the interrupt counter; its argument is the heap's
# user data (the engine's per-heap bounds, platform/inet/pac_engine.cpp).
duktape_copy_replacing(duk_config.h "/* __OVERRIDE_DEFINES__ */" [=[
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) orx_pac_time_is_up(udata)
#if defined(__cplusplus)
extern "C" int orx_pac_time_is_up(void *udata);
#else
extern int orx_pac_time_is_up(void *udata);
#endif
]=])
# The time-out is polled once per interrupt interval of bytecode
# instructions; the engine's interval (256 Ki) lets a loop around a slow
# built-in (a long join, a failing allocation) run for seconds past its
# deadline, so the copy polls every 16 Ki instructions.
duktape_copy_replacing(duktape.c "#define DUK_HTHREAD_INTCTR_DEFAULT (256L * 1024L)"
                       "#define DUK_HTHREAD_INTCTR_DEFAULT (16L * 1024L)")
configure_file(${DUKTAPE_SOURCE_DIR}/duktape.h ${duktape_dir}/duktape.h COPYONLY)

add_library(orx-duktape STATIC ${duktape_dir}/duktape.c)
target_include_directories(orx-duktape PUBLIC ${duktape_dir})
# The engine's own warnings are not ours to fix.
target_compile_options(orx-duktape PRIVATE -w -Wno-error)
target_link_libraries(orx-duktape PUBLIC m)
