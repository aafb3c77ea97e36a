#include "win32_file_calls.h"
#include "win32_platform.h"
#include "win32_text.h"

#include <sddl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zq::win32 {

namespace {

// Virus scanners and indexers hold a file for a moment after it is closed.
constexpr DWORD kRetryPauses[] = {50, 100, 150, 250, 400, 500, 550};

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // false with the system's error when closing failed.
    bool close()
    {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::wstring finalPath(HANDLE handle)
{
    std::wstring resolved(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED);
    resolved.resize(length < resolved.size() ? length : 0);
    return resolved;
}

// A path as the user knows it, without the prefix of the system's long form.
Text shown(std::wstring_view path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return u"\\\\" + fromWide(path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0)
        path.remove_prefix(4);
    return fromWide(path);
}

Text quoted(const std::wstring& path)
{
    Text text = shown(path);
    text.insert(text.begin(), u'"');
    text.push_back(u'"');
    return text;
}

// The system's words as a sentence of a longer message.
Text sentence(DWORD error)
{
    Text words = systemMessage(error);
    if (!words.empty() && words.back() != u'.')
        words += u'.';
    return words;
}

// The system's words as the end of a clause.
Text clause(DWORD error)
{
    Text words = systemMessage(error);
    while (!words.empty() && words.back() == u'.')
        words.pop_back();
    return words;
}

std::wstring folderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring nameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring uniqueName(const std::wstring& folder, const std::wstring& stem, const wchar_t* extension)
{
    static unsigned counter = 0;
    return folder + stem + L"~zq" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter)
           + extension;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

bool idOf(HANDLE handle, FileId& id, ULONGLONG* size = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    if (size)
        *size = (ULONGLONG(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

DWORD writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!fileCalls().writeFile(file, bytes.data(), wanted, &written, nullptr))
            return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        if (written == 0)
            return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

DWORD readAll(HANDLE file, std::string& bytes)
{
    LARGE_INTEGER size{};
    LARGE_INTEGER start{};
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return GetLastError();
    if (static_cast<ULONGLONG>(size.QuadPart) > bytes.max_size() / 2)
        return ERROR_NOT_ENOUGH_MEMORY;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, wanted, &got, nullptr))
            return GetLastError();
        if (got == 0)
            return ERROR_HANDLE_EOF;
        done += got;
    }
    return 0;
}

// bytes from offset 0, the file ending there; 0 once they are all there,
// flushError then saying whether the system confirmed them.
DWORD rewrite(HANDLE file, std::string_view bytes, DWORD& flushError)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return GetLastError();
    if (const DWORD error = writeAll(file, bytes))
        return error;
    if (!fileCalls().setEndOfFile(file))
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    flushError = fileCalls().flushFileBuffers(file) ? 0 : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    return 0;
}

// Security that lets only the current user in: a backup holds a text that
// may not be everybody's to read.
class PrivateSecurity {
public:
    explicit PrivateSecurity(bool folder)
    {
        std::wstring rights = folder ? L"FA" : L"FRFWSD";
        std::wstring text;
        // WINE: turns an entry for the current user into the group's mode
        // bits as well; an entry for an owner outside the token, as the
        // owner-rights SID, is the one that becomes the owner's bits alone.
        if (fileCalls().wine) {
            text = L"O:OWD:P(A;;" + rights + L";;;OW)";
        } else {
            const std::wstring user = currentUser();
            if (user.empty())
                return;
            text = L"D:P(A;;" + rights + L";;;" + user + L")";
        }
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            error_ = GetLastError();
            descriptor_ = nullptr;
        }
        attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~PrivateSecurity() { LocalFree(descriptor_); }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
    DWORD error() const { return error_; }

private:
    std::wstring currentUser()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            error_ = GetLastError();
            return {};
        }
        std::vector<unsigned char> buffer(256);
        DWORD length = 0;
        BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length);
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(length);
            ok = GetTokenInformation(token, TokenUser, buffer.data(), length, &length);
        }
        if (!ok)
            error_ = GetLastError();
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (ok && !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            error_ = GetLastError();
            return {};
        }
        std::wstring text = ok ? sid : L"";
        LocalFree(sid);
        return text;
    }

    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DWORD error_ = 0;
};

