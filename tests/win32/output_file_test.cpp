// The save on real files under Wine, with the file calls of
// win32_file_calls.h failing where a case says: after each, the old text or
// the new one is whole on the disk, and the message says where.
#include "save/interrupted_save.h"
#include "win32_file_calls.h"
#include "win32_file_system.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace zq::win32::testing {
namespace {

const std::string kOld = "the old module text, longer than the new one\r\n";
const std::string kNew = "the new module\r\n";

enum class Call { Create, Write, Flush, SetEnd, Move };

struct Fault {
    Call call;
    DWORD error;
    int times = -1;           // failures before the real call runs again; -1: every time
    const wchar_t* on = L"*"; // only for paths that match, * standing for any text; Create: CREATE_NEW only;
                              // Move: the name moved to
};

struct Script {
    std::vector<Fault> faults;
    bool folderTakesNoNewFile = false;
    std::wstring folder;
    DWORD paused = 0;
    int replaces = 0; // moves that may replace a file
    // Called with the path of each copy of the old text as it is synced.
    std::function<void(const std::wstring&)> onCopy;
    std::function<void()> onPause;
    // A native symbolic link at this path, leading to linkTo (as the link
    // holds it: relative, or absolute in the \??\ form).
    std::wstring link;
    std::wstring linkTo;
    // Files at paths that match this are owned by the system account.
    const wchar_t* ownedBySystem = nullptr;
    // The access control list of the files at paths that match daclOn, as
    // GetSecurityInfo gives it; and what SetSecurityInfo was given.
    const wchar_t* daclOn = nullptr;
    std::wstring dacl;
    struct SecuritySet {
        std::wstring path;
        std::wstring dacl;
        bool isProtected;
        int replacesBefore;
    };
    std::vector<SecuritySet> securitySet;
    // What the disk has free, as GetDiskFreeSpaceExW says; and how taking
    // the blocks for a file fails, where it does.
    ULONGLONG freeBytes = 0;
    DWORD allocationError = 0;
};

const FileCalls kReal;
Script* script = nullptr;

std::wstring lower(std::wstring text)
{
    CharLowerW(text.data());
    return text;
}

std::wstring withoutLongForm(std::wstring path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0)
        path.erase(0, 4);
    return path;
}

std::wstring pathOf(HANDLE handle)
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    return length < MAX_PATH * 4 ? std::wstring(path, length) : std::wstring();
}

// A pattern whose * stands for any text, without regard to case.
bool matches(const std::wstring& text, const std::wstring& pattern)
{
    const std::wstring t = lower(text), p = lower(pattern);
    std::size_t ti = 0, pi = 0, star = std::wstring::npos, resume = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == L'*') {
            star = pi++;
            resume = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::wstring::npos) {
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == L'*')
        ++pi;
    return pi == p.size();
}

