#include "win32_file_calls.h"

namespace zq::win32 {

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

FileCalls& fileCalls()
{
    static FileCalls calls;
    return calls;
}

} // namespace zq::win32