// A copy of the old text, on the disk before the file is overwritten:
// beside the file where its folder takes one, otherwise among the user's
// own files.
class Backup {
public:
    Backup() = default;
    ~Backup()
    {
        handle_.close();
        if (!path_.empty() && !keep_)
            fileCalls().deleteFile(path_.c_str());
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    DWORD make(const std::wstring& target, std::string_view bytes)
    {
        PrivateSecurity security(false);
        if (!security.attributes())
            return security.error() ? security.error() : ERROR_INVALID_SECURITY_DESCR;
        DWORD error = create(uniqueName(folderOf(target), nameOf(target), L".bak"), security);
        if (error && error != ERROR_DISK_FULL) {
            std::wstring folder;
            error = userFolder(folder);
            if (!error)
                error = create(uniqueName(folder, nameOf(target), L".bak"), security);
        }
        if (error)
            return error;
        if ((error = writeAll(handle_.get(), bytes)))
            return error;
        if (!fileCalls().flushFileBuffers(handle_.get()))
            return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        return 0;
    }

    const std::wstring& path() const { return path_; }
    void keep() { keep_ = true; }
    // 0, or why the copy is still there.
    DWORD remove()
    {
        handle_.close();
        if (path_.empty() || fileCalls().deleteFile(path_.c_str())) {
            path_.clear();
            return 0;
        }
        keep_ = true;
        return GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    }

private:
    DWORD create(const std::wstring& path, PrivateSecurity& security)
    {
        handle_ = Handle(fileCalls().createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                                security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_.valid())
            return GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
        path_ = path;
        return 0;
    }

    static DWORD userFolder(std::wstring& folder)
    {
        wchar_t base[MAX_PATH + 1] = {};
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH + 1);
        if (length == 0 || length > MAX_PATH)
            return length ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
        folder = std::wstring(base) + L"\\ZQ File Creator";
        PrivateSecurity security(true);
        if (!CreateDirectoryW(folder.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
            return GetLastError();
        folder += L"\\";
        return 0;
    }

    Handle handle_;
    std::wstring path_;
    bool keep_ = false;
};

class Warnings {
public:
    void add(Text clause) { clauses_.push_back(std::move(clause)); }
    Text text() const
    {
        Text joined;
        for (const Text& clause : clauses_)
            joined += (joined.empty() ? u"" : u"; and ") + clause;
        return joined.empty() ? joined : joined + u".";
    }

private:
    std::vector<Text> clauses_;
};

// Writes the new text over the old one in the same file, keeping everything
// else of the file (its owner, security, attributes and every name), with
// the old text kept aside until the new one is whole.
bool overwrite(HANDLE file, const std::wstring& target, std::string_view text, Text& reason, Warnings& warnings)
{
    // Two saves at once would mix their texts.
    OVERLAPPED whole{};
    for (std::size_t attempt = 0;; ++attempt) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || attempt == std::size(kRetryPauses)) {
            reason = systemMessage(error);
            return false;
        }
        fileCalls().sleep(kRetryPauses[attempt]);
    }
    struct Unlock {
        HANDLE file;
        OVERLAPPED* whole;
        ~Unlock() { UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, whole); }
    } unlock{file, &whole};

    std::string old;
    if (const DWORD error = readAll(file, old)) {
        reason = systemMessage(error);
        return false;
    }
    // A full disk says so before a byte of the old text changes. WINE:
    // answers ERROR_CALL_NOT_IMPLEMENTED; the copy below covers it there.
    if (text.size() > old.size()) {
        FILE_ALLOCATION_INFO reserve{};
        reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(text.size());
        if (!fileCalls().setFileInformation(file, FileAllocationInfo, &reserve, sizeof reserve)
            && GetLastError() == ERROR_DISK_FULL) {
            reason = systemMessage(ERROR_DISK_FULL);
            return false;
        }
    }
    Backup backup;
    if (!old.empty()) {
        if (const DWORD error = backup.make(target, old)) {
            reason = systemMessage(error);
            return false;
        }
    }
    DWORD flushError = 0;
    if (const DWORD error = rewrite(file, text, flushError)) {
        DWORD restoreFlush = 0;
        if (const DWORD restoreError = rewrite(file, old, restoreFlush); restoreError || restoreFlush) {
            backup.keep();
            reason = sentence(error) + u" The old text could not be put back ("
                     + clause(restoreError ? restoreError : restoreFlush) + u")";
            reason += old.empty() ? Text(u"; it was empty.") : u"; it is kept in " + quoted(backup.path()) + u".";
            return false;
        }
        reason = sentence(error) + u" The old text was put back.";
        if (const DWORD removeError = backup.remove())
            reason += u" A copy of it is left in " + quoted(backup.path()) + u": " + sentence(removeError);
        return false;
    }
    if (flushError)
        warnings.add(u"the system could not confirm that it is on the disk: " + clause(flushError));
    if (const DWORD removeError = backup.remove())
        warnings.add(u"the copy of the old text is left in " + quoted(backup.path()) + u": " + clause(removeError));
    return true;
}

bool isDanglingLink(const std::wstring& path);

// Which save a target gets.
enum class Way {
    Replace,     // a temporary file beside it, put in its place by ReplaceFileW
    Create,      // a temporary file moved to the free name
    DanglingLink, // WINE: the file a dangling Unix link leads to, made at commit
    InPlace,     // the new text over the old in the same file
};