const Fault* due(Call call, const std::wstring& path)
{
    for (Fault& fault : script->faults) {
        if (fault.call != call || fault.times == 0 || !matches(path, fault.on))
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
    if (script->onCopy && matches(path, L"*.old-text-*"))
        script->onCopy(withoutLongForm(path));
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

BOOL WINAPI fakeMove(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (flags & MOVEFILE_REPLACE_EXISTING)
        ++script->replaces;
    if (const Fault* fault = due(Call::Move, to)) {
        SetLastError(fault->error);
        return FALSE;
    }
    return kReal.moveFile(from, to, flags);
}

bool isLink(LPCWSTR path)
{
    return !script->link.empty() && lower(withoutLongForm(path)) == lower(script->link);
}

HANDLE WINAPI fakeCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags, HANDLE model)
{
    const std::wstring path = withoutLongForm(name);
    if (isLink(name)) {
        if (!(flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Any handle will do: the link's data comes from fakeDeviceIo.
        return kReal.createFile(script->folder.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (script->folderTakesNoNewFile && disposition == CREATE_NEW
        && lower(path).rfind(lower(script->folder + L"\\"), 0) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW) {
        if (const Fault* fault = due(Call::Create, path)) {
            SetLastError(fault->error);
            return INVALID_HANDLE_VALUE;
        }
    }
    return kReal.createFile(name, access, share, security, disposition, flags, model);
}

DWORD WINAPI fakeAttributes(LPCWSTR path)
{
    if (isLink(path))
        return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
    return kReal.getFileAttributes(path);
}

BOOL WINAPI fakeDeviceIo(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (code != FSCTL_GET_REPARSE_POINT || script->linkTo.empty())
        return kReal.deviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
    // REPARSE_DATA_BUFFER of a symbolic link, its substitute name first and
    // its print name after it.
    const std::wstring& to = script->linkTo;
    const bool relative = to.rfind(L"\\??\\", 0) != 0;
    const std::wstring print = relative ? to : to.substr(4);
    const USHORT toBytes = static_cast<USHORT>(to.size() * sizeof(wchar_t));
    const USHORT printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    auto* bytes = static_cast<unsigned char*>(out);
    const auto put16 = [&](std::size_t at, USHORT value) { std::memcpy(bytes + at, &value, sizeof value); };
    const auto put32 = [&](std::size_t at, ULONG value) { std::memcpy(bytes + at, &value, sizeof value); };
    put32(0, IO_REPARSE_TAG_SYMLINK);
    put16(4, static_cast<USHORT>(12 + toBytes + printBytes));
    put16(6, 0);
    put16(8, 0);
    put16(10, toBytes);
    put16(12, toBytes);
    put16(14, printBytes);
    put32(16, relative ? 1 : 0);
    std::memcpy(bytes + 20, to.data(), toBytes);
    std::memcpy(bytes + 20 + toBytes, print.data(), printBytes);
    *returned = 20 + toBytes + printBytes;
    return TRUE;
}

std::wstring sddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what)
{
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text, nullptr))
        return L"<none>";
    std::wstring sddl = text;
    LocalFree(text);
    return sddl;
}

DWORD WINAPI fakeGetSecurity(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor)
{
    const std::wstring path = pathOf(file);
    const bool ownedBySystem = script->ownedBySystem && matches(path, script->ownedBySystem);
    const bool ownDacl = script->daclOn && matches(path, script->daclOn);
    if (!ownedBySystem && !ownDacl)
        return kReal.getSecurityInfo(file, type, what, owner, group, dacl, sacl, descriptor);
    std::wstring sddl = L"O:SYD:(A;;FA;;;WD)";
    if (ownDacl) {
        PSECURITY_DESCRIPTOR real = nullptr;
        if (const DWORD error = kReal.getSecurityInfo(file, type, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                                      nullptr, &real))
            return error;
        sddl = sddlOf(real, OWNER_SECURITY_INFORMATION) + script->dacl;
        LocalFree(real);
    }
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr))
        return GetLastError();
    BOOL defaulted = FALSE, present = FALSE;
    if (owner)
        GetSecurityDescriptorOwner(made, owner, &defaulted);
    if (dacl)
        GetSecurityDescriptorDacl(made, &present, dacl, &defaulted);
    *descriptor = made;
    return ERROR_SUCCESS;
}

DWORD WINAPI fakeSetSecurity(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl)
{
    SECURITY_DESCRIPTOR given{};
    InitializeSecurityDescriptor(&given, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&given, TRUE, dacl, FALSE);
    script->securitySet.push_back({withoutLongForm(pathOf(file)), sddlOf(&given, DACL_SECURITY_INFORMATION),
                                   (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0, script->replaces});
    return kReal.setSecurityInfo(file, type, what, owner, group, dacl, sacl);
}

BOOL WINAPI fakeDiskFree(LPCWSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free)
{
    if (!kReal.getDiskFreeSpace(folder, available, total, free))
        return FALSE;
    if (script->freeBytes && available)
        available->QuadPart = script->freeBytes;
    return TRUE;
}

BOOL WINAPI fakeSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    if (kind == FileAllocationInfo && script->allocationError) {
        SetLastError(script->allocationError);
        return FALSE;
    }
    return kReal.setFileInformation(file, kind, info, size);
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
        calls.getFileAttributes = fakeAttributes;
        calls.createFile = fakeCreate;
        calls.deviceIoControl = fakeDeviceIo;
        calls.writeFile = fakeWrite;
        calls.flushFileBuffers = fakeFlush;
        calls.setEndOfFile = fakeSetEnd;
        calls.getSecurityInfo = fakeGetSecurity;
        calls.setSecurityInfo = fakeSetSecurity;
        calls.moveFile = fakeMove;
        calls.getDiskFreeSpace = fakeDiskFree;
        calls.setFileInformation = fakeSetInformation;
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

std::wstring stateFolder()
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

void removeAll(const std::vector<std::wstring>& files)
{
    for (const std::wstring& file : files) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
    }
}

struct Saved {
    bool written = false;
    std::wstring reason;
    std::wstring warning;
};

std::wstring wideText(const Text& text)
{
    return std::wstring(text.begin(), text.end());
}

