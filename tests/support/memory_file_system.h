#pragma once

// A file system in memory beneath the save's policy, that can fail any one
// call, or stop the process at one, as a test says. Paths are "/folder/name";
// the folder "/d" is there, and the user's state folder "/state", on a disk
// of its own.

#include "save/file_system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zq::testing {

class MemoryFileSystem final : public save::FileSystem {
public:
    struct File {
        std::string bytes;
        std::uint64_t blocks = 0; // bytes taken on the disk, the size but where it has holes
        bool onStateDisk = false;
        bool setId = false;
    };

    // The calls, counted from 1 in the order they are made.
    int calls = 0;
    std::vector<std::string> callNames;
    // The calls that fail, and how.
    std::set<int> failAt;
    save::Failure failure{save::Failure::Kind::Other, u"Input/output error"};
    // From this call on the process is gone: no call changes anything.
    std::optional<int> stopAt;
    // After a stop: a new process, the files the stopped one held closed
    // and their locks gone, as the system does when a process ends.
    void restart();
    // Run once just before call neighbourAt: another program acting
    // between two calls of the one under test.
    std::function<void()> neighbour;
    int neighbourAt = 0;
    bool stopped = false;

    // What the system allows.
    bool unnamedFiles = true;
    bool reserveSupported = true;
    bool replaceable = true;
    bool placeholderTarget = false; // the target is the empty file a dangling link was given
    bool carryOverWhole = true;
    bool folderTakesNewFiles = true;
    bool shortWrites = false;
    bool stateDiskFull = false;
    int busyLocks = 0;                // lock() is Busy this many times first
    int busyReplaces = 0;             // giveName() is Busy this many times first; -1 always
    std::uint64_t diskRoom = 1 << 20; // bytes the target's disk holds in all
    int pauses = 0;
    // What another program does while the save waits.
    std::function<void()> duringPause;
    std::set<Text> othersFiles; // paths of files another user owns

    // Makes a file: path "/d/name"; more names of the same file with link().
    void put(const Text& path, const std::string& bytes);
    void link(const Text& existing, const Text& path);
    // The file at path takes only this many bytes on the disk: it has holes.
    void makeSparse(const Text& path, std::uint64_t blocks);
    // The text a name holds, or nothing where there is no such name.
    std::optional<std::string> contentOf(const Text& path) const;
    // The state folder is not there until a save makes it.
    void removeStateFolder() { folders_.erase(u"/state"); }
    // Every name in every folder.
    std::set<Text> names() const;
    int openHandles() const { return static_cast<int>(handles_.size()); }
    // Blocks taken beyond what the files hold: none once a save is over.
    std::uint64_t blocksBeyondSizes() const;
    int files() const { return static_cast<int>(files_.size()); }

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
    bool present(const Text& path) override { return contentOf(path).has_value(); }
    Text localTime() const override { return u"2027-01-02 04:00"; }
    void pause(unsigned milliseconds) override;
    bool nameFits(const Text& name) const override { return name.size() <= 255; }
    Text joinPath(const Text& folder, const Text& name) const override { return folder + u"/" + name; }

private:
    struct Open {
        bool folder = false;
        Text folderPath; // a folder's
        int file = -1;   // a file's
        bool locked = false;
    };

    // false, with the failure to answer, when this call fails or the
    // process has stopped.
    bool begin(const char* name, save::Failure& answer);
    save::Handle open(Open entry);
    Open* find(save::Handle handle);
    int fileAt(const Text& folder, const Text& name) const;
    std::uint64_t taken(bool stateDisk) const;
    bool roomFor(int file, std::uint64_t blocks) const;
    int makeFile(bool onStateDisk);
    void forgetIfUnused(int file);

    std::map<int, File> files_;
    std::map<Text, std::map<Text, int>> folders_{{u"/d", {}}, {u"/state", {}}};
    std::map<save::Handle, Open> handles_;
    int nextFile_ = 1;
    save::Handle nextHandle_ = 3;
};

} // namespace zq::testing