class Win32OutputFile final : public OutputFile {
public:
    Win32OutputFile(Way way, std::wstring target, std::wstring temporary, Handle handle)
        : way_(way), target_(std::move(target)), temporary_(std::move(temporary)), handle_(std::move(handle))
    {
    }

    ~Win32OutputFile() override
    {
        handle_.close();
        if (!temporary_.empty() && !keepTemporary_)
            fileCalls().deleteFile(temporary_.c_str());
    }

    bool write(std::string_view bytes) override
    {
        if (!reason_.empty() || committed_)
            return false;
        // In place the old text is touched only once the new one is whole.
        if (way_ == Way::InPlace) {
            text_.append(bytes);
            return true;
        }
        if (const DWORD error = writeAll(handle_.get(), bytes))
            return fail(error);
        return true;
    }

    bool commit() override
    {
        if (!reason_.empty() || committed_)
            return false;
        if (way_ == Way::InPlace)
            return committed_ = overwrite(handle_.get(), target_, text_, reason_, warnings_);
        if (!fileCalls().flushFileBuffers(handle_.get()))
            return fail(GetLastError());
        if (!handle_.close())
            return fail(GetLastError());
        switch (way_) {
        case Way::Create:
            if (!fileCalls().moveFile(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH))
                return fail(GetLastError());
            temporary_.clear();
            return committed_ = true;
        case Way::DanglingLink:
            return committed_ = throughDanglingLink();
        default:
            return committed_ = replace();
        }
    }

    Text reason() const override { return reason_; }
    Text warning() const override { return warnings_.text(); }

private:
    bool fail(DWORD error)
    {
        reason_ = systemMessage(error ? error : ERROR_WRITE_FAULT);
        return false;
    }