Saved save(Platform& platform, const std::wstring& path, const std::string& bytes,
           const std::function<void()>& beforeCommit = {})
{
    OpenResult opened = platform.openOutputFile(Text(path.begin(), path.end()));
    if (!opened.file)
        return {false, wideText(opened.reason), {}};
    const bool written = opened.file->write(bytes);
    if (beforeCommit)
        beforeCommit();
    const bool committed = written && opened.file->commit();
    const Text reason = opened.file->reason();
    const Text warning = committed ? opened.file->warning() : Text();
    return {committed, wideText(reason), wideText(warning)};
}

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring replaced(std::wstring text, const std::wstring& mark, const std::wstring& by)
{
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

BY_HANDLE_FILE_INFORMATION informationOf(const std::wstring& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return info;
}

// The same file, not another that took its name.
bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow
           && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
}

std::unique_ptr<Platform> makePlatform()
{
    int argc = 0;
    return createPlatform(argc, nullptr, u"Test Title");
}

TEST(OutputFile, EachFailureLeavesOneTextWholeAndTheMessageSaysWhere)
{
    enum class After { Old, New, Gone, Neither }; // Neither: no claim, the message names where the old text is
    const std::wstring kPutBack = L". The old text was put back.";
    struct Case {
        const char* name;
        bool wine;     // Wine's choices, or those a save makes on Windows
        bool existing; // else a new file
        bool hardLink; // a second name, made with CreateHardLinkW
        std::vector<Fault> faults;
        bool folderTakesNoNewFile;
        bool saved;
        After target;
        int retries;          // 0: never waits, 1: waits and succeeds, 2: tries for about two seconds
        std::wstring message; // the reason, or the warning of a save; %old% and %new% the files left with each text
    };
    // clang-format off
    const Case cases[] = {
        {"replaced", false, true, false, {}, false, true, After::New, 0, L""},
        {"a file with a second name is written in place", false, true, true, {}, false, true, After::New, 0, L""},
        {"a sharing violation passes", false, true, false, {{Call::Move, ERROR_SHARING_VIOLATION, 1, L"*\\c1a0.zq"}},
         false, true, After::New, 1, L""},
        {"a sharing violation stays: written in place", false, true, false,
         {{Call::Move, ERROR_SHARING_VIOLATION, -1, L"*\\c1a0.zq"}}, false, true, After::New, 2, L""},
        {"a file held open, or no one may replace: written in place", false, true, false,
         {{Call::Move, ERROR_ACCESS_DENIED, -1, L"*\\c1a0.zq"}}, false, true, After::New, 2, L""},
        {"the new file cannot take the name", false, true, false, {{Call::Move, ERROR_IO_DEVICE, -1, L"*\\c1a0.zq"}},
         false, false, After::Old, 0, systemClause(ERROR_IO_DEVICE)},
        {"a folder that takes no new file: written in place", false, true, false, {}, true, true, After::New, 0,
         L""},
        {"a folder that takes no new file, and no way back", false, true, false,
         {{Call::Write, ERROR_DISK_FULL, -1, L"*\\c1a0.zq"}}, true, false, After::Neither, 0,
         systemClause(ERROR_DISK_FULL) + L". The old text could not be put back (" + systemClause(ERROR_DISK_FULL)
             + L"); it is kept in \"%old%\"."},
        {"the first names a replace tries are taken", false, true, false,
         {{Call::Create, ERROR_FILE_EXISTS, 2, L"*.new-text-*"}}, false, true, After::New, 0, L""},
        {"Wine: in place", true, true, false, {}, false, true, After::New, 0, L""},
        {"Wine: a file with a second name", true, true, true, {}, false, true, After::New, 0, L""},
        {"Wine: a full disk while overwriting", true, true, false,
         {{Call::Write, ERROR_DISK_FULL, 1, L"*\\c1a0.zq"}}, false, false, After::Old, 0,
         systemClause(ERROR_DISK_FULL) + kPutBack},
        {"Wine: the end of the file cannot be set", true, true, false, {{Call::SetEnd, ERROR_ACCESS_DENIED, 1}},
         false, false, After::Old, 0, systemClause(ERROR_ACCESS_DENIED) + kPutBack},
        {"Wine: a full disk, and no way back", true, true, false, {{Call::Write, ERROR_DISK_FULL, -1, L"*\\c1a0.zq"}},
         false, false, After::Neither, 0,
         systemClause(ERROR_DISK_FULL) + L". The old text could not be put back (" + systemClause(ERROR_DISK_FULL)
             + L"); it is kept in \"%old%\"."},
        {"Wine: no room for the copy of the old text", true, true, false,
         {{Call::Write, ERROR_DISK_FULL, -1, L"*.old-text-*"}}, false, false, After::Old, 0,
         L"No copy of the old text could be kept, beside the file (" + systemClause(ERROR_DISK_FULL) + L") or in \""
             + stateFolder() + L"\" (" + systemClause(ERROR_DISK_FULL) + L")"},
        {"Wine: the text in place, not confirmed on the disk", true, true, false,
         {{Call::Flush, ERROR_IO_DEVICE, 1, L"*\\c1a0.zq"}}, false, false, After::Old, 0,
         systemClause(ERROR_IO_DEVICE) + kPutBack},
        // A copy left by a save that was killed, at the name the next one tries.
        {"Wine: the first names a save tries are taken", true, true, false, {{Call::Create, ERROR_FILE_EXISTS, 2}},
         false, true, After::New, 0, L""},
        {"a new file is moved into place", false, false, false, {}, false, true, After::New, 0, L""},
        {"a new file that cannot be moved into place", false, false, false, {{Call::Move, ERROR_ACCESS_DENIED}}, false,
         false, After::Gone, 0, systemClause(ERROR_ACCESS_DENIED)},
        {"Wine: a new file", true, false, false, {}, false, true, After::New, 0, L""},
        {"a new file not confirmed on the disk is not saved", false, false, false,
         {{Call::Flush, ERROR_IO_DEVICE, 1, L"*.new-text-*"}}, false, false, After::Gone, 0,
         systemClause(ERROR_IO_DEVICE)},
        {"a new file whose first name is taken", false, false, false, {{Call::Create, ERROR_FILE_EXISTS, 1}}, false,
         true, After::New, 0, L""},
    };
    // clang-format on
    const auto platform = makePlatform();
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

        EXPECT_EQ(saved.written, c.saved) << ::testing::PrintToString(narrow(saved.reason));
        const std::string now = readFile(target);
        switch (c.target) {
        case After::Old:
            EXPECT_EQ(now, kOld);
            break;
        case After::New:
            EXPECT_EQ(now, kNew);
            break;
        case After::Gone:
            EXPECT_EQ(now, "<missing>");
            break;
        case After::Neither:
            break;
        }
        if (c.hardLink) {
            EXPECT_EQ(readFile(other), now) << "the file no longer has both names";
        }
        std::map<std::wstring, std::wstring> kept; // %old% or %new% to the file that holds it
        std::vector<std::wstring> left = filesIn(folder.path());
        const std::vector<std::wstring> aside = filesIn(stateFolder());
        left.insert(left.end(), aside.begin(), aside.end());
        for (const std::wstring& file : left) {
            if (file == target || file == other)
                continue;
            const std::string bytes = readFile(file);
            EXPECT_TRUE(bytes == kOld || bytes == kNew) << "a file left with neither text";
            kept[bytes == kOld ? L"%old%" : L"%new%"] = file;
            EXPECT_NE(saved.reason.find(file), std::wstring::npos) << "the message does not name a file left";
        }
        removeAll(left);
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
        case 0:
            EXPECT_EQ(row.paused, 0u);
            break;
        case 1:
            EXPECT_GT(row.paused, 0u);
            EXPECT_LT(row.paused, 1500u);
            break;
        default:
            EXPECT_GE(row.paused, 1500u);
            EXPECT_LE(row.paused, 2500u);
            break;
        }
    }
}

