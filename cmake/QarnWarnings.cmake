# Warning and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(QARN_WERROR)
  add_compile_options(-Werror)
endif()

if(QARN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QARN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QARN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QARN_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzz builds (tests/fuzz) give libFuzzer the coverage of every library the targets call.
if(QARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
