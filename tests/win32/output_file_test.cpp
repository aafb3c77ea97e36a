// The save on real files under Wine, with the file calls of
// win32_file_calls.h failing where a case says: after each, the old text or
// the new one is whole on the disk, and the message says where.
#include "win32_file_calls.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // Called with the path of each backup as it is flushed.
    std::function<void(const std::wstring&)> onBackup;
    std::function<void()> onPause;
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
    if (script->onPause)
        script->onPause();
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

// The Unix name in single quotes, for a shell.
std::string unixQuoted(const std::wstring& path)
{
    std::string quoted = "'";
    quoted += unixPath(path);
    quoted += '\'';
    return quoted;
}

// Runs a command in the Unix shell that runs Wine; what it printed. WINE:
// starts a Unix program, but its handle tells nothing of its end, so the
// output file appears only once the command is done.
std::string unixShell(const std::string& command)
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

TEST(OutputFile, UnderWineASaveKeepsTheUnixFileAndKeepsItsOldTextPrivate)
{
    if (!runningUnderWine())
        GTEST_SKIP() << "the Unix side is Wine's";
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    writeFile(target, kOld);
    const std::string file = unixQuoted(target);
    // Another owner than the saver where the saver may give it one.
    ASSERT_EQ(unixShell("chmod 600 " + file + " && { [ $(id -u) -ne 0 ] || chown nobody " + file
                        + "; } && setfacl -m u:daemon:--- " + file + " && setfattr -n user.zq -v kept " + file
                        + " && echo ok"),
              "ok");
    const auto unixSide = [&] {
        return unixShell("stat -c '%a %U %h' " + file + "; getfacl -cp " + file + " | grep daemon; getfattr --absolute-names "
                         "--only-values -n user.zq " + file);
    };
    const std::string before = unixSide();
    ASSERT_EQ(before.substr(0, 4), "600 ");
    ASSERT_NE(before.find(" 1\nuser:daemon:---\nkept"), std::string::npos) << before;
    Script row;
    std::vector<std::string> copies;
    row.onBackup = [&](const std::wstring& path) { copies.push_back(unixShell("stat -c %a " + unixQuoted(path))); };
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    Saved saved;
    {
        Scripted scripted(row, true);
        saved = save(*platform, target, kNew);
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(std::string(saved.reason.begin(), saved.reason.end()));
    EXPECT_EQ(readFile(target), kNew);
    EXPECT_EQ(unixSide(), before) << "mode, owner, ACL entry or attribute lost";
    EXPECT_EQ(copies, std::vector<std::string>{"600"}) << "the copy of the old text is not the user's alone";
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
}

TEST(OutputFile, ASaveInPlaceWaitsForTheLockOfAnotherSave)
{
    const struct {
        const char* name;
        bool releasedWhileItWaits;
    } cases[] = {{"released while it waits", true}, {"held throughout", false}};
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        const HANDLE other = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED whole{};
        ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                               &whole));
        bool locked = true;
        Script row;
        row.onPause = [&] {
            if (c.releasedWhileItWaits && locked)
                locked = !UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole);
        };
        Saved saved;
        {
            Scripted scripted(row, true);
            saved = save(*platform, target, kNew);
        }
        if (locked)
            UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(other);
        EXPECT_EQ(saved.written, c.releasedWhileItWaits);
        EXPECT_EQ(readFile(target), c.releasedWhileItWaits ? kNew : kOld);
        EXPECT_EQ(saved.reason, c.releasedWhileItWaits ? L"" : systemWords(ERROR_LOCK_VIOLATION));
        if (!c.releasedWhileItWaits) {
            EXPECT_GE(row.paused, 1500u);
            EXPECT_LE(row.paused, 2500u);
        }
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
}

