# Makes the build's test signing keys (KEY_DIR/publisher.pem, stranger.pem)
# when they are missing; each is written whole under another name first.
foreach(name publisher stranger)
  set(key ${KEY_DIR}/${name}.pem)
  if(NOT EXISTS ${key})
    file(MAKE_DIRECTORY ${KEY_DIR})
    execute_process(COMMAND openssl genrsa -out ${key}.part 4096
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "openssl genrsa failed for ${name}")
    endif()
    file(RENAME ${key}.part ${key})
  endif()
endforeach()
