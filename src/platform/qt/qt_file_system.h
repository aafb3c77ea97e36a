#pragma once

#include "save/file_system.h"

#include <map>
#include <string>

namespace zq::qt {

// The save's file calls on Linux, each a system call or a few. A handle is
// the file descriptor itself; a folder is open with O_PATH, so a folder one
// may write and search but not read (mode 733) is a folder like any other.
//
// Paths reach the kernel as they are, never resolved by hand first, so that
// every guard it applies to a writer (fs.protected_symlinks,
// fs.protected_regular) applies to a save; from then on a save works from
// the descriptors and from names in an open folder, and needs no /proc.
class LinuxFileSystem final : public save::FileSystem {
public:
    LinuxFileSystem() = default;
    LinuxFileSystem(const LinuxFileSystem&) = delete;
    LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;
    ~LinuxFileSystem() override;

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
    // What openTarget found, by the target's folder handle: the target's
    // name as the disk spells it (which Text may not hold: a name that is
    // not UTF-8), and the target itself, open, to read what it is from.
    struct Found {
        Text name;
        std::string bytes;
        int file = -1;
    };

    // The bytes of a name in folder.
    std::string nameIn(save::Handle folder, const Text& name) const;
    save::Failure openNewFile(const Text& path, save::Target& target);
    void syncNamed(save::Handle file);

    std::map<save::Handle, Found> found_;
    std::map<save::Handle, int> unsynced_; // a file's errno from syncNamed, for close to tell
};

} // namespace zq::qt
