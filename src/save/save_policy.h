#pragma once

// How a save puts a new text into a file, on every system: the order of its
// steps, what it checks, what it keeps and removes, and every word it says.
// The system calls beneath it are the backend's (file_system.h).
//
// A save keeps the file what it was: owner, group, rights, access control
// list, attributes, flags and every name. So an existing file is replaced (a
// new file in its folder takes its name once the whole text is on the disk)
// only where the new file can be all of that: the file has one name, is no
// mount point, its folder takes a new file and everything of it carries
// over. Any other file is written in place:
//   1. the file is opened again by its name, which must still lead to it,
//      and locked, so that no other save writes it meanwhile;
//   2. the room for the new text is taken (or, where the filesystem cannot,
//      the free space checked), so a full disk is found before a byte
//      changes;
//   3. a record of the save is written in the user's state folder, naming
//      the copy it is about to make (interrupted_save.h);
//   4. a copy of the old text is made beside the file, or in the user's
//      state folder where that fails, readable by the saver alone; it takes
//      its name (NAME.old-text) only once it is whole on the disk;
//   5. the new text is written over the old, the file cut to its length and
//      synced, the record marked done, and the copy and the record removed.
// A write that fails puts the old text back from the copy and says so; where
// even that fails, the message names the copy, which stays. A failed save
// gives back every block it took and leaves no file of its own behind, but
// for a copy that holds the only whole old text. A save killed in the middle
// of step 5 leaves the file half new and half old, and the whole old text in
// the copy.
//
// A new file is made the way a replace is, and never takes the place of a
// file that someone else made meanwhile. A replace checks, just before the
// new file takes the name, that the name still leads to the file it judged.

#include "platform/text.h"
#include "save/file_system.h"

#include <memory>
#include <string_view>

namespace zq {

// The text of one save, for the target openSave chose. Nothing of the target
// changes before commit(); destroying it uncommitted removes every trace of
// the attempt.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // false when not every byte could be taken; reason() says why.
    virtual bool write(std::string_view bytes) = 0;
    // Puts the whole text in place of the target's. false, with reason():
    // the target is as it was (where the old bytes had to be put back,
    // reason() says they were), or, where even that failed, reason() names
    // where the old text is kept.
    virtual bool commit() = 0;
    virtual Text reason() const = 0;
    // After a commit that succeeded: empty, or what the user must still hear
    // of a save that is made (the system could not confirm that the text is
    // on the disk; a file of the save's own could not be removed, and where
    // it is).
    virtual Text warning() const { return {}; }
};

struct OpenResult {
    std::unique_ptr<OutputFile> file; // null on failure
    Text reason;
};

namespace save {

// Opens path for a save; nothing is written yet. Refused, with the reason
// and nothing written: what FileSystem::openTarget refuses, and a new file
// where the folder takes none.
OpenResult openSave(FileSystem& files, const Text& path);

// For the names of a save's own files, in the policy and beneath it:
// letters that make a name unlikely to be taken, and a name of prefix, as
// much of stem as the folder takes, and suffix. A stem that is a whole path
// loses its start rather than the file's name.
Text randomLetters(int count);
Text fittedName(const FileSystem& files, const Text& prefix, Text stem, const Text& suffix, bool path = false);

} // namespace save

} // namespace zq
