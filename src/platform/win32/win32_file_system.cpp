#include "win32_file_system.h"

#include "win32_file_calls.h"
#include "win32_text.h"

#include "save/save_policy.h"

#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace zq::win32 {

namespace {

using save::Failure;
using Kind = Failure::Kind;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest name NTFS, FAT and the Unix filesystems under Wine take.
constexpr std::size_t kLongestName = 255;
// Links leading to links that lead nowhere, followed by hand.
constexpr int kMostLinks = 32;

DWORD lastError()
{
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

// The system's words as a clause: no full stop at its end.
Text clause(DWORD error)
{
    Text words = systemMessage(error);
    while (!words.empty() && (words.back() == u'.' || words.back() == u' '))
        words.pop_back();
    return words;
}

Kind kindOf(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Kind::Busy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Kind::Exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Kind::NoRoom;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return Kind::Unsupported;
    default:
        return Kind::Other;
    }
}

Failure failure(DWORD error)
{
    return {kindOf(error), clause(error)};
}

Failure lastFailure()
{
    return failure(lastError());
}

// The long form (\\?\) of a full path: no length limit, no second parsing.
std::wstring longForm(const std::wstring& full)
{
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A path as the user knows it, without the prefix of the long form.
Text shown(std::wstring_view path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return Text(u"\\\\").append(fromWide(path.substr(8)));
    if (path.rfind(L"\\\\?\\", 0) == 0)
        path.remove_prefix(4);
    return fromWide(path);
}

Text quoted(std::wstring_view path)
{
    Text text = shown(path);
    text.insert(text.begin(), u'"');
    text.push_back(u'"');
    return text;
}

// "." + stem + suffix, as the save's own files are named beside the file.
std::wstring folderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring nameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// false with the system's error where the path has no full form.
bool fullPath(const std::wstring& path, std::wstring& full)
{
    full.assign(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        if (length)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    full.resize(length);
    return true;
}

// WINE: GetFinalPathNameByHandleW fails with ERROR_MORE_DATA on a path
// longer than MAX_PATH; the object's name says the same, as \??\PATH.
std::wstring longObjectName(HANDLE handle)
{
    struct Name {
        USHORT length;
        USHORT maximumLength;
        PWSTR buffer;
    };
    using Query = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectNameInformation = 1;
    std::vector<unsigned char> buffer(sizeof(Name) + 65536);
    ULONG got = 0;
    if (!query || query(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &got) != 0)
        return {};
    const auto* name = reinterpret_cast<const Name*>(buffer.data());
    std::wstring path(name->buffer, name->length / sizeof(wchar_t));
    if (path.rfind(L"\\??\\", 0) != 0)
        return {};
    path[1] = L'\\';
    return path;
}

// The path of an open file once every link on the way is followed; empty,
// with the system's error, where it has none.
std::wstring finalPath(HANDLE handle)
{
    std::wstring resolved(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED);
    if (length == 0 && GetLastError() == ERROR_MORE_DATA && runningUnderWine()) {
        resolved = longObjectName(handle);
        if (resolved.empty())
            SetLastError(ERROR_MORE_DATA);
        return resolved;
    }
    resolved.resize(length < resolved.size() ? length : 0);
    return resolved;
}

bool informationOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    info = {};
    return fileCalls().getFileInformation(handle, &info);
}

save::Identity identityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

void closeQuietly(HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        fileCalls().closeHandle(handle);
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

// Where a native symbolic link leads, as a full path.
Failure linkTarget(const std::wstring& link, std::wstring& leadsTo)
{
    // REPARSE_DATA_BUFFER of the driver kit, as a symbolic link fills it.
    struct SymbolicLink {
        ULONG tag;
        USHORT dataLength;
        USHORT reserved;
        USHORT substituteOffset;
        USHORT substituteLength;
        USHORT printOffset;
        USHORT printLength;
        ULONG flags;
        WCHAR path[1];
    };
    constexpr ULONG kRelative = 1; // SYMLINK_FLAG_RELATIVE
    const HANDLE handle = fileCalls().createFile(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastFailure();
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const bool read = fileCalls().deviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), &got, nullptr);
    const DWORD error = read ? 0 : lastError();
    closeQuietly(handle);
    if (!read)
        return failure(error);
    const auto* data = reinterpret_cast<const SymbolicLink*>(buffer.data());
    const std::size_t end = offsetof(SymbolicLink, path) + std::size_t(data->substituteOffset) + data->substituteLength;
    // A junction or another kind of reparse point: nothing a file is made through.
    if (got < offsetof(SymbolicLink, path) || data->tag != IO_REPARSE_TAG_SYMLINK || end > got)
        return failure(ERROR_FILE_NOT_FOUND);
    std::wstring substitute(data->path + data->substituteOffset / sizeof(WCHAR), data->substituteLength / sizeof(WCHAR));
    if (data->flags & kRelative)
        substitute = wide(shown(folderOf(link))) + L"\\" + substitute;
    else if (substitute.rfind(L"\\??\\UNC\\", 0) == 0)
        substitute = L"\\\\" + substitute.substr(8);
    else if (substitute.rfind(L"\\??\\", 0) == 0)
        substitute.erase(0, 4);
    std::wstring full;
    if (!fullPath(substitute, full))
        return lastFailure();
    leadsTo = longForm(full);
    return {};
}

std::size_t utf8Length(const Text& name)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (isHighSurrogate(unit) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// Security that lets only the current user in: a file of the save's own
// holds a text that may not be everybody's to read.
class PrivateSecurity {
public:
    // unixMode: WINE turns an entry for the current user into the group's
    // mode bits as well; an entry for an owner outside the token, as the
    // owner-rights SID, is the one that becomes the owner's bits alone.
    PrivateSecurity(bool folder, bool unixMode)
    {
        const std::wstring rights = folder ? L"FA" : L"FRFWSD";
        std::wstring text;
        if (unixMode) {
            text = L"O:OWD:P(A;;" + rights + L";;;OW)";
        } else {
            const std::wstring user = currentUser();
            if (user.empty())
                return;
            text = L"D:P(A;;" + rights + L";;;" + user + L")";
        }
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
            error_ = lastError();
            descriptor_ = nullptr;
        }
        attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~PrivateSecurity() { LocalFree(descriptor_); }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
    Failure failure() const { return zq::win32::failure(error_ ? error_ : ERROR_INVALID_SECURITY_DESCR); }

private:
    std::wstring currentUser()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            error_ = lastError();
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
            error_ = lastError();
        CloseHandle(token);
        wchar_t* sid = nullptr;
        if (ok && !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            error_ = lastError();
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

// The owner and the access control list of an open file.
class Security {
public:
    DWORD read(HANDLE file, SECURITY_INFORMATION what)
    {
        return fileCalls().getSecurityInfo(file, SE_FILE_OBJECT, what, &owner_, nullptr, &dacl_, nullptr, &descriptor_);
    }
    ~Security() { LocalFree(descriptor_); }
    Security() = default;
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    PSID owner() const { return owner_; }
    PACL dacl() const { return dacl_; }
    bool daclProtected() const
    {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        return descriptor_ && GetSecurityDescriptorControl(descriptor_, &control, &revision)
               && (control & SE_DACL_PROTECTED);
    }

private:
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

const Text kNameTooLong = u"The name is longer than the folder takes";
const Text kReplacedMeanwhile = u"The file was moved or replaced while it was being saved";
const Text kMadeMeanwhile = u"A file of that name was made while it was being saved";

} // namespace

Win32FileSystem::Win32FileSystem() : unixNames_(runningUnderWine())
{}

Win32FileSystem::~Win32FileSystem()
{
    for (auto& [handle, entry] : open_)
        closeQuietly(entry.handle);
}

save::Handle Win32FileSystem::add(Open entry)
{
    const save::Handle handle = next_++;
    open_.emplace(handle, std::move(entry));
    return handle;
}

Win32FileSystem::Open* Win32FileSystem::find(save::Handle handle)
{
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : &found->second;
}

std::wstring Win32FileSystem::pathIn(save::Handle folder, const Text& name)
{
    const Open* entry = find(folder);
    return (entry ? entry->path : std::wstring()) + L"\\" + wide(name);
}

std::wstring Win32FileSystem::targetPath(const save::Target& target)
{
    return pathIn(target.folder, target.name);
}

Failure Win32FileSystem::openFile(const std::wstring& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                  DWORD disposition, save::Handle& file)
{
    const HANDLE handle = fileCalls().createFile(path.c_str(), access, share, security, disposition,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastFailure();
    file = add({handle, path});
    return {};
}

Failure Win32FileSystem::openTarget(const Text& path, save::Target& target)
{
    const std::wstring given = wide(path);
    std::wstring full;
    if (!fullPath(given, full))
        return lastFailure();
    // "CON", "NUL", "COM1.zq": the names of devices, in every folder.
    if (full.rfind(L"\\\\.\\", 0) == 0 && given.rfind(L"\\\\.\\", 0) != 0)
        return {Kind::Other, quoted(full.substr(4)) + u" is the name of a device, not of a file"};
    std::wstring file = longForm(full);
    for (int links = 0;; ++links) {
        const DWORD attributes = fileCalls().getFileAttributes(file.c_str());
        const DWORD attributesError = attributes == INVALID_FILE_ATTRIBUTES ? lastError() : 0;
        if (attributesError == ERROR_FILE_NOT_FOUND)
            return newTarget(file, target);
        // WINE: a Unix pipe or device has no attributes; opened, it says what it is.
        if (attributesError && attributesError != ERROR_INVALID_PARAMETER)
            return failure(attributesError);
        // Each link on the way followed, so that a link stays a link.
        const HANDLE handle = fileCalls().createFile(file.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return existingTarget(handle, file, target);
        const DWORD error = lastError();
        // A native symbolic link that leads nowhere: the file it leads to is made.
        if (attributesError || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || links == kMostLinks)
            return failure(error);
        std::wstring next;
        if (const Failure unread = linkTarget(file, next))
            return unread;
        file = std::move(next);
    }
}

Failure Win32FileSystem::newTarget(const std::wstring& file, save::Target& target)
{
    if (!nameFits(fromWide(nameOf(file))))
        return {Kind::Other, kNameTooLong};
    Open folder{INVALID_HANDLE_VALUE, folderOf(file)};
    folder.danglingLink = isDanglingLink(file);
    target = {};
    target.folderPath = shown(folder.path);
    target.name = fromWide(nameOf(file));
    target.folder = add(std::move(folder));
    return {};
}

Failure Win32FileSystem::existingTarget(HANDLE handle, const std::wstring& file, save::Target& target)
{
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = informationOf(handle, info);
    const std::wstring resolved = known ? finalPath(handle) : std::wstring();
    const DWORD error = resolved.empty() ? lastError() : 0;
    closeQuietly(handle);
    if (type == FILE_TYPE_CHAR)
        return {Kind::Other, quoted(file) + u" is a device, not a file"};
    if (type != FILE_TYPE_DISK)
        return {Kind::Other, quoted(file) + (type == FILE_TYPE_PIPE ? u" is a pipe, not a file" : u" is not a file")};
    if (error)
        return failure(error);
    // Refused at once: a replace, or a write in place, would be refused only
    // at the commit, later and messier.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return failure(ERROR_ACCESS_DENIED);
    // A file its rights let the user read but not write, though its folder
    // would let a new file take its place.
    const HANDLE writable = fileCalls().createFile(resolved.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                                                   0, nullptr);
    if (writable == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        return failure(ERROR_ACCESS_DENIED);
    closeQuietly(writable);
    target = {};
    target.folderPath = shown(folderOf(resolved));
    target.name = fromWide(nameOf(resolved));
    target.folder = add({INVALID_HANDLE_VALUE, folderOf(resolved)});
    target.exists = true;
    target.identity = identityOf(info);
    target.links = info.nNumberOfLinks;
    // WINE: a replace makes a new Unix file, without the old one's owner,
    // mode, ACL, attributes and links.
    target.replaceable = !fileCalls().wine;
    return {};
}

Failure Win32FileSystem::createTemporary(const save::Target& target, const Text& name, save::Handle& file, bool& named)
{
    named = true;
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    // A new file takes its folder's rights, as a move keeps what a file
    // has; an existing file's come from carryOver().
    if (!target.exists)
        return openFile(pathIn(target.folder, name), kAccess, 0, nullptr, CREATE_NEW, file);
    PrivateSecurity security(false, false);
    if (!security.attributes())
        return security.failure();
    return openFile(pathIn(target.folder, name), kAccess, 0, security.attributes(), CREATE_NEW, file);
}

Failure Win32FileSystem::carryOver(const save::Target& target, save::Handle temporary)
{
    Open* made = find(temporary);
    if (!made)
        return failure(ERROR_INVALID_HANDLE);
    const std::wstring path = targetPath(target);
    const HANDLE old = fileCalls().createFile(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (old == INVALID_HANDLE_VALUE)
        return lastFailure();
    Security oldSecurity;
    const DWORD unread = oldSecurity.read(old, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    closeQuietly(old);
    if (unread)
        return failure(unread);
    Security newSecurity;
    if (const DWORD error = newSecurity.read(made->handle, OWNER_SECURITY_INFORMATION))
        return failure(error);
    // A new file is the saver's own, and cannot be given another owner.
    if (!oldSecurity.owner() || !newSecurity.owner() || !EqualSid(oldSecurity.owner(), newSecurity.owner()))
        return {Kind::Other, u"The file belongs to another owner than the user who saves it"};
    const SECURITY_INFORMATION dacl = DACL_SECURITY_INFORMATION
                                      | (oldSecurity.daclProtected() ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (const DWORD error = fileCalls().setSecurityInfo(made->handle, SE_FILE_OBJECT, dacl, nullptr, nullptr,
                                                        oldSecurity.dacl(), nullptr))
        return failure(error);
    return carryAttributes(path, made->handle);
}

// The attributes and creation time of the file at path onto file. A file
// with named streams, or compressed, encrypted or sparse, cannot be made
// whole this way.
Failure Win32FileSystem::carryAttributes(const std::wstring& path, HANDLE file)
{
    constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                               | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;
    constexpr DWORD kNotCarried = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE
                                  | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE;
    const HANDLE old = fileCalls().createFile(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0,
                                              nullptr);
    if (old == INVALID_HANDLE_VALUE)
        return lastFailure();
    FILE_BASIC_INFO basic{};
    const bool read = GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic);
    const DWORD error = read ? 0 : lastError();
    closeQuietly(old);
    if (!read)
        return failure(error);
    if (basic.FileAttributes & kNotCarried)
        return failure(ERROR_NOT_SUPPORTED);
    WIN32_FIND_STREAM_DATA stream{};
    const HANDLE streams = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (streams == INVALID_HANDLE_VALUE && GetLastError() != ERROR_HANDLE_EOF)
        return lastFailure();
    bool named = false;
    for (BOOL more = streams != INVALID_HANDLE_VALUE; more && !named; more = FindNextStreamW(streams, &stream))
        named = std::wstring_view(stream.cStreamName) != L"::$DATA";
    if (streams != INVALID_HANDLE_VALUE)
        FindClose(streams);
    if (named)
        return failure(ERROR_NOT_SUPPORTED);
    FILE_BASIC_INFO given{};
    given.CreationTime = basic.CreationTime;
    given.FileAttributes = (basic.FileAttributes & kCarried) ? basic.FileAttributes & kCarried : FILE_ATTRIBUTE_NORMAL;
    if (!fileCalls().setFileInformation(file, FileBasicInfo, &given, sizeof given))
        return lastFailure();
    return {};
}

Failure Win32FileSystem::openForOverwrite(const save::Target& target, save::Handle& file)
{
    // Shared for writing too, as a file another program holds open with
    // write sharing is still written.
    if (const Failure failed = openFile(targetPath(target), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, file))
        return failed;
    if (!target.exists)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = informationOf(find(file)->handle, info);
    const DWORD error = known ? 0 : lastError();
    if (known && identityOf(info) == target.identity)
        return {};
    close(file);
    file = save::kNoHandle;
    return known ? Failure{Kind::Changed, kReplacedMeanwhile} : failure(error);
}

Failure Win32FileSystem::lock(save::Handle file)
{
    Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    OVERLAPPED whole{};
    if (!fileCalls().lockFile(entry->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                              &whole))
        return lastFailure();
    entry->locked = true;
    return {};
}

Failure Win32FileSystem::size(save::Handle file, std::uint64_t& bytes)
{
    const Open* entry = find(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!entry || !informationOf(entry->handle, info))
        return entry ? lastFailure() : failure(ERROR_INVALID_HANDLE);
    bytes = sizeOf(info);
    return {};
}

Failure Win32FileSystem::allocated(save::Handle file, std::uint64_t& bytes)
{
    const Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(entry->handle, FileStandardInfo, &info, sizeof info))
        return lastFailure();
    bytes = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
    return {};
}

Failure Win32FileSystem::reserve(save::Handle file, std::uint64_t bytes)
{
    const Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    // An allocation below the file's end would cut the file there: a
    // compressed or sparse file's blocks are found by checkRoom instead.
    std::uint64_t end = 0;
    if (const Failure unknown = size(file, end))
        return unknown;
    if (bytes < end)
        return failure(ERROR_NOT_SUPPORTED);
    // WINE: answers ERROR_CALL_NOT_IMPLEMENTED.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
    if (!fileCalls().setFileInformation(entry->handle, FileAllocationInfo, &allocation, sizeof allocation))
        return lastFailure();
    return {};
}

Failure Win32FileSystem::checkRoom(save::Handle file, std::uint64_t bytes)
{
    const Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    ULARGE_INTEGER available{};
    if (!fileCalls().getDiskFreeSpace((folderOf(entry->path) + L"\\").c_str(), &available, nullptr, nullptr))
        return lastFailure();
    if (available.QuadPart < bytes)
        return failure(ERROR_DISK_FULL);
    return {};
}

bool Win32FileSystem::seek(Open& file, std::uint64_t offset)
{
    if (file.position == offset)
        return true;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file.handle, to, nullptr, FILE_BEGIN)) {
        file.position = kUnknownPosition;
        return false;
    }
    file.position = offset;
    return true;
}

Failure Win32FileSystem::readAt(save::Handle file, std::uint64_t offset, std::span<char> buffer, std::size_t& got)
{
    got = 0;
    Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    if (!seek(*entry, offset))
        return lastFailure();
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!fileCalls().readFile(entry->handle, buffer.data(), wanted, &read, nullptr)) {
        entry->position = kUnknownPosition;
        return lastFailure();
    }
    entry->position += read;
    got = read;
    return {};
}

Failure Win32FileSystem::writeAt(save::Handle file, std::uint64_t offset, std::string_view bytes, std::size_t& written)
{
    written = 0;
    Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    if (!seek(*entry, offset))
        return lastFailure();
    DWORD done = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!fileCalls().writeFile(entry->handle, bytes.data(), wanted, &done, nullptr)) {
        entry->position = kUnknownPosition;
        return lastFailure();
    }
    entry->position += done;
    written = done;
    return {};
}

Failure Win32FileSystem::truncate(save::Handle file, std::uint64_t bytes)
{
    Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    if (!seek(*entry, bytes) || !fileCalls().setEndOfFile(entry->handle))
        return lastFailure();
    return {};
}

Failure Win32FileSystem::sync(save::Handle file)
{
    const Open* entry = find(file);
    if (!entry)
        return failure(ERROR_INVALID_HANDLE);
    if (!fileCalls().flushFileBuffers(entry->handle))
        return lastFailure();
    return {};
}

// Windows has no setuid or setgid bits; under Wine the Unix side drops them
// itself when a user without privileges writes.
Failure Win32FileSystem::dropSetId(save::Handle)
{
    return {};
}

Failure Win32FileSystem::close(save::Handle file)
{
    const auto found = open_.find(file);
    if (found == open_.end())
        return failure(ERROR_INVALID_HANDLE);
    Open entry = std::move(found->second);
    open_.erase(found);
    if (entry.handle == INVALID_HANDLE_VALUE)
        return {};
    if (entry.locked) {
        OVERLAPPED whole{};
        UnlockFileEx(entry.handle, 0, MAXDWORD, MAXDWORD, &whole);
    }
    if (!fileCalls().closeHandle(entry.handle))
        return lastFailure();
    return {};
}

Failure Win32FileSystem::stateFolderPath(std::wstring& path)
{
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    std::wstring base(length, L'\0');
    if (length == 0 || GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), length) != length - 1)
        return {Kind::Other, u"The user's local application data folder is not known (LOCALAPPDATA is not set)"};
    base.resize(length - 1);
    std::wstring full;
    if (!fullPath(base + L"\\ZQ File Creator", full))
        return lastFailure();
    path = longForm(full);
    return {};
}

Failure Win32FileSystem::stateFolder(save::Handle& folder, Text& path)
{
    std::wstring own;
    if (const Failure unknown = stateFolderPath(own))
        return unknown;
    PrivateSecurity security(true, unixNames_);
    if (!security.attributes())
        return security.failure();
    if (!fileCalls().createDirectory(own.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
        return lastFailure();
    folder = add({INVALID_HANDLE_VALUE, own});
    path = shown(own);
    return {};
}

Failure Win32FileSystem::findStateFolder(save::Handle& folder, Text& path)
{
    std::wstring own;
    if (const Failure unknown = stateFolderPath(own))
        return unknown;
    const DWORD attributes = fileCalls().getFileAttributes(own.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = lastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Failure{} : failure(error);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failure(ERROR_DIRECTORY);
    folder = add({INVALID_HANDLE_VALUE, own});
    path = shown(own);
    return {};
}

Failure Win32FileSystem::listFolder(save::Handle folder, std::vector<Text>& names)
{
    names.clear();
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pathIn(folder, u"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Failure{} : lastFailure();
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(fromWide(name));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? Failure{} : failure(error);
}

Failure Win32FileSystem::openOwnFile(save::Handle folder, const Text& name, save::Handle& file)
{
    if (const Failure failed = openFile(pathIn(folder, name), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, file))
        return failed;
    const HANDLE handle = find(file)->handle;
    BY_HANDLE_FILE_INFORMATION info{};
    Security security;
    bool own = informationOf(handle, info) && GetFileType(handle) == FILE_TYPE_DISK
               && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
               && !security.read(handle, OWNER_SECURITY_INFORMATION) && security.owner();
    // The user's, or the owner the user's token gives what it makes (the
    // administrators, for an elevated saver).
    if (own) {
        HANDLE token = nullptr;
        own = false;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
                unsigned char buffer[256] = {};
                DWORD length = 0;
                if (!GetTokenInformation(token, kind, buffer, sizeof buffer, &length))
                    continue;
                const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                                   : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
                own = own || EqualSid(sid, security.owner());
            }
            CloseHandle(token);
        }
    }
    if (own)
        return {};
    close(file);
    file = save::kNoHandle;
    return {Kind::Other, u"Not a file of this user's own"};
}

bool Win32FileSystem::present(const Text& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Text Win32FileSystem::localTime() const
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[32] = {};
    if (GetDateFormatW(LOCALE_INVARIANT, 0, &now, L"yyyy'-'MM'-'dd", text, 16) == 0)
        return {};
    std::wstring time = text;
    if (GetTimeFormatW(LOCALE_INVARIANT, 0, &now, L"HH':'mm", text, 16) == 0)
        return {};
    return fromWide(time + L" " + text);
}

Failure Win32FileSystem::createPrivate(save::Handle folder, const Text& name, save::Handle& file)
{
    PrivateSecurity security(false, unixNames_);
    if (!security.attributes())
        return security.failure();
    // Shared for deleting, so that it takes its name while it is open.
    return openFile(pathIn(folder, name), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    security.attributes(), CREATE_NEW, file);
}

Failure Win32FileSystem::rename(save::Handle folder, const Text& from, const Text& to)
{
    if (!fileCalls().moveFile(pathIn(folder, from).c_str(), pathIn(folder, to).c_str(), MOVEFILE_WRITE_THROUGH))
        return lastFailure();
    return {};
}

Failure Win32FileSystem::remove(save::Handle folder, const Text& name)
{
    if (!fileCalls().deleteFile(pathIn(folder, name).c_str()))
        return lastFailure();
    return {};
}

// MOVEFILE_WRITE_THROUGH has every rename on the disk before it returns;
// Windows has no call that syncs a folder.
Failure Win32FileSystem::syncFolder(save::Handle)
{
    return {};
}

Failure Win32FileSystem::stillNamed(const save::Target& target)
{
    const std::wstring path = targetPath(target);
    const Open* folder = find(target.folder);
    if (!target.exists) {
        if (folder && folder->danglingLink)
            return isDanglingLink(path) ? Failure{} : Failure{Kind::Changed, kMadeMeanwhile};
        // A folder gone meanwhile takes no name: giveName says so.
        const bool free = fileCalls().getFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES
                          && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
        return free && !isDanglingLink(path) ? Failure{} : Failure{Kind::Changed, kMadeMeanwhile};
    }
    const HANDLE handle = fileCalls().createFile(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = lastError();
        return error == ERROR_FILE_NOT_FOUND ? Failure{Kind::Changed, kReplacedMeanwhile} : failure(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = informationOf(handle, info);
    const DWORD error = known ? 0 : lastError();
    closeQuietly(handle);
    if (!known)
        return failure(error);
    return identityOf(info) == target.identity ? Failure{} : Failure{Kind::Changed, kReplacedMeanwhile};
}

void Win32FileSystem::reopen(Open& temporary)
{
    temporary.handle = fileCalls().createFile(temporary.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr);
    temporary.position = 0;
}

Failure Win32FileSystem::giveName(const save::Target& target, save::Handle temporary, const Text&, Text&)
{
    Open* made = find(temporary);
    if (!made)
        return failure(ERROR_INVALID_HANDLE);
    // Closed first: MoveFileExW opens it itself without sharing, and a write
    // error may come only now.
    if (made->handle != INVALID_HANDLE_VALUE) {
        const HANDLE handle = std::exchange(made->handle, INVALID_HANDLE_VALUE);
        if (!fileCalls().closeHandle(handle)) {
            const Failure failed = lastFailure();
            reopen(*made);
            return failed;
        }
    }
    Failure given;
    const Open* folder = find(target.folder);
    if (target.exists)
        given = replace(target, *made);
    else if (folder && folder->danglingLink)
        given = throughDanglingLink(target, *made);
    else if (!fileCalls().moveFile(made->path.c_str(), targetPath(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        given = lastFailure();
        if (given.kind == Kind::Exists)
            given.reason = kMadeMeanwhile;
    }
    if (given)
        reopen(*made);
    return given;
}

// One rename that replaces the name: ReplaceFileW moves the old file aside
// and the new one in with two, and a kill between them leaves no file there.
Failure Win32FileSystem::replace(const save::Target& target, Open& temporary)
{
    if (fileCalls().moveFile(temporary.path.c_str(), targetPath(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD error = lastError();
    // NOTE: a file another program holds open is not replaced, with
    // ERROR_ACCESS_DENIED where it lets others delete it: worth trying again,
    // and written in place if it stays held.
    return {error == ERROR_ACCESS_DENIED ? Kind::Busy : kindOf(error), clause(error)};
}

// WINE: a dangling Unix symbolic link looks like no file at all, and a
// rename would put a file in the link's place; creating through the link
// makes the file it leads to, which the new one then replaces.
Failure Win32FileSystem::throughDanglingLink(const save::Target& target, Open& temporary)
{
    const std::wstring link = targetPath(target);
    if (!isDanglingLink(link))
        return {Kind::Changed, kMadeMeanwhile};
    // WINE: answers ERROR_ALREADY_EXISTS here even as it makes the file.
    const HANDLE created = fileCalls().createFile(link.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE)
        return lastFailure();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = informationOf(created, info);
    const std::wstring resolved = known ? finalPath(created) : std::wstring();
    const DWORD error = resolved.empty() ? lastError() : 0;
    closeQuietly(created);
    // Only the empty file this save made, should another have taken its place.
    const auto removePlaceholder = [&] {
        if (resolved.empty())
            return;
        const HANDLE made = fileCalls().createFile(resolved.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                                   OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION now{};
        const bool ours = made != INVALID_HANDLE_VALUE && informationOf(made, now)
                          && identityOf(now) == identityOf(info) && sizeOf(now) == 0;
        closeQuietly(made);
        if (ours)
            fileCalls().deleteFile(resolved.c_str());
    };
    if (error) {
        removePlaceholder();
        return failure(error);
    }
    // Someone else's file by now: not ours to replace.
    if (sizeOf(info) != 0)
        return {Kind::Changed, kMadeMeanwhile};
    if (fileCalls().moveFile(temporary.path.c_str(), resolved.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const Failure failed = lastFailure();
    removePlaceholder();
    return failed;
}

void Win32FileSystem::pause(unsigned milliseconds)
{
    fileCalls().sleep(milliseconds);
}

bool Win32FileSystem::nameFits(const Text& name) const
{
    return name.size() <= kLongestName && (!unixNames_ || utf8Length(name) <= kLongestName);
}

Text Win32FileSystem::joinPath(const Text& folder, const Text& name) const
{
    return folder.empty() || folder.back() == u'\\' ? folder + name : folder + u"\\" + name;
}

} // namespace zq::win32
