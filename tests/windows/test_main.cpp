// main() of the unit and route tests in the Windows build. It ends the
// process the way Orvane itself ends (at once, whatever other threads are
// doing) rather than through the C runtime's exit: under Wine, a test
// program that had passed sometimes hung in that exit, after its last line,
// until ctest's time limit ended it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;  // not reached
}