    // WINE: a dangling Unix symbolic link looks like no file at all, and a
    // rename would put a file in the link's place; creating through the
    // link makes the file it leads to, which the new one then replaces.
    bool throughDanglingLink()
    {
        if (!isDanglingLink(target_))
            return fail(ERROR_FILE_EXISTS);
        // WINE: answers ERROR_ALREADY_EXISTS here even as it makes the file.
        Handle created(CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!created.valid())
            return fail(GetLastError());
        FileId placeholder;
        ULONGLONG size = 0;
        const std::wstring resolved = finalPath(created.get());
        if (resolved.empty() || !idOf(created.get(), placeholder, &size)) {
            const DWORD error = GetLastError();
            created.close();
            removePlaceholder(resolved, placeholder);
            return fail(error);
        }
        created.close();
        // Someone else's file by now: not ours to replace.
        if (size != 0)
            return fail(ERROR_FILE_EXISTS);
        if (fileCalls().moveFile(temporary_.c_str(), resolved.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            temporary_.clear();
            return true;
        }
        const DWORD error = GetLastError();
        removePlaceholder(resolved, placeholder);
        return fail(error);
    }

    // Only the empty file this save made, should another have taken its place.
    static void removePlaceholder(const std::wstring& path, const FileId& placeholder)
    {
        if (path.empty())
            return;
        Handle made(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
        FileId now;
        ULONGLONG size = 1;
        if (made.valid() && idOf(made.get(), now, &size) && now == placeholder && size == 0) {
            made.close();
            DeleteFileW(path.c_str());
        }
    }

    // The probe asks for what ReplaceFileW needs of the target. WINE: a
    // ReplaceFileW that fails on a file another program holds open leaves
    // an rf*.tmp copy behind.
    DWORD tryReplace(const std::wstring& backup)
    {
        Handle probe(CreateFileW(target_.c_str(), GENERIC_READ | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        if (!probe.valid())
            return GetLastError();
        probe.close();
        // No REPLACEFILE_IGNORE_MERGE_ERRORS: a file whose security cannot
        // be carried over is written in place instead.
        if (fileCalls().replaceFile(target_.c_str(), temporary_.c_str(), backup.c_str(), 0, nullptr, nullptr))
            return 0;
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }

    bool replace()
    {
        const std::wstring backup = uniqueName(folderOf(target_), nameOf(target_), L".bak");
        DWORD error = 0;
        for (std::size_t attempt = 0;; ++attempt) {
            error = tryReplace(backup);
            const bool untouched = error == ERROR_SHARING_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED
                                   || (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && exists(target_));
            if (!untouched || attempt == std::size(kRetryPauses))
                break;
            fileCalls().sleep(kRetryPauses[attempt]);
        }
        switch (error) {
        case 0:
            temporary_.clear();
            removeBackup(backup);
            return true;
        case ERROR_SHARING_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            return fail(error);
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            if (exists(target_))
                return fail(error);
            // The old file is no longer at its name: the new one goes there.
            if (fileCalls().moveFile(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
                temporary_.clear();
                removeBackup(backup);
                return true;
            }
            return putBack(GetLastError(), backup);
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The old file is at the backup's name, the new one at its own.
            return putBack(error, backup);
        default:
            // Both files keep their names: among these failures is security
            // that cannot be carried over to the new file.
            return inPlaceAfterAll();
        }
    }

    // After a replace that left the target's name free: the old file back
    // under it, or a message that names where each text is.
    bool putBack(DWORD error, const std::wstring& backup)
    {
        if (exists(backup) && fileCalls().moveFile(backup.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
            reason_ = sentence(error) + u" The old text was put back.";
            return false;
        }
        keepTemporary_ = true;
        reason_ = sentence(error) + u" The new text is kept in " + quoted(temporary_);
        reason_ += exists(backup) ? u" and the old one in " + quoted(backup) + u"." : Text(u".");
        return false;
    }

    void removeBackup(const std::wstring& backup)
    {
        if (exists(backup) && !fileCalls().deleteFile(backup.c_str()))
            warnings_.add(u"the old text is left in " + quoted(backup) + u": " + clause(GetLastError()));
    }

    bool inPlaceAfterAll()
    {
        std::string text;
        Handle temporary(CreateFileW(temporary_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
        if (!temporary.valid())
            return fail(GetLastError());
        if (const DWORD error = readAll(temporary.get(), text))
            return fail(error);
        Handle file(fileCalls().createFile(target_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file.valid())
            return fail(GetLastError());
        return overwrite(file.get(), target_, text, reason_, warnings_);
    }

    Way way_;
    std::wstring target_;
    std::wstring temporary_;
    Handle handle_;
    std::string text_;
    bool committed_ = false;
    bool keepTemporary_ = false;
    Text reason_;
    Warnings warnings_;
};

OpenResult refuse(DWORD error)
{
    return {nullptr, systemMessage(error)};
}

// The file whose content a save replaces: the one the path leads to once
// every link on the way is followed, so that a link stays a link.
// WINE: a Unix symbolic link shows no reparse point; only opening it tells
// where it leads.
DWORD resolveExisting(const std::wstring& path, std::wstring& target, DWORD& links)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    target = finalPath(handle);
    DWORD error = target.empty() ? GetLastError() : 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!error && !GetFileInformationByHandle(handle, &info))
        error = GetLastError();
    CloseHandle(handle);
    links = info.nNumberOfLinks;
    // WINE: ReplaceFileW replaces a folder with the file and leaves rf*.tmp
    // files behind; Windows refuses both cases itself, later and messier.
    if (!error && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        error = ERROR_ACCESS_DENIED;
    return error;
}

// WINE: a dangling Unix symbolic link is no file to GetFileAttributesW, but
// a search for its exact name finds an entry it then cannot show, where a
// free name finds none.
bool isDanglingLink(const std::wstring& path)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return false;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

OpenResult inPlace(std::wstring target)
{
    // Shared for writing too, as a file another program holds open with
    // write sharing is still written.
    Handle file(fileCalls().createFile(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid())
        return refuse(GetLastError());
    return {std::make_unique<Win32OutputFile>(Way::InPlace, std::move(target), std::wstring(), std::move(file)), {}};
}

} // namespace

OpenResult Win32Platform::openOutputFile(const Text& path)
{
    std::wstring target = wide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND)
        return refuse(GetLastError());
    const bool present = attributes != INVALID_FILE_ATTRIBUTES;
    if (present && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(ERROR_ACCESS_DENIED);
    DWORD links = 1;
    if (present) {
        if (const DWORD error = resolveExisting(wide(path), target, links))
            return refuse(error);
    } else {
        std::wstring full(32768, L'\0');
        const DWORD length = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0 || length >= full.size())
            return refuse(length ? ERROR_FILENAME_EXCED_RANGE : GetLastError());
        full.resize(length);
        target = std::move(full);
    }
    // A replace would make a new file: under Wine always, as Wine's
    // ReplaceFileW drops the Unix file's owner, mode, ACL, attributes and
    // links (WINE:); on Windows where the file has other names.
    if (present && (fileCalls().wine || links > 1))
        return inPlace(std::move(target));

    const Way way = present ? Way::Replace : isDanglingLink(target) ? Way::DanglingLink : Way::Create;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temporary = uniqueName(folderOf(target), L"", L".tmp");
        Handle handle(fileCalls().createFile(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.valid())
            return {std::make_unique<Win32OutputFile>(way, std::move(target), std::move(temporary), std::move(handle)),
                    {}};
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS)
            continue;
        // A folder that takes no new file: the old one is written in place.
        if (present)
            return inPlace(std::move(target));
        return refuse(error);
    }
    return refuse(ERROR_FILE_EXISTS);
}

} // namespace zq::win32
