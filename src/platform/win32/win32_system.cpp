#include "win32_platform.h"
#include "win32_text.h"

namespace zq::win32 {

bool Win32Platform::fileExists(const Text& path) const
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

StartResult Win32Platform::startProgram(const Text& path)
{
    // The program is named as the application itself, so no search along
    // the path and no shell; the command line repeats it, quoted.
    const std::wstring application = wide(path);
    std::wstring commandLine = L"\"" + application + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return {false, systemMessage(GetLastError())};
    // Lets the new program take the focus from us.
    AllowSetForegroundWindow(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {true, {}};
}

} // namespace zq::win32
