// The save on real files under Wine, with the file calls of
// win32_file_calls.h failing where a case says: after each, the old text or
// the new one is whole on the disk, and the message says where.
#include "win32_file_calls.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zq::win32::testing {
namespace {

const std::string kOld = "the old module text, longer than the new one\r\n";
const std::string kNew = "the new module\r\n";

enum class Call { Write, Flush, SetEnd, Replace, Move };

struct Fault {
    Call call;
    DWORD error;
    int times = -1;            // failures before the real call runs again; -1: every time
    const wchar_t* on = L"";   // only for files whose name ends so
    bool oldMovedAside = false; // Replace: the old file at the backup's name, as ReplaceFileW leaves it on 1177
};

struct Script {
    std::vector<Fault> faults;
    bool folderTakesNoNewFile = false;
    std::wstring folder;
    DWORD paused = 0;
    // Called with the Unix path of each backup as it is flushed.
    std::function<void(const std::wstring&)> onBackup;
};

const FileCalls kReal;
Script* script = nullptr;

std::wstring lower(std::wstring text)
{
    CharLowerW(text.data());
    return text;
}

std::wstring pathOf(HANDLE handle)
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    return length < MAX_PATH * 4 ? std::wstring(path, length) : std::wstring();
}

bool endsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && lower(text.substr(text.size() - end.size())) == lower(end);
}

const Fault* due(Call call, const std::wstring& name)
{
    for (Fault& fault : script->faults) {
        if (fault.call != call || fault.times == 0 || !endsWith(name, fault.on))
            continue;
        if (fault.times > 0)
            --fault.times;
        return &fault;
    }
    return nullptr;
}

BOOL WINAPI fakeWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (const Fault* fault = due(Call::Write, pathOf(file))) {
        // Half of it reaches the file first, as on a disk that fills up.
        kReal.writeFile(file, data, size / 2, written, overlapped);
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.writeFile(file, data, size, written, overlapped);
}

