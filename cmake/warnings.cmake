# Warnings for the project's own targets. Errors only in the top-level build,
# so a packager with a newer compiler is not stopped by a new warning.
option(ORVANE_WERROR "Treat warnings as errors" ON)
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
  if(PROJECT_IS_TOP_LEVEL AND ORVANE_WERROR)
    target_compile_options(orvane_warnings INTERFACE -Werror)
  endif()
endif()

option(ORVANE_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
if(ORVANE_SANITIZE AND NOT MSVC)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
