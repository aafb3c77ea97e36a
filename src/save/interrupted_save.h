#pragma once

// A save written over a file in place leaves, while it writes, a record in
// the user's state folder of which file it is writing and where the old
// text is kept. Only a save that never returned (killed, a crash, a power
// cut) leaves it there; the next start finds it and tells the user once.

#include "platform/text.h"
#include "save/file_system.h"

#include <string>
#include <string_view>
#include <vector>

namespace zq::save {

struct InterruptedSave {
    Text file;        // the file the save wrote over
    Text copy;        // the copy of its old text, by the name it takes once whole
    Text time;        // when the save began, "2027-01-02 04:00"
    Text making;      // the copy's name while it is made; empty in older records
    Text record = {}; // the record's own name in the state folder, once found
};

// The record's name begins so; no module file's name does.
inline constexpr std::u16string_view kRecordPrefix = u"interrupted-save-";
// While it is written, before its name: a start removes one that no running
// save holds.
inline constexpr std::u16string_view kRecordMakingPrefix = u".";
// A save that is made renames its record so before it removes the copy and
// the record: the point after which nothing of it is to be told.
inline constexpr std::u16string_view kDonePrefix = u"done-save-";

std::string recordBytes(const InterruptedSave& save);
enum class RecordRead {
    Whole,
    CutShort,   // the start of a record: it was never written whole
    Unreadable, // no record this program wrote, or one that was changed
};
RecordRead readRecord(std::string_view bytes, InterruptedSave& save);

// The record is written before the copy is made, so that whatever a save
// leaves a record tells of. A start finds:
// - a record marked done: the save was made; the copy and the record go;
// - a copy that holds what the file holds: nothing was lost; it goes;
// - no whole copy: the save had not begun to write over the file; a copy
//   cut short goes;
// - else the save was interrupted: the copy stays, and the user is told.
// The records that tell nothing (and a record cut short) are removed; those
// of interrupted saves stay until forgetInterruptedSaves, once the user has
// been told: a start that ends before that tells of them again. One it
// cannot read (another kind of file, or one that is too long), or another
// user's, stays as it is. Reads the state folder's list and nothing else
// where there is no record.
std::vector<InterruptedSave> findInterruptedSaves(FileSystem& files);
void forgetInterruptedSaves(FileSystem& files, const std::vector<InterruptedSave>& told);
// Both at once, for a caller that tells in no window.
std::vector<InterruptedSave> takeInterruptedSaves(FileSystem& files);

// What the user is told of one, and of all a start found, in one message:
// the first few by name, then how many more.
Text interruptedSaveNotice(const InterruptedSave& save);
Text interruptedSavesNotice(const std::vector<InterruptedSave>& saves);

} // namespace zq::save
