// Saves a text through the real backend, as the main window does once it has
// the file name and the text box's text. Exit status 0 when saved, with the
// count of characters written as "?" on stdout; 1 with the reason when not.
// Usage: zq_save_probe PATH UNITS         a text of UNITS letters
//        zq_save_probe PATH --text FILE   the text held in FILE as UTF-16LE
// With ZQ_SAVE_PROBE_STOP naming a file and ZQ_SAVE_PROBE_STOP_AT a number N,
// the save makes that file and stops for good at its Nth file call (of those
// in win32_file_calls.h), before the call, for a test to end it there. With
// ZQ_SAVE_PROBE_WINDOWS=1 it makes the choices a save makes on Windows.
// The Linux program has its twin in tests/qt/save_probe.cpp.

#include "main_window/module_text_writer.h"
#include "platform/platform.h"
#include "win32_file_calls.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool readFile(const wchar_t* path, std::u16string& text)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool read = GetFileSizeEx(file, &size) && size.QuadPart < 0x7FFFFFFF;
    if (read) {
        text.resize(static_cast<std::size_t>(size.QuadPart) / sizeof(char16_t));
        const DWORD wanted = static_cast<DWORD>(text.size() * sizeof(char16_t));
        DWORD got = 0;
        read = ReadFile(file, text.data(), wanted, &got, nullptr) && got == wanted;
    }
    CloseHandle(file);
    return read;
}

// The reason in the console's code page, as the system gives its messages.
void printReason(const std::u16string& reason)
{
    const std::wstring wide(reason.begin(), reason.end());
    const int count = static_cast<int>(wide.size());
    std::string bytes(static_cast<std::size_t>(count) * 2, '\0');
    bytes.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), count, bytes.data(),
                                                              static_cast<int>(bytes.size()), nullptr, nullptr)));
    std::printf("%s\n", bytes.c_str());
}

wchar_t stopMark[MAX_PATH] = {};
long stopAt = 0;
long callsMade = 0;
const zq::win32::FileCalls real;

void counted()
{
    if (++callsMade < stopAt)
        return;
    CloseHandle(::CreateFileW(stopMark, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(INFINITE);
}

DWORD WINAPI getFileAttributes(LPCWSTR path)
{
    counted();
    return real.getFileAttributes(path);
}
HANDLE WINAPI createFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags, HANDLE model)
{
    counted();
    return real.createFile(path, access, share, security, disposition, flags, model);
}
BOOL WINAPI getFileInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    counted();
    return real.getFileInformation(file, info);
}
BOOL WINAPI deviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD returned, LPOVERLAPPED overlapped)
{
    counted();
    return real.deviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}
BOOL WINAPI readFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
{
    counted();
    return real.readFile(file, data, size, read, overlapped);
}
BOOL WINAPI writeFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    counted();
    return real.writeFile(file, data, size, written, overlapped);
}
BOOL WINAPI flushFileBuffers(HANDLE file)
{
    counted();
    return real.flushFileBuffers(file);
}
BOOL WINAPI setEndOfFile(HANDLE file)
{
    counted();
    return real.setEndOfFile(file);
}
BOOL WINAPI setFileInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    counted();
    return real.setFileInformation(file, kind, info, size);
}
BOOL WINAPI getDiskFreeSpace(LPCWSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free)
{
    counted();
    return real.getDiskFreeSpace(folder, available, total, free);
}
BOOL WINAPI lockFile(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED overlapped)
{
    counted();
    return real.lockFile(file, flags, reserved, low, high, overlapped);
}
DWORD WINAPI getSecurityInfo(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor)
{
    counted();
    return real.getSecurityInfo(file, type, what, owner, group, dacl, sacl, descriptor);
}
DWORD WINAPI setSecurityInfo(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl)
{
    counted();
    return real.setSecurityInfo(file, type, what, owner, group, dacl, sacl);
}
BOOL WINAPI createDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    counted();
    return real.createDirectory(path, security);
}
BOOL WINAPI moveFile(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    counted();
    return real.moveFile(from, to, flags);
}
BOOL WINAPI deleteFile(LPCWSTR path)
{
    counted();
    return real.deleteFile(path);
}
BOOL WINAPI closeHandle(HANDLE handle)
{
    counted();
    return real.closeHandle(handle);
}

// Every file call of the save is counted, and the one at stopAt never made.
void stopAtCall()
{
    wchar_t number[32] = {};
    if (!GetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", stopMark, MAX_PATH)
        || !GetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP_AT", number, 32))
        return;
    stopAt = std::wcstol(number, nullptr, 10);
    zq::win32::FileCalls& calls = zq::win32::fileCalls();
    calls.getFileAttributes = getFileAttributes;
    calls.createFile = createFile;
    calls.getFileInformation = getFileInformation;
    calls.deviceIoControl = deviceIoControl;
    calls.readFile = readFile;
    calls.writeFile = writeFile;
    calls.flushFileBuffers = flushFileBuffers;
    calls.setEndOfFile = setEndOfFile;
    calls.setFileInformation = setFileInformation;
    calls.getDiskFreeSpace = getDiskFreeSpace;
    calls.lockFile = lockFile;
    calls.getSecurityInfo = getSecurityInfo;
    calls.setSecurityInfo = setSecurityInfo;
    calls.createDirectory = createDirectory;
    calls.moveFile = moveFile;
    calls.deleteFile = deleteFile;
    calls.closeHandle = closeHandle;
}

} // namespace

int main()
{
    stopAtCall();
    wchar_t windows[4] = {};
    if (GetEnvironmentVariableW(L"ZQ_SAVE_PROBE_WINDOWS", windows, 4) && windows[0] == L'1')
        zq::win32::fileCalls().wine = false;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool fromFile = argc == 4 && std::wcscmp(argv[2], L"--text") == 0;
    if (argc != 3 && !fromFile) {
        std::fprintf(stderr, "usage: zq_save_probe PATH UNITS | zq_save_probe PATH --text FILE\n");
        return 2;
    }
    const std::wstring path = argv[1];
    std::u16string text;
    if (fromFile) {
        if (!readFile(argv[3], text)) {
            std::fprintf(stderr, "cannot read the text file (error %lu)\n", GetLastError());
            return 2;
        }
    } else {
        const std::size_t units = std::wcstoull(argv[2], nullptr, 10);
        text.resize(units);
        for (std::size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(u'a' + i % 26);
    }
    LocalFree(argv);

    int platformArgc = 0;
    const std::unique_ptr<zq::Platform> platform = zq::createPlatform(platformArgc, nullptr, u"Save probe");
    zq::CopiedTextReader reader(std::move(text));
    const zq::WriteResult result = zq::writeModuleText(*platform, std::u16string(path.begin(), path.end()), reader);
    if (result.written) {
        std::printf("%u\n", static_cast<unsigned>(result.replaced));
        return 0;
    }
    printReason(result.reason);
    return 1;
}
