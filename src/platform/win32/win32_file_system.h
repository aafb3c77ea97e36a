#pragma once

// The save's file calls (save/file_system.h) over Win32. Handles number the
// files this object holds open; a folder's handle holds its path alone, as
// Win32 names every file by its whole path. Every call that a test fails or
// stops goes through fileCalls() (win32_file_calls.h).

#include "save/file_system.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace zq::win32 {

class Win32FileSystem final : public save::FileSystem {
public:
    Win32FileSystem();
    ~Win32FileSystem() override;
    Win32FileSystem(const Win32FileSystem&) = delete;
    Win32FileSystem& operator=(const Win32FileSystem&) = delete;

    save::Failure openTarget(const Text& path, save::Target& target) override;
    save::Failure createTemporary(const save::Target& target, const Text& name, save::Handle& file, bool& named) override;
    save::Failure carryOver(const save::Target& target, save::Handle temporary) override;
    save::Failure openForOverwrite(const save::Target& target, save::Handle& file) override;
    save::Failure lock(save::Handle file) override;
    save::Failure size(save::Handle file, std::uint64_t& bytes) override;
    save::Failure allocated(save::Handle file, std::uint64_t& bytes) override;
    save::Failure reserve(save::Handle file, std::uint64_t bytes) override;
    save::Failure checkRoom(save::Handle file, std::uint64_t bytes) override;
    save::Failure readAt(save::Handle file, std::uint64_t offset, std::span<char> buffer, std::size_t& got) override;
    save::Failure writeAt(save::Handle file, std::uint64_t offset, std::string_view bytes, std::size_t& written) override;
    save::Failure truncate(save::Handle file, std::uint64_t bytes) override;
    save::Failure sync(save::Handle file) override;
    save::Failure dropSetId(save::Handle file) override;
    save::Failure close(save::Handle file) override;
    save::Failure stateFolder(save::Handle& folder, Text& path) override;
    save::Failure createPrivate(save::Handle folder, const Text& name, save::Handle& file) override;
    save::Failure rename(save::Handle folder, const Text& from, const Text& to) override;
    save::Failure remove(save::Handle folder, const Text& name) override;
    save::Failure syncFolder(save::Handle folder) override;
    save::Failure stillNamed(const save::Target& target) override;
    save::Failure giveName(const save::Target& target, save::Handle temporary, const Text& temporaryName,
                           Text& oldTextAt) override;
    save::Failure findStateFolder(save::Handle& folder, Text& path) override;
    save::Failure listFolder(save::Handle folder, std::vector<Text>& names) override;
    save::Failure openOwnFile(save::Handle folder, const Text& name, save::Handle& file) override;
    bool present(const Text& path) override;
    Text localTime() const override;
    void pause(unsigned milliseconds) override;
    bool nameFits(const Text& name) const override;
    Text joinPath(const Text& folder, const Text& name) const override;

private:
    struct Open {
        HANDLE handle = INVALID_HANDLE_VALUE; // a file's; none for a folder
        std::wstring path;                    // in the long form (\\?\), a folder's without its last backslash
        bool locked = false;
        // Where the file pointer is; kUnknownPosition after a failed call.
        std::uint64_t position = 0;
        // WINE: the target's folder, where the target is a dangling Unix
        // link: the file it leads to is made at commit.
        bool danglingLink = false;
    };

    static constexpr std::uint64_t kUnknownPosition = ~std::uint64_t{0};

    save::Handle add(Open entry);
    // WINE: a read or write given its offset in an OVERLAPPED takes about
    // five times as long as one at the file pointer.
    static bool seek(Open& file, std::uint64_t offset);
    Open* find(save::Handle handle);
    std::wstring pathIn(save::Handle folder, const Text& name);
    std::wstring targetPath(const save::Target& target);
    save::Failure newTarget(const std::wstring& file, save::Target& target);
    // handle: the file, opened through every link; closed here.
    save::Failure existingTarget(HANDLE handle, const std::wstring& file, save::Target& target);
    // %LOCALAPPDATA%\ZQ File Creator, in the long form.
    static save::Failure stateFolderPath(std::wstring& path);
    save::Failure openFile(const std::wstring& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                           DWORD disposition, save::Handle& file);
    // Opens the temporary file again after a failed giveName, which closed it.
    static void reopen(Open& temporary);
    save::Failure replace(const save::Target& target, Open& temporary);
    static save::Failure carryAttributes(const std::wstring& path, HANDLE file);
    save::Failure throughDanglingLink(const save::Target& target, Open& temporary);

    std::map<save::Handle, Open> open_;
    save::Handle next_ = 1;
    // WINE: the Unix side counts a name's length in bytes of UTF-8.
    const bool unixNames_;
};

} // namespace zq::win32