TEST(OutputFile, ALongNameIsSavedOverWithNamesOfTheSavesOwnThatFit)
{
    const struct {
        const char* name;
        bool wine;
        std::wstring file;
    } cases[] = {
        {"Wine: 250 units, in place", true, std::wstring(247, L'n') + L".zq"},
        {"250 units, replaced", false, std::wstring(247, L'n') + L".zq"},
        // WINE: the Unix side takes 255 bytes of UTF-8.
        {"Wine: 126 Cyrillic letters, 255 bytes", true, std::wstring(126, L'\u0436') + L".zq"},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(c.file);
        writeFile(target, kOld);
        ASSERT_EQ(readFile(target), kOld);
        Script row;
        Saved saved;
        {
            Scripted scripted(row, c.wine);
            saved = save(*platform, target, kNew);
        }
        EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
        EXPECT_EQ(readFile(target), kNew);
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{c.file});
    }
}

TEST(OutputFile, AFullDiskIsFoundBeforeAByteOfTheOldTextChanges)
{
    const struct {
        const char* name;
        bool wine;
        ULONGLONG freeBytes;   // what the disk says it has free
        DWORD allocationError; // how taking the blocks fails
    } cases[] = {
        // WINE: takes no blocks ahead (ERROR_CALL_NOT_IMPLEMENTED); the free space is asked.
        {"Wine: the free space is short", true, 10, 0},
        {"the blocks cannot be taken", false, 0, ERROR_DISK_FULL},
    };
    // More than the blocks the old text takes.
    const std::string longer = kOld + std::string(8192, 'x');
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        // A second name: written in place on Windows too.
        ASSERT_TRUE(CreateHardLinkW(folder.file(L"other.zq").c_str(), target.c_str(), nullptr));
        Script row;
        row.freeBytes = c.freeBytes;
        row.allocationError = c.allocationError;
        Saved saved;
        {
            Scripted scripted(row, c.wine);
            saved = save(*platform, target, longer);
        }
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(saved.reason, systemClause(ERROR_DISK_FULL));
        EXPECT_EQ(readFile(target), kOld);
        EXPECT_EQ(informationOf(target).nFileSizeLow, kOld.size());
        EXPECT_EQ(folder.names(), (std::vector<std::wstring>{L"c1a0.zq", L"other.zq"}));
        EXPECT_EQ(filesIn(stateFolder()), std::vector<std::wstring>{});
    }
}