std::wstring probePath()
{
    std::wstring path = ZQ_SAVE_PROBE_PATH;
    if (!path.empty() && path.front() == L'/')
        path = L"Z:" + path;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::string letters(std::size_t count)
{
    std::string text(count, 'a');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(OutputFile, SavesAtOnceToOneFileLeaveOneWholeTextAndNothingElse)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    writeFile(target, kOld);
    const std::size_t sizes[] = {300000, 7, 40000};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<PROCESS_INFORMATION> started;
        for (const std::size_t size : sizes) {
            std::wstring line = L"\"" + probePath() + L"\" \"" + target + L"\" " + std::to_wstring(size);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES; // none: what it prints is not wanted
            PROCESS_INFORMATION info{};
            ASSERT_TRUE(CreateProcessW(probePath().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &info));
            CloseHandle(info.hThread);
            started.push_back(info);
        }
        for (const PROCESS_INFORMATION& info : started) {
            EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
            DWORD status = 1;
            GetExitCodeProcess(info.hProcess, &status);
            EXPECT_EQ(status, 0u) << "a save failed";
            CloseHandle(info.hProcess);
        }
        const std::string now = readFile(target);
        EXPECT_TRUE(std::any_of(std::begin(sizes), std::end(sizes), [&](std::size_t size) { return now == letters(size); }))
            << "the texts were mixed: " << now.size() << " bytes";
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
    EXPECT_EQ(filesIn(backupFolder()), std::vector<std::wstring>{});
}

TEST(OutputFile, ASaveKilledWhileItOverwritesLeavesTheOldTextBesideTheFile)
{
    TempFolder folder;
    TempFolder marks;
    const std::wstring target = folder.file(L"c1a0.zq");
    const std::wstring stopped = marks.file(L"stopped");
    writeFile(target, kOld);
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", stopped.c_str());
    std::wstring line = L"\"" + probePath() + L"\" \"" + target + L"\" 10";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessW(probePath().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &info);
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", nullptr);
    ASSERT_TRUE(started);
    for (int i = 0; i < 400 && GetFileAttributesW(stopped.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
    const bool reached = GetFileAttributesW(stopped.c_str()) != INVALID_FILE_ATTRIBUTES;
    TerminateProcess(info.hProcess, 9);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ASSERT_TRUE(reached) << "the save never got to overwrite the file";

    EXPECT_EQ(readFile(target), letters(10) + kOld.substr(10)) << "not stopped between the new text and its end";
    std::vector<std::wstring> copies;
    for (const std::wstring& name : folder.names())
        if (name != L"c1a0.zq")
            copies.push_back(name);
    ASSERT_EQ(copies.size(), 1u) << "no copy of the old text beside the file";
    EXPECT_EQ(copies[0].rfind(L"c1a0.zq~zq", 0), 0u) << "named after another file";
    EXPECT_EQ(readFile(folder.file(copies[0])), kOld);
}

TEST(OutputFile, ANameTakenJustBeforeTheCommitStaysWhoeverTookIt)
{
    const bool wine = runningUnderWine();
    const struct {
        const char* name;
        bool danglingLink; // WINE: c1a0.zq a Unix link to b/new.zq, which is not there yet
    } cases[] = {{"a free name", false}, {"a dangling link", true}};
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.danglingLink && !wine)
            continue;
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        const std::wstring file = c.danglingLink ? folder.file(L"b\\new.zq") : target;
        if (c.danglingLink) {
            ASSERT_EQ(unixShell("cd " + unixQuoted(folder.path()) + " && mkdir b && ln -s b/new.zq c1a0.zq && echo ok"),
                      "ok");
        }
        const Saved saved = save(*platform, target, kNew, [&] { writeFile(file, "theirs"); });
        EXPECT_FALSE(saved.written);
        EXPECT_FALSE(saved.reason.empty());
        EXPECT_EQ(readFile(file), "theirs");
        const std::vector<std::wstring> names =
            c.danglingLink ? std::vector<std::wstring>{L"b", L"c1a0.zq"} : std::vector<std::wstring>{L"c1a0.zq"};
        EXPECT_EQ(folder.names(), names);
        if (c.danglingLink) {
            EXPECT_EQ(unixShell("cd " + unixQuoted(folder.path()) + " && readlink c1a0.zq && rm -r b c1a0.zq"),
                      "b/new.zq");
        }
    }
}

TEST(OutputFile, AFailedSaveThroughADanglingLinkRemovesOnlyTheFileItMade)
{
    if (!runningUnderWine())
        GTEST_SKIP() << "a Unix link, as Wine shows it";
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    const std::string unixFolder = unixQuoted(folder.path());
    ASSERT_EQ(unixShell("cd " + unixFolder + " && mkdir b && ln -s b/new.zq c1a0.zq && echo ok"), "ok");
    int argc = 0;
    const auto platform = createPlatform(argc, nullptr, u"Test Title");
    Script row;
    row.faults = {{Call::Move, ERROR_ACCESS_DENIED}};
    Saved saved;
    {
        Scripted scripted(row, true);
        saved = save(*platform, target, kNew);
    }
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(saved.reason, systemWords(ERROR_ACCESS_DENIED));
    EXPECT_EQ(unixShell("cd " + unixFolder + " && ls -A b; readlink c1a0.zq"), "b/new.zq")
        << "the link is gone, or a file was left where it leads";
    EXPECT_EQ(unixShell("cd " + unixFolder + " && rm c1a0.zq && rmdir b && echo ok"), "ok");
}

} // namespace
} // namespace zq::win32::testing
