# googletest for the cross build, compiled from Debian's /usr/src/googletest
# with the same compiler, since no Windows binaries of it are packaged.
set(ORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources (libgtest-dev)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${ORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# googletest names its targets GTest::gtest and GTest::gtest_main itself.
# The test lists are read when ctest runs, under Wine (the crossing
# emulator), not at build time, so a build needs no Wine prefix.
set(ORVANE_GTEST_DISCOVERY DISCOVERY_MODE PRE_TEST)
# The tests' main() that ends as Orvane ends (test_main.cpp), in place of
# googletest's own.
add_library(orvane_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(orvane_test_main PUBLIC GTest::gtest)
set(ORVANE_GTEST_MAIN orvane_test_main)