TEST(OutputFile, WhereNothingIsReservedTheCopyOfTheOldTextCountsInTheRoomOrGoesToTheStateFolder)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    const std::string old(8192, 'o');
    writeFile(target, old);
    Script row;
    // Room for the growth, not for a copy of the old text beside it too.
    row.freeBytes = 5000;
    std::vector<std::wstring> copies;
    row.onCopy = [&](const std::wstring& path) { copies.push_back(path); };
    const auto platform = makePlatform();
    Saved saved;
    {
        // WINE: takes no blocks ahead.
        Scripted scripted(row, true);
        saved = save(*platform, target, std::string(12000, 'n'));
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
    EXPECT_EQ(readFile(target), std::string(12000, 'n'));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(lower(copies[0]).rfind(lower(stateFolder() + L"\\"), 0), 0u) << narrow(copies[0]);
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::wstring>{});
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
}

TEST(OutputFile, WithNoFreeInodeBesideTheFileTheCopyOfTheOldTextGoesToTheStateFolder)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    writeFile(target, kOld);
    Script row;
    // WINE: what an ENOSPC on creating a file becomes.
    row.faults = {{Call::Create, ERROR_DISK_FULL, -1, L"*\\zq-test-*"}};
    std::vector<std::wstring> copies;
    row.onCopy = [&](const std::wstring& path) { copies.push_back(path); };
    const auto platform = makePlatform();
    Saved saved;
    {
        Scripted scripted(row, true);
        saved = save(*platform, target, kNew);
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
    EXPECT_EQ(readFile(target), kNew);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(lower(copies[0]).rfind(lower(stateFolder() + L"\\"), 0), 0u) << narrow(copies[0]);
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::wstring>{});
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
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
        return unixShell("stat -c '%a %U %h' " + file + "; getfacl -cp " + file
                         + " | grep daemon; getfattr --absolute-names "
                           "--only-values -n user.zq "
                         + file);
    };
    const std::string before = unixSide();
    ASSERT_EQ(before.substr(0, 4), "600 ");
    ASSERT_NE(before.find(" 1\nuser:daemon:---\nkept"), std::string::npos) << before;
    Script row;
    std::vector<std::string> copies;
    row.onCopy = [&](const std::wstring& path) { copies.push_back(unixShell("stat -c %a " + unixQuoted(path))); };
    const auto platform = makePlatform();
    Saved saved;
    {
        Scripted scripted(row, true);
        saved = save(*platform, target, kNew);
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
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
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        const HANDLE other = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        OVERLAPPED whole{};
        ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));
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
        EXPECT_EQ(saved.reason, c.releasedWhileItWaits ? L"" : systemClause(ERROR_LOCK_VIOLATION));
        if (!c.releasedWhileItWaits) {
            EXPECT_GE(row.paused, 1500u);
            EXPECT_LE(row.paused, 2500u);
        }
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
}

