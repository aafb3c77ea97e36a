#pragma once

// The file calls a save makes, each one system call or a few, and nothing of
// the save's order or its words: those are the policy's (save_policy.h).
// Each backend implements them over its own system; the tests implement
// them over a file system in memory that can fail or stop any call.
//
// Every call answers with a Failure: none, or what kind of failure and the
// system's own words for it. Nothing here throws.

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zq::save {

// An open file or folder, in the backend's own numbering.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// What makes a file the same file whatever its names: device and inode, or
// volume and file index.
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const Identity&) const = default;
};

struct Failure {
    enum class Kind {
        None,
        Busy,        // another program holds it for now: worth trying again
        Exists,      // the name is taken
        NoRoom,      // the disk is full
        Unsupported, // this system or filesystem cannot do it; nothing changed
        Changed,     // the name leads to another file than the one judged
        Other,
    };
    Kind kind = Kind::None;
    Text reason; // the system's words, as a clause: no full stop at its end

    explicit operator bool() const { return kind != Kind::None; }
};

// The file a path leads to, as the save found it.
struct Target {
    Handle folder = kNoHandle; // the folder that holds the file, open
    Text folderPath;           // for messages and for the copy of the old text
    Text name;                 // the file's own name in that folder
    bool exists = false;       // false: the save makes a new file there
    // The save made an empty file there (the one a dangling link leads to);
    // a save that fails removes it again.
    bool placeholder = false;
    Identity identity;       // when exists
    std::uint32_t links = 0; // names the file has
    // false where another file cannot take the name and be this one: a file
    // that is a mount point, every file under Wine.
    bool replaceable = true;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The file path leads to, each link on the way followed by the system
    // with every guard it applies to a writer that may create the file (so
    // a file the kernel would not let `echo x > f` write is refused). Refused,
    // with the reason: a folder, a device, a pipe, anything not a regular
    // file; a file the user may not write; a folder that is not there.
    virtual Failure openTarget(const Text& path, Target& target) = 0;
    // A new file in the target's folder that holds the text until it takes
    // the target's name: readable by its maker alone where it is to replace
    // a file (until carryOver gives it that file's rights), with the rights
    // a new file gets there otherwise. It has no name at all until then
    // where the system has such files (named false), else the name name
    // (Exists when that is taken).
    virtual Failure createTemporary(const Target& target, const Text& name, Handle& file, bool& named) = 0;
    // Makes the temporary file everything the target is but its text: owner,
    // group, rights, access control list, attributes, flags. A failure says
    // that it cannot be whole; the target is then written in place.
    virtual Failure carryOver(const Target& target, Handle temporary) = 0;
    // The target itself, open to read and write, as long as its name still
    // leads to it (Changed otherwise).
    virtual Failure openForOverwrite(const Target& target, Handle& file) = 0;
    // No other save writes the file until it is closed: Busy while another
    // holds the lock. A file open only to read takes a lock that others
    // open to read may share, and that is Busy against a writer's.
    virtual Failure lock(Handle file) = 0;
    virtual Failure size(Handle file, std::uint64_t& bytes) = 0;
    // The bytes the file takes on the disk: fewer than its size where it
    // has holes.
    virtual Failure allocated(Handle file, std::uint64_t& bytes) = 0;
    // Takes the blocks for a file of bytes bytes without changing its size:
    // NoRoom when the disk lacks them, Unsupported where the filesystem
    // cannot. A truncate to the file's size gives them back.
    virtual Failure reserve(Handle file, std::uint64_t bytes) = 0;
    // NoRoom when the disk that holds file has fewer than bytes bytes free.
    virtual Failure checkRoom(Handle file, std::uint64_t bytes) = 0;
    // Up to buffer.size() bytes at offset; got is 0 at the end of the file.
    virtual Failure readAt(Handle file, std::uint64_t offset, std::span<char> buffer, std::size_t& got) = 0;
    // Some of bytes at offset; written may be fewer than asked.
    virtual Failure writeAt(Handle file, std::uint64_t offset, std::string_view bytes, std::size_t& written) = 0;
    virtual Failure truncate(Handle file, std::uint64_t bytes) = 0;
    // The file's bytes and what the system keeps of it, on the disk.
    virtual Failure sync(Handle file) = 0;
    // After new text is written over a file: drops what the system drops
    // when someone without privileges writes a file (setuid, setgid), for a
    // privileged saver too.
    virtual Failure dropSetId(Handle file) = 0;
    // The handle is gone even when this fails (some systems report a write
    // error only here).
    virtual Failure close(Handle file) = 0;

    // The saving user's own folder for what a save keeps, made where it is
    // missing, open.
    virtual Failure stateFolder(Handle& folder, Text& path) = 0;
    // A new file of that name in folder, read and write, for its maker alone,
    // never through a link: Exists when the name is taken.
    virtual Failure createPrivate(Handle folder, const Text& name, Handle& file) = 0;
    // Never over another file: Exists when to is taken.
    virtual Failure rename(Handle folder, const Text& from, const Text& to) = 0;
    virtual Failure remove(Handle folder, const Text& name) = 0;
    // What a name given or removed in folder is, on the disk.
    virtual Failure syncFolder(Handle folder) = 0;

    // Changed when the target's name no longer leads to the file judged
    // (or, for a new file, is taken).
    virtual Failure stillNamed(const Target& target) = 0;
    // The temporary file takes the target's name, replacing the target when
    // it exists, never a file someone else made meanwhile. On a failure the
    // target is as it was, unless oldTextAt names where the old file is now
    // (and the temporary file is still at its own name). Busy: held by
    // another program, worth trying again; Unsupported: this target cannot
    // be replaced this way. On success, oldTextAt names where the old file
    // was left, where the system moved it aside and could not remove it.
    virtual Failure giveName(const Target& target, Handle temporary, const Text& temporaryName, Text& oldTextAt) = 0;

    // What a later start reads of a save that was interrupted.
    // The state folder where it is there, never made: folder stays
    // kNoHandle where it is not.
    virtual Failure findStateFolder(Handle& folder, Text& path) = 0;
    virtual Failure listFolder(Handle folder, std::vector<Text>& names) = 0;
    // A file of the saving user's own in folder, to read, never through a
    // link.
    virtual Failure openOwnFile(Handle folder, const Text& name, Handle& file) = 0;
    // Whether a file is at path.
    virtual bool present(const Text& path) = 0;
    // The local date and time, "2027-01-02 04:00".
    virtual Text localTime() const = 0;

    virtual void pause(unsigned milliseconds) = 0;
    // Whether a folder takes a name this long, as its system counts.
    virtual bool nameFits(const Text& name) const = 0;
    virtual Text joinPath(const Text& folder, const Text& name) const = 0;
};

} // namespace zq::save
