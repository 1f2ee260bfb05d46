# Warnings for the project's own targets. Errors only for developers (the
# dev preset and CI turn them on), so a packager with a newer compiler is
# not stopped by a new warning.
option(ORVANE_WERROR "Treat warnings as errors" OFF)
add_library(orvane_warnings INTERFACE)
if(MSVC)
  target_compile_options(orvane_warnings INTERFACE /W4)
else()
  target_compile_options(orvane_warnings INTERFACE
    -Wall -Wextra          # the usual set
    -Wshadow               # a local hiding a member is a classic bug source
    -Wnon-virtual-dtor     # interfaces are deleted through base pointers
    -Wconversion           # byte counts and doubles meet in progress maths
    -Wno-sign-conversion)  # size_t vs int noise from the standard library
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports impossible overlaps (offsets near 2^63) inside
    # std::string's operator+ and assignment once it inlines them, depending
    # on what else the file holds (GCC bug 105329).
    target_compile_options(orvane_warnings INTERFACE -Wno-restrict)
  endif()
  if(PROJECT_IS_TOP_LEVEL AND ORVANE_WERROR)
    target_compile_options(orvane_warnings INTERFACE -Werror)
  endif()
endif()

# Sanitizers for everything built here: "address" (AddressSanitizer with
# UBSan; ON means the same) or "thread" (ThreadSanitizer). The two cannot
# share one build.
set(ORVANE_SANITIZE OFF CACHE STRING "Sanitizers: OFF, address (ASan+UBSan) or thread (TSan)")
set_property(CACHE ORVANE_SANITIZE PROPERTY STRINGS OFF address thread)
string(TOUPPER "${ORVANE_SANITIZE}" orvane_sanitize)
if(MSVC OR NOT ORVANE_SANITIZE)
elseif(orvane_sanitize STREQUAL "THREAD")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(orvane_sanitize MATCHES "^(ADDRESS|ON|TRUE|YES|Y|1)$")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misreads the instrumented standard library
    # (std::regex, std::string) and reports these two in its own headers.
    target_compile_options(orvane_warnings INTERFACE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
else()
  message(FATAL_ERROR "ORVANE_SANITIZE must be OFF, address or thread, not ${ORVANE_SANITIZE}")
endif()