TEST(OutputFile, AFileAnotherProgramHoldsOpenIsSavedOnceItLetsGoOrWrittenInPlace)
{
    const struct {
        const char* name;
        bool wine;
        DWORD share;      // what the holder lets others do
        DWORD releasedAt; // milliseconds of the save's waiting; 0: held throughout
        bool saved;
        bool sameFile; // the holder's file got the text: written in place
    } cases[] = {
        {"Wine: no sharing, for 0.8 s", true, 0, 800, true, true},
        {"Wine: no sharing, throughout", true, 0, 0, false, true},
        {"no sharing, for 0.8 s", false, 0, 800, true, false},
        // Written to, but not replaced: the file is written in place.
        {"reading and writing but not deleting, throughout", false, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, true, true},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        const BY_HANDLE_FILE_INFORMATION before = informationOf(target);
        HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        Script row;
        row.onPause = [&] {
            if (c.releasedAt && row.paused >= c.releasedAt && holder != INVALID_HANDLE_VALUE) {
                CloseHandle(holder);
                holder = INVALID_HANDLE_VALUE;
            }
        };
        Saved saved;
        {
            Scripted scripted(row, c.wine);
            saved = save(*platform, target, kNew);
        }
        std::string seen(kNew.size(), '\0');
        DWORD got = 0;
        if (holder != INVALID_HANDLE_VALUE) {
            ReadFile(holder, seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr);
            CloseHandle(holder);
        }
        EXPECT_EQ(saved.written, c.saved) << ::testing::PrintToString(narrow(saved.reason));
        EXPECT_EQ(readFile(target), c.saved ? kNew : kOld);
        EXPECT_EQ(saved.reason, c.saved ? L"" : systemClause(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(sameFile(informationOf(target), before), c.sameFile);
        if (!c.releasedAt && c.saved) {
            EXPECT_EQ(seen, kNew) << "the holder does not see the new text";
        }
        EXPECT_GT(row.paused, 0u);
        EXPECT_LE(row.paused, 4500u);
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::wstring>{});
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
        EXPECT_TRUE(
            std::any_of(std::begin(sizes), std::end(sizes), [&](std::size_t size) { return now == letters(size); }))
            << "the texts were mixed: " << now.size() << " bytes";
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
    EXPECT_EQ(filesIn(stateFolder()), std::vector<std::wstring>{});
}

// The probe saves letters(10) over kOld and stops for good before its
// stopAt-th file call; ended there, the file holds one text whole or the old
// one is whole in its copy. 0 when the save ended before that call.
struct Killed {
    bool reached = false;
    DWORD status = 0;
};

Killed saveKilledAt(const std::wstring& target, const std::wstring& mark, int stopAt, bool windows)
{
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", mark.c_str());
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP_AT", std::to_wstring(stopAt).c_str());
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_WINDOWS", windows ? L"1" : L"0");
    std::wstring line = L"\"" + probePath() + L"\" \"" + target + L"\" 10";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessW(probePath().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &info);
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP", nullptr);
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_STOP_AT", nullptr);
    SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_WINDOWS", nullptr);
    Killed killed;
    if (!started) {
        ADD_FAILURE() << "the probe did not start: " << GetLastError();
        return killed;
    }
    for (int i = 0; i < 800; ++i) {
        if (GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES) {
            killed.reached = true;
            break;
        }
        if (WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0)
            break;
    }
    if (killed.reached)
        TerminateProcess(info.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &killed.status);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DeleteFileW(mark.c_str());
    return killed;
}

TEST(OutputFile, ASaveKilledAtAnyOfItsFileCallsLeavesOneTextWhole)
{
    const std::string kNewText = letters(10);
    const struct {
        const char* name;
        bool windows;
    } cases[] = {{"in place (Wine)", false}, {"replaced (Windows)", true}};
    TempFolder marks;
    const std::wstring mark = marks.file(L"stopped");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stopAt = 1;
        int mixed = 0; // kills that left the file half new
        for (;; ++stopAt) {
            SCOPED_TRACE(stopAt);
            TempFolder folder;
            const std::wstring target = folder.file(L"c1a0.zq");
            writeFile(target, kOld);
            const Killed killed = saveKilledAt(target, mark, stopAt, c.windows);
            std::vector<std::wstring> left = filesIn(folder.path());
            const std::vector<std::wstring> aside = filesIn(stateFolder());
            left.insert(left.end(), aside.begin(), aside.end());
            if (!killed.reached) {
                EXPECT_EQ(killed.status, 0u) << "the save failed";
                EXPECT_EQ(readFile(target), kNewText);
                EXPECT_EQ(left, std::vector<std::wstring>{target});
                removeAll(left);
                break;
            }
            const std::string now = readFile(target);
            const bool copyWhole = std::any_of(left.begin(), left.end(), [&](const std::wstring& file) {
                return matches(file, L"*\\c1a0.zq.old-text") && readFile(file) == kOld;
            });
            EXPECT_TRUE(now == kOld || now == kNewText || copyWhole)
                << "neither text whole: " << ::testing::PrintToString(now);
            // The next start says where the old text is of a file left mixed.
            Win32FileSystem files;
            const std::vector<save::InterruptedSave> told = save::takeInterruptedSaves(files);
            if (now != kOld && now != kNewText) {
                ++mixed;
                ASSERT_EQ(told.size(), 1u) << "a start after it would not tell of the save";
                EXPECT_EQ(wideText(told[0].file), target);
            }
            for (const save::InterruptedSave& interrupted : told)
                EXPECT_EQ(readFile(wideText(interrupted.copy)), kOld);
            EXPECT_EQ(std::count_if(
                          aside.begin(), aside.end(),
                          [&](const std::wstring& file) {
                return matches(file, L"*\\interrupted-save-*")
                       && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
                          }),
                      0)
                << "a record was read but not forgotten";
            removeAll(left);
            ASSERT_LT(stopAt, 200) << "the save never ended";
        }
        EXPECT_GT(stopAt, 10) << "the save made fewer file calls than a save makes";
        EXPECT_EQ(mixed > 0, !c.windows) << "no kill came between the new text and the file's end";
    }
}

// Watched from beside it while a save replaces it, the name never lacks a
// file: a kill at any moment of the commit leaves a text there whole. The
// save is ended the moment the name is seen empty.
TEST(OutputFile, ANameNeverLacksAFileWhileAReplaceCommits)
{
    const std::string kNewText = letters(200000);
    int emptied = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        const BY_HANDLE_FILE_INFORMATION before = informationOf(target);
        SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_WINDOWS", L"1");
        std::wstring line = L"\"" + probePath() + L"\" \"" + target + L"\" " + std::to_wstring(kNewText.size());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION info{};
        const bool started = CreateProcessW(probePath().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &info);
        SetEnvironmentVariableW(L"ZQ_SAVE_PROBE_WINDOWS", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        while (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
            if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
                TerminateProcess(info.hProcess, 9);
                ++emptied;
                break;
            }
        }
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const std::string now = readFile(target);
        EXPECT_TRUE(now == kOld || now == kNewText) << "the name holds " << now.substr(0, 40);
        EXPECT_FALSE(now == kNewText && sameFile(informationOf(target), before)) << "written in place, not replaced";
        removeAll(filesIn(folder.path()));
    }
    EXPECT_EQ(emptied, 0) << "times the name had no file during the commit";
}

