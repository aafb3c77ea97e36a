#include "win32_platform.h"
#include "win32_text.h"

#include <algorithm>

namespace zq::win32 {

namespace {

std::wstring finalPath(HANDLE handle)
{
    std::wstring resolved(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED);
    resolved.resize(length < resolved.size() ? length : 0);
    return resolved;
}

// The empty file a failed save made where there was none; anything else is
// no longer ours to remove.
void removeIfEmpty(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0
        && data.nFileSizeLow == 0)
        DeleteFileW(path.c_str());
}

// Written beside the target and moved over it once complete, so the target
// is either the old file or the whole new one.
class Win32OutputFile final : public OutputFile {
public:
    Win32OutputFile(std::wstring target, bool targetExists, std::wstring temporary, HANDLE handle)
        : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle), targetExists_(targetExists)
    {
    }

    ~Win32OutputFile() override
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        if (!committed_)
            DeleteFileW(temporary_.c_str());
    }

    bool write(std::string_view bytes) override
    {
        if (failed())
            return false;
        while (!bytes.empty()) {
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data(), wanted, &written, nullptr))
                return fail(GetLastError());
            if (written == 0)
                return fail(ERROR_WRITE_FAULT);
            bytes.remove_prefix(written);
        }
        return true;
    }

    bool commit() override
    {
        if (failed())
            return false;
        if (!FlushFileBuffers(handle_))
            return fail(GetLastError());
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle))
            return fail(GetLastError());
        if (!targetExists_ && !createTarget())
            return false;
        if (replaceTarget()) {
            committed_ = true;
            return true;
        }
        if (!targetExists_)
            removeIfEmpty(target_);
        return false;
    }

    Text reason() const override { return error_ ? systemMessage(error_) : Text(); }

private:
    bool failed() const { return error_ != 0 || handle_ == INVALID_HANDLE_VALUE; }
    bool fail(DWORD error)
    {
        error_ = error ? error : ERROR_WRITE_FAULT;
        return false;
    }

    // An empty file where the new one goes, so that the name is replaced like
    // any other. WINE: a dangling Unix symbolic link looks like no file at
    // all, and a rename would put a file in the link's place; creating
    // through the link makes the file it points to.
    bool createTarget()
    {
        const HANDLE created = CreateFileW(target_.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (created == INVALID_HANDLE_VALUE)
            return fail(GetLastError());
        std::wstring resolved = finalPath(created);
        const DWORD error = GetLastError();
        CloseHandle(created);
        if (resolved.empty()) {
            removeIfEmpty(target_);
            return fail(error);
        }
        target_ = std::move(resolved);
        return true;
    }

    bool replaceTarget()
    {
        // WINE: a ReplaceFileW that fails on a file another program holds
        // open leaves an rf*.tmp copy behind; ask for its access first.
        const HANDLE probe = CreateFileW(target_.c_str(), GENERIC_READ | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return fail(GetLastError());
        CloseHandle(probe);
        // Keeps the target's attributes, security and creation time.
        if (ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr))
            return true;
        const DWORD error = GetLastError();
        // Here the old file is already gone: putting the new one in its
        // place is all that is left to do.
        if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
            return fail(error);
        if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return fail(GetLastError());
        return true;
    }

    std::wstring target_;
    std::wstring temporary_;
    HANDLE handle_;
    bool targetExists_;
    bool committed_ = false;
    DWORD error_ = 0;
};

OpenResult refuse(DWORD error)
{
    return {nullptr, systemMessage(error)};
}

// The file whose content a save replaces: the one the path leads to once
// every link on the way is followed, so that a link stays a link.
// WINE: a Unix symbolic link shows no reparse point; only opening it tells
// where it leads.
DWORD resolveExisting(const std::wstring& path, std::wstring& target)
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
    // WINE: ReplaceFileW replaces a folder with the file and leaves rf*.tmp
    // files behind; Windows refuses both cases itself, later and messier.
    if (!error && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        error = ERROR_ACCESS_DENIED;
    return error;
}

} // namespace

OpenResult Win32Platform::openOutputFile(const Text& path)
{
    std::wstring target = wide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND)
        return refuse(GetLastError());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(ERROR_ACCESS_DENIED);
    if (exists) {
        if (const DWORD error = resolveExisting(wide(path), target))
            return refuse(error);
    } else {
        std::wstring full(32768, L'\0');
        const DWORD length = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0 || length >= full.size())
            return refuse(length ? ERROR_FILENAME_EXCED_RANGE : GetLastError());
        full.resize(length);
        target = std::move(full);
    }
    const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);

    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temporary = folder + L"~zq" + std::to_wstring(GetCurrentProcessId()) + L"-"
                                       + std::to_wstring(++counter) + L".tmp";
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return {std::make_unique<Win32OutputFile>(target, exists, temporary, handle), {}};
        if (GetLastError() != ERROR_FILE_EXISTS)
            return refuse(GetLastError());
    }
    return refuse(ERROR_FILE_EXISTS);
}

} // namespace zq::win32
