// The program as a user runs it, killed while it writes a save over an
// existing file, then started again twice.
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <set>
#include <string>

namespace zq::win32::testing {
namespace {

const std::wstring kMainCaption = L"Talvor Coms File Creator";
const std::wstring kSaveDialogCaption = L"FILE NAME MUST BE THE SAME AS THE MAP NAME";
const std::wstring kNoticeTitle = L"Zendrik's ZQ File Creator";

std::wstring stateFolder()
{
    wchar_t base[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    return std::wstring(base) + L"\\ZQ File Creator";
}

std::set<std::wstring> records()
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((stateFolder() + L"\\interrupted-save-*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

struct Search {
    DWORD process;
    const std::wstring& caption;
    HWND found = nullptr;
};

BOOL CALLBACK matchDialog(HWND hwnd, LPARAM lParam)
{
    auto& search = *reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    if (process == search.process && IsWindowVisible(hwnd) && std::wstring(name) == L"#32770"
        && windowText(hwnd) == search.caption) {
        search.found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// That process's dialog with this caption, waited for up to timeoutMs.
HWND dialogOf(DWORD process, const std::wstring& caption, DWORD timeoutMs)
{
    Search search{process, caption};
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(10);
    } while (!search.found && GetTickCount64() < end);
    return search.found;
}

// Replaces the text box's text as a user pasting it would. WINE: a text of
// a million characters sent to another process's window in one message had
// not arrived after a minute; through the clipboard it takes seconds.
bool paste(HWND textBox, const std::wstring& text)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* at = data ? GlobalLock(data) : nullptr;
    if (!at) {
        GlobalFree(data);
        return false;
    }
    memcpy(at, text.c_str(), bytes);
    GlobalUnlock(data);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(data);
        return false;
    }
    EmptyClipboard();
    const bool given = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    CloseClipboard();
    if (!given) {
        GlobalFree(data);
        return false;
    }
    SendMessageW(textBox, EM_SETSEL, 0, -1);
    SendMessageW(textBox, WM_PASTE, 0, 0);
    return static_cast<std::size_t>(SendMessageW(textBox, WM_GETTEXTLENGTH, 0, 0)) == text.size();
}

std::wstring minuteNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[32] = {};
    swprintf(text, 32, L"%04u-%02u-%02u at %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    return text;
}

// The records a test made are taken away after it, whatever became of it.
class InterruptedSave : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const std::wstring& name : records())
            if (!before_.count(name))
                DeleteFileW((stateFolder() + L"\\" + name).c_str());
    }

    std::set<std::wstring> before_ = records();
};

TEST_F(InterruptedSave, TheNextStartNamesTheFileAndItsOldTextOnceAndTheOneAfterSaysNothing)
{
    ASSERT_TRUE(before_.empty()) << "records left from before: " << ::testing::PrintToString(*before_.begin());
    TempFolder folder;
    const std::wstring file = folder.file(L"c1a0.zq");
    std::string oldText;
    for (int line = 0; line < 1000; ++line)
        oldText += "the old module, line " + std::to_string(line) + "\r\n";
    writeFile(file, oldText);
    // Large enough that writing it over the file takes a while.
    std::wstring newText;
    while (newText.size() < 4u << 20)
        newText += L"the new module, a long line of it that goes on and on\r\n";

    std::wstring began;
    {
        Process program;
        ASSERT_TRUE(program.start(programPath())) << ::testing::PrintToString(systemWords(GetLastError()));
        const DWORD id = program.info.dwProcessId;
        HWND main = waitForWindowOf(id, kMainCaption);
        ASSERT_TRUE(main) << "no main window";
        ASSERT_TRUE(paste(child(main, L"Edit", nullptr), newText)) << "the new text is not in the text box";
        PostMessageW(child(main, L"Button", L"Save"), BM_CLICK, 0, 0);
        HWND dialog = dialogOf(id, kSaveDialogCaption, 10000);
        ASSERT_TRUE(dialog) << "no save dialog";
        began = minuteNow();
        SetWindowTextW(GetDlgItem(dialog, 0x47c), file.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);

        // Killed as soon as the save has begun to write over the file: its
        // record, whole, and the copy come before the first write. (The
        // record cannot be read meanwhile: the save holds it locked.)
        std::set<std::wstring> now;
        const auto whole = [&] {
            WIN32_FILE_ATTRIBUTE_DATA seen{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &seen) || seen.nFileSizeLow == oldText.size())
                return false;
            now = records();
            for (const std::wstring& name : now)
                if (!before_.count(name))
                    return true;
            return false;
        };
        const ULONGLONG end = GetTickCount64() + 60000;
        bool recorded = false;
        while (!(recorded = whole()) && GetTickCount64() < end
               && WaitForSingleObject(program.info.hProcess, 0) == WAIT_TIMEOUT)
            ;
        ASSERT_TRUE(recorded) << "the save wrote no whole record of itself, or did not begin to write the file";
        ASSERT_TRUE(TerminateProcess(program.info.hProcess, 9));
        ASSERT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
        ASSERT_EQ(records().size(), now.size()) << "the save ended before the kill: its record is gone";
    }
    const std::wstring ended = minuteNow();
    EXPECT_EQ(readFile(file + L".old-text"), oldText);

    {
        Process program;
        ASSERT_TRUE(program.start(programPath()));
        HWND box = dialogOf(program.info.dwProcessId, kNoticeTitle, 20000);
        ASSERT_TRUE(box) << "the next start said nothing of the interrupted save";
        const std::wstring said = windowText(GetDlgItem(box, 0xFFFF));
        // The save began in one of these two minutes.
        const auto notice = [&](const std::wstring& when) {
            return L"The save of \"" + file + L"\" on " + when
                   + L" was interrupted, so the file may hold part of the new text. Its old text is kept in \"" + file
                   + L".old-text\".";
        };
        EXPECT_TRUE(said == notice(began) || said == notice(ended)) << ::testing::PrintToString(said);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        for (int i = 0; i < 1000 && IsWindow(box); ++i)
            Sleep(10);
        ASSERT_FALSE(IsWindow(box)) << "the box did not close";
        HWND main = waitForWindowOf(program.info.dwProcessId, kMainCaption);
        ASSERT_TRUE(main);
        EXPECT_FALSE(dialogOf(program.info.dwProcessId, kNoticeTitle, 1000)) << "one box for one interrupted save";
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(records(), before_) << "the record was not forgotten";
    EXPECT_EQ(readFile(file + L".old-text"), oldText) << "the copy went with the record";

    Process program;
    ASSERT_TRUE(program.start(programPath()));
    HWND main = waitForWindowOf(program.info.dwProcessId, kMainCaption);
    ASSERT_TRUE(main);
    EXPECT_FALSE(dialogOf(program.info.dwProcessId, kNoticeTitle, 3000)) << "a later start told of it again";
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForSingleObject(program.info.hProcess, 10000), WAIT_OBJECT_0);
}

} // namespace
} // namespace zq::win32::testing