TEST(OutputFile, ANameTakenOrAFileReplacedJustBeforeTheCommitStaysWhoeverTookIt)
{
    const bool wine = runningUnderWine();
    const struct {
        const char* name;
        bool wine;
        bool existing;
        bool danglingLink; // WINE: c1a0.zq a Unix link to b/new.zq, which is not there yet
        const wchar_t* reason;
    } cases[] = {
        {"a free name", false, false, false, L"A file of that name was made while it was being saved"},
        {"a dangling link", true, false, true, L"A file of that name was made while it was being saved"},
        {"a file replaced", false, true, false, L"The file was moved or replaced while it was being saved"},
        {"Wine: a file replaced", true, true, false, L"The file was moved or replaced while it was being saved"},
    };
    const auto platform = makePlatform();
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
        if (c.existing)
            writeFile(target, kOld);
        Script row;
        Saved saved;
        {
            Scripted scripted(row, c.wine);
            saved = save(*platform, target, kNew, [&] {
                const std::wstring theirs = folder.file(L"theirs.zq");
                writeFile(theirs, "theirs");
                MoveFileExW(theirs.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
            });
        }
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(saved.reason, c.reason);
        EXPECT_EQ(readFile(file), "theirs");
        const std::vector<std::wstring> names = c.danglingLink ? std::vector<std::wstring>{L"b", L"c1a0.zq"}
                                                               : std::vector<std::wstring>{L"c1a0.zq"};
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
    const auto platform = makePlatform();
    Script row;
    row.faults = {{Call::Move, ERROR_ACCESS_DENIED}};
    Saved saved;
    {
        Scripted scripted(row, true);
        saved = save(*platform, target, kNew);
    }
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(saved.reason, systemClause(ERROR_ACCESS_DENIED));
    EXPECT_EQ(unixShell("cd " + unixFolder + " && ls -A b; readlink c1a0.zq"), "b/new.zq")
        << "the link is gone, or a file was left where it leads";
    EXPECT_EQ(unixShell("cd " + unixFolder + " && rm c1a0.zq && rmdir b && echo ok"), "ok");
}

TEST(OutputFile, ADanglingNativeLinkHasTheFileItLeadsToMade)
{
    TempFolder folder;
    ASSERT_TRUE(CreateDirectoryW(folder.file(L"b").c_str(), nullptr));
    const struct {
        const char* name;
        std::wstring linkTo;
        std::wstring made;
    } cases[] = {
        {"relative", L"b\\new.zq", folder.file(L"b\\new.zq")},
        {"absolute", L"\\??\\" + folder.file(L"b\\absolute.zq"), folder.file(L"b\\absolute.zq")},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script row;
        row.folder = folder.path();
        row.link = folder.file(L"link.zq");
        row.linkTo = c.linkTo;
        Saved saved;
        {
            Scripted scripted(row, false);
            saved = save(*platform, row.link, kNew);
        }
        EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
        EXPECT_EQ(readFile(c.made), kNew);
        EXPECT_EQ(filesIn(folder.file(L"b")), std::vector<std::wstring>{c.made});
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"b"}) << "a file was made beside the link";
        DeleteFileW(c.made.c_str());
    }
}

