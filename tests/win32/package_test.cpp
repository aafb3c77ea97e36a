// The program as a user gets it, unpacked from the zip. ctest skips it:
// run_under_wine.sh makes the zip, unpacks it and names the unpacked program
// in ZQ_UNPACKED_PROGRAM.
#include "win32_test_support.h"

#include <gtest/gtest.h>

namespace zq::win32::testing {
namespace {

TEST(Package, TheUnpackedProgramOpensItsMainWindowAndEndsWithIt)
{
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"ZQ_UNPACKED_PROGRAM", path, MAX_PATH))
        GTEST_SKIP() << "ZQ_UNPACKED_PROGRAM names no unpacked program";
    Process program;
    ASSERT_TRUE(program.start(path)) << ::testing::PrintToString(std::wstring(path)) << ": "
                                     << ::testing::PrintToString(systemWords(GetLastError()));
    HWND main = waitForWindowOf(program.info.dwProcessId, L"Talvor Coms File Creator");
    ASSERT_TRUE(main) << "no main window within 10 seconds";
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(program.info.hProcess, &status);
    EXPECT_EQ(status, 0u);
}

} // namespace
} // namespace zq::win32::testing
