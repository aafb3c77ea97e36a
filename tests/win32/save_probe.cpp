// Saves a text through the real backend, as the main window does once it has
// the file name and the text box's text. Exit status 0 when saved, with the
// count of characters written as "?" on stdout; 1 with the reason when not.
// Usage: zq_save_probe PATH UNITS         a text of UNITS letters
//        zq_save_probe PATH --text FILE   the text held in FILE as UTF-16LE
// With ZQ_SAVE_PROBE_STOP naming a file, a save in place makes that file and
// stops for good once the new text is over the old, for a test to end it.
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

BOOL WINAPI stopForGood(HANDLE)
{
    CloseHandle(CreateFileW(stopMark, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(INFINITE);
    return FALSE;
}

} // namespace

int main()
{
    if (GetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", stopMark, MAX_PATH))
        zq::win32::fileCalls().setEndOfFile = stopForGood;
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