TEST(OutputFile, AFileOfAnotherOwnerIsWrittenInPlace)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    writeFile(target, kOld);
    const BY_HANDLE_FILE_INFORMATION before = informationOf(target);
    Script row;
    row.ownedBySystem = L"*\\c1a0.zq";
    const auto platform = makePlatform();
    Saved saved;
    {
        Scripted scripted(row, false);
        saved = save(*platform, target, kNew);
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
    EXPECT_EQ(readFile(target), kNew);
    EXPECT_EQ(row.replaces, 0) << "a new file would have the saver as its owner";
    EXPECT_TRUE(sameFile(informationOf(target), before)) << "not written in place";
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
}

TEST(OutputFile, AReplacedFileKeepsItsAttributesAndItsTimeOfMaking)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"c1a0.zq");
    writeFile(target, kOld);
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const BY_HANDLE_FILE_INFORMATION before = informationOf(target);
    Script row;
    const auto platform = makePlatform();
    Saved saved;
    {
        Scripted scripted(row, false);
        saved = save(*platform, target, kNew);
    }
    EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
    EXPECT_EQ(readFile(target), kNew);
    EXPECT_EQ(row.replaces, 1);
    const BY_HANDLE_FILE_INFORMATION after = informationOf(target);
    EXPECT_FALSE(sameFile(after, before)) << "written in place";
    EXPECT_EQ(after.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
    // WINE: a Unix file's time of making cannot be set.
    if (!runningUnderWine()) {
        EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &before.ftCreationTime), 0);
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
}

// WINE: an access control list is the Unix file's mode; the one given here
// is what GetSecurityInfo reports of the file.
TEST(OutputFile, AReplacedFileKeepsItsAccessControlList)
{
    const struct {
        const char* name;
        std::wstring dacl;
        bool isProtected;
    } cases[] = {
        {"the saver and the administrators alone", L"D:P(A;;FA;;;OW)(A;;FR;;;BA)", true},
        {"what the folder gives, and one entry more", L"D:AI(A;;FR;;;AU)(A;ID;FA;;;SY)", false},
    };
    const auto platform = makePlatform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::wstring target = folder.file(L"c1a0.zq");
        writeFile(target, kOld);
        Script row;
        row.daclOn = L"*\\c1a0.zq";
        row.dacl = c.dacl;
        Saved saved;
        {
            Scripted scripted(row, false);
            saved = save(*platform, target, kNew);
        }
        EXPECT_TRUE(saved.written) << ::testing::PrintToString(narrow(saved.reason));
        EXPECT_EQ(readFile(target), kNew);
        EXPECT_EQ(row.replaces, 1);
        ASSERT_EQ(row.securitySet.size(), 1u) << "the new file keeps the security it was made with";
        const Script::SecuritySet& set = row.securitySet[0];
        EXPECT_TRUE(matches(set.path, L"*\\.c1a0.zq.new-text-*")) << narrow(set.path);
        EXPECT_EQ(set.replacesBefore, 0) << "set after the new file took the name";
        EXPECT_EQ(set.isProtected, c.isProtected);
        // What SDDL writes of the list alone, without its inheritance flags.
        std::wstring entries = c.dacl.substr(c.dacl.find(L'('));
        EXPECT_EQ(set.dacl.substr(set.dacl.find(L'(')), entries);
        EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"c1a0.zq"});
    }
}

TEST(OutputFile, ANewFileWhoseFolderIsRenamedMeanwhileSaysWhereItsTextIsLeft)
{
    TempFolder folder;
    ASSERT_TRUE(CreateDirectoryW(folder.file(L"a").c_str(), nullptr));
    const auto platform = makePlatform();
    const Saved saved = save(*platform, folder.file(L"a\\c1a0.zq"), kNew, [&] {
        ASSERT_TRUE(MoveFileW(folder.file(L"a").c_str(), folder.file(L"renamed").c_str()));
    });
    EXPECT_FALSE(saved.written);
    const std::vector<std::wstring> left = filesIn(folder.file(L"renamed"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(readFile(left[0]), kNew);
    // Named where it was when the save began: the save knows the folder by its path alone.
    const std::wstring name = left[0].substr(left[0].rfind(L'\\') + 1);
    EXPECT_EQ(saved.reason, systemClause(ERROR_PATH_NOT_FOUND) + L". The new text is left in \""
                                + folder.file(L"a\\" + name) + L"\" (" + systemClause(ERROR_PATH_NOT_FOUND) + L").");
    removeAll(left);
}

} // namespace
} // namespace zq::win32::testing
