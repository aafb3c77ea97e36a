// Stands in for System Information: notes where it was started from and how
// it was asked to show its window, in the file named by ZQ_STARTED_LOG.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    wchar_t log[32768] = {};
    if (!GetEnvironmentVariableW(L"ZQ_STARTED_LOG", log, 32768))
        return 1;
    wchar_t path[32768] = {};
    GetModuleFileNameW(nullptr, path, 32768);
    const std::wstring line = std::wstring(path) + L"|" + std::to_wstring(show);
    HANDLE file = CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return 0;
}