BOOL WINAPI fakeFlush(HANDLE file)
{
    const std::wstring path = pathOf(file);
    if (script->onBackup && endsWith(path, L".bak"))
        script->onBackup(path);
    if (const Fault* fault = due(Call::Flush, path)) {
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.flushFileBuffers(file);
}

BOOL WINAPI fakeSetEnd(HANDLE file)
{
    if (const Fault* fault = due(Call::SetEnd, pathOf(file))) {
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.setEndOfFile(file);
}

BOOL WINAPI fakeReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                        LPVOID reserved)
{
    if (const Fault* fault = due(Call::Replace, replaced)) {
        if (fault->oldMovedAside)
            MoveFileExW(replaced, backup, 0);
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.replaceFile(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI fakeMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (const Fault* fault = due(Call::Move, to)) {
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.moveFile(from, to, flags);
}

HANDLE WINAPI fakeCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags, HANDLE model)
{
    std::wstring path = name;
    if (path.rfind(L"\\\\?\\", 0) == 0)
        path.erase(0, 4);
    if (script->folderTakesNoNewFile && disposition == CREATE_NEW
        && lower(path).rfind(lower(script->folder + L"\\"), 0) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return kReal.createFile(name, access, share, security, disposition, flags, model);
}

VOID WINAPI fakeSleep(DWORD milliseconds)
{
    script->paused += milliseconds;
}

// The save's file calls go through the script while this lives.
class Scripted {
public:
    Scripted(Script& row, bool wine)
    {
        script = &row;
        FileCalls& calls = fileCalls();
        calls.createFile = fakeCreate;
        calls.writeFile = fakeWrite;
        calls.flushFileBuffers = fakeFlush;
        calls.setEndOfFile = fakeSetEnd;
        calls.replaceFile = fakeReplace;
        calls.moveFile = fakeMove;
        calls.sleep = fakeSleep;
        calls.wine = wine;
    }
    ~Scripted()
    {
        fileCalls() = kReal;
        script = nullptr;
    }
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;
};

std::wstring backupFolder()
{
    wchar_t base[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    return std::wstring(base) + L"\\ZQ File Creator";
}

std::vector<std::wstring> filesIn(const std::wstring& folder)
{
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back(folder + L"\\" + entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// The Unix name of a Windows path. WINE: kernel32 exports the conversion.
std::string unixPath(const std::wstring& path)
{
    using Convert = char*(__cdecl*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a command in the Unix shell that runs Wine; what it printed. WINE:
// starts a Unix program, but its handle tells nothing of its end, so the
// output file appears only once the command is done.
[[maybe_unused]] std::string unixShell(const std::string& command)
{
    static TempFolder outputs;
    static int counter = 0;
    const std::wstring output = outputs.file(L"out" + std::to_wstring(++counter));
    const std::string out = unixPath(output);
    const std::string line = "/bin/sh -c \"{ " + command + "; } >'" + out + ".part' 2>&1; mv '" + out + ".part' '"
                             + out + "'\"";
    std::wstring wideLine(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"Z:\\bin\\sh", wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return "<not started>";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    for (int i = 0; i < 200 && GetFileAttributesW(output.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
    std::string printed = readFile(output);
    DeleteFileW(output.c_str());
    while (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    return printed;
}

struct Saved {
    bool written = false;
    std::wstring reason;
    std::wstring warning;
};

Saved save(Platform& platform, const std::wstring& path, const std::string& bytes,
           const std::function<void()>& beforeCommit = {})
{
    OpenResult opened = platform.openOutputFile(Text(path.begin(), path.end()));
    if (!opened.file)
        return {false, std::wstring(opened.reason.begin(), opened.reason.end()), {}};
    const bool written = opened.file->write(bytes);
    if (beforeCommit)
        beforeCommit();
    const bool committed = written && opened.file->commit();
    const Text reason = opened.file->reason();
    const Text warning = committed ? opened.file->warning() : Text();
    return {committed, std::wstring(reason.begin(), reason.end()), std::wstring(warning.begin(), warning.end())};
}

std::wstring words(DWORD error)
{
    return systemWords(error);
}

std::wstring clause(DWORD error)
{
    std::wstring text = systemWords(error);
    while (!text.empty() && text.back() == L'.')
        text.pop_back();
    return text;
}

std::wstring replaced(std::wstring text, const std::wstring& mark, const std::wstring& by)
{
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

TEST(OutputFile, EachFailureLeavesOneTextWholeAndTheMessageSaysWhere)
{
    enum class After { Old, New, Gone, Neither }; // Neither: no claim, the message names where the old text is
    const std::wstring kNotOnDisk = L"the system could not confirm that it is on the disk: ";
    struct Case {
        const char* name;
        bool wine;      // Wine's choices, or those a save makes on Windows
        bool existing;  // else a new file
        bool hardLink;  // a second name, made with CreateHardLinkW
        std::vector<Fault> faults;
        bool folderTakesNoNewFile;
        bool saved;
        After target;
        int retries;    // 0: never waits, 1: waits and succeeds, 2: gives up after about two seconds
        std::wstring message; // the reason, or the warning of a save; %old% and %new% the files left with each text
    };
    const Case cases[] = {
        {"replaced", false, true, false, {}, false, true, After::New, 0, L""},
        {"a file with a second name is written in place", false, true, true, {}, false, true, After::New, 0, L""},
        {"a sharing violation passes", false, true, false, {{Call::Replace, ERROR_SHARING_VIOLATION, 1}}, false, true,
         After::New, 1, L""},
        {"a sharing violation stays", false, true, false, {{Call::Replace, ERROR_SHARING_VIOLATION}}, false, false,
         After::Old, 2, words(ERROR_SHARING_VIOLATION)},
        {"the old file cannot be removed", false, true, false, {{Call::Replace, ERROR_UNABLE_TO_REMOVE_REPLACED}},
         false, false, After::Old, 2, words(ERROR_UNABLE_TO_REMOVE_REPLACED)},
        {"the new file cannot be renamed", false, true, false, {{Call::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT}},
         false, false, After::Old, 2, words(ERROR_UNABLE_TO_MOVE_REPLACEMENT)},
        {"the new file cannot be renamed once the old is gone, then is moved", false, true, false,
         {{Call::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT, 1, L"", true}}, false, true, After::New, 0, L""},
        {"the new file cannot be renamed once the old is gone, nor moved", false, true, false,
         {{Call::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT, 1, L"", true}, {Call::Move, ERROR_ACCESS_DENIED}}, false,
         false, After::Gone, 0,
         words(ERROR_ACCESS_DENIED) + L" The new text is kept in \"%new%\" and the old one in \"%old%\"."},
        {"the new file cannot be moved: the old one is put back", false, true, false,
         {{Call::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, L"", true}}, false, false, After::Old, 0,
         words(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) + L" The old text was put back."},
        {"the new file cannot be moved, nor the old one back", false, true, false,
         {{Call::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, L"", true}, {Call::Move, ERROR_ACCESS_DENIED}},
         false, false, After::Gone, 0,
         words(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) + L" The new text is kept in \"%new%\" and the old one in \"%old%\"."},
        {"an owner the new file cannot take: written in place", false, true, false,
         {{Call::Replace, ERROR_INVALID_OWNER}}, false, true, After::New, 0, L""},
        {"security the new file cannot take: written in place", false, true, false,
         {{Call::Replace, ERROR_ACCESS_DENIED}}, false, true, After::New, 0, L""},
        {"a folder that takes no new file: written in place", false, true, false, {}, true, true, After::New, 0,
         L""},
        {"a folder that takes no new file, and no way back", false, true, false,
         {{Call::Write, ERROR_DISK_FULL, -1, L"c1a0.zq"}}, true, false, After::Neither, 0,
         words(ERROR_DISK_FULL) + L" The old text could not be put back (" + clause(ERROR_DISK_FULL)
             + L"); it is kept in \"%old%\"."},
        {"Wine: in place", true, true, false, {}, false, true, After::New, 0, L""},
        {"Wine: a file with a second name", true, true, true, {}, false, true, After::New, 0, L""},
        {"Wine: a full disk while overwriting", true, true, false, {{Call::Write, ERROR_DISK_FULL, 1, L"c1a0.zq"}},
         false, false, After::Old, 0, words(ERROR_DISK_FULL) + L" The old text was put back."},
        {"Wine: the end of the file cannot be set", true, true, false, {{Call::SetEnd, ERROR_ACCESS_DENIED, 1}},
         false, false, After::Old, 0, words(ERROR_ACCESS_DENIED) + L" The old text was put back."},
        {"Wine: a full disk, and no way back", true, true, false, {{Call::Write, ERROR_DISK_FULL, -1, L"c1a0.zq"}},
         false, false, After::Neither, 0,
         words(ERROR_DISK_FULL) + L" The old text could not be put back (" + clause(ERROR_DISK_FULL)
             + L"); it is kept in \"%old%\"."},
        {"Wine: no room for the copy of the old text", true, true, false,
         {{Call::Write, ERROR_DISK_FULL, -1, L".bak"}}, false, false, After::Old, 0, words(ERROR_DISK_FULL)},
        {"Wine: the text in place, not confirmed on the disk", true, true, false,
         {{Call::Flush, ERROR_IO_DEVICE, 1, L"c1a0.zq"}}, false, true, After::New, 0,
         kNotOnDisk + clause(ERROR_IO_DEVICE) + L"."},
        {"a new file is moved into place", false, false, false, {}, false, true, After::New, 0, L""},
        {"a new file that cannot be moved into place", false, false, false, {{Call::Move, ERROR_ACCESS_DENIED}}, false,
         false, After::Gone, 0, words(ERROR_ACCESS_DENIED)},
        {"Wine: a new file", true, false, false, {}, false, true, After::New, 0, L""},
        {"a new file not confirmed on the disk is not saved", false, false, false,
         {{Call::Flush, ERROR_IO_DEVICE, 1, L".tmp"}}, false, false, After::Gone, 0, words(ERROR_IO_DEVICE)},
    };
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        const std::wstring other = folder.file(L"other.zq");
        if (c.existing)
            writeFile(target, kOld);
        if (c.hardLink) {
            ASSERT_TRUE(CreateHardLinkW(other.c_str(), target.c_str(), nullptr)) << GetLastError();
        }
        Script row;
        row.faults = c.faults;
        row.folderTakesNoNewFile = c.folderTakesNoNewFile;
        row.folder = folder.path();
        Saved saved;
        {
            Scripted scripted(row, c.wine);
            saved = save(*platform, target, kNew);
        }

        EXPECT_EQ(saved.written, c.saved) << ::testing::PrintToString(std::string(saved.reason.begin(), saved.reason.end()));
        const std::string now = readFile(target);
        switch (c.target) {
        case After::Old: EXPECT_EQ(now, kOld); break;
        case After::New: EXPECT_EQ(now, kNew); break;
        case After::Gone: EXPECT_EQ(now, "<missing>"); break;
        case After::Neither: break;
        }
        if (c.hardLink) {
            EXPECT_EQ(readFile(other), now) << "the file no longer has both names";
        }
        std::map<std::wstring, std::wstring> kept; // %old% or %new% to the file that holds it
        std::vector<std::wstring> left = filesIn(folder.path());
        const std::vector<std::wstring> aside = filesIn(backupFolder());
        left.insert(left.end(), aside.begin(), aside.end());
        for (const std::wstring& file : left) {
            if (file == target || file == other)
                continue;
            const std::string bytes = readFile(file);
            EXPECT_TRUE(bytes == kOld || bytes == kNew) << "a file left with neither text";
            kept[bytes == kOld ? L"%old%" : L"%new%"] = file;
            EXPECT_NE(saved.reason.find(file), std::wstring::npos) << "the message does not name a file left";
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(file.c_str());
        }
        // Never both texts lost.
        EXPECT_TRUE(!c.existing || now == kOld || now == kNew || !kept.empty());
        std::wstring message = c.message;
        for (const auto& [mark, file] : kept)
            message = replaced(message, mark, file);
        EXPECT_EQ(c.saved ? saved.warning : saved.reason, message);
        if (c.saved) {
            EXPECT_EQ(saved.reason, L"");
        }
        switch (c.retries) {
        case 0: EXPECT_EQ(row.paused, 0u); break;
        case 1: EXPECT_GT(row.paused, 0u); EXPECT_LT(row.paused, 1500u); break;
        default: EXPECT_GE(row.paused, 1500u); EXPECT_LE(row.paused, 2500u); break;
        }
    }
}

} // namespace
} // namespace zq::win32::testing
