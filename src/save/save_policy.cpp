#include "save/save_policy.h"

#include "save/interrupted_save.h"

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zq::save {

namespace {

using Kind = Failure::Kind;

// Virus scanners and indexers hold a file for a moment after it is closed,
// and another save holds its lock while it writes: about two seconds in all.
constexpr unsigned kRetryPauses[] = {50, 100, 150, 250, 400, 500, 550};

// NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): a constant: an overflow would not compile
constexpr std::size_t kCopyPiece = 256 * 1024;

Text quoted(const Text& path)
{
    return u"\"" + path + u"\"";
}

// A clause and the sentence that follows it.
Text followedBy(const Text& clause, const Text& sentence)
{
    return clause + u". " + sentence;
}

// A file's whole path as one name, for a folder that holds copies of files
// from many folders, with the folders' separators and the escape itself
// percent-encoded as in a web address, so that no two paths give one name:
// "/maps/a/c1a0.zq" is "%2Fmaps%2Fa%2Fc1a0.zq", "/maps/a%b.zq" is
// "%2Fmaps%2Fa%25b.zq".
Text flattened(const Text& path)
{
    Text name;
    for (const char16_t unit : path) {
        switch (unit) {
        case u'%':
            name += u"%25";
            break;
        case u'/':
            name += u"%2F";
            break;
        case u':':
            name += u"%3A";
            break;
        case u'\\':
            name += u"%5C";
            break;
        default:
            name += unit;
        }
    }
    return name;
}

// The one loop for every name the save makes: the next candidate while the
// one tried is taken.
template <class NameFor, class Try>
Failure firstFreeName(NameFor nameFor, Try attempt, Text& name)
{
    Failure failure;
    for (int tried = 0; tried < 100; ++tried) {
        name = nameFor(tried);
        failure = attempt(name);
        if (failure.kind != Kind::Exists)
            return failure;
    }
    return failure;
}

// Tries a call again while another program holds the file.
template <class Call>
Failure whileBusy(FileSystem& files, Call call)
{
    for (std::size_t attempt = 0;; ++attempt) {
        Failure failure = call();
        if (failure.kind != Kind::Busy || attempt == std::size(kRetryPauses))
            return failure;
        files.pause(kRetryPauses[attempt]);
    }
}

Failure writeAll(FileSystem& files, Handle file, std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (Failure failure = files.writeAt(file, offset, bytes, written))
            return failure;
        if (written == 0)
            return {Kind::Other, u"The system wrote nothing"};
        bytes.remove_prefix(written);
        offset += written;
    }
    return {};
}

// The first size bytes of one file to the start of another.
Failure copyBytes(FileSystem& files, Handle from, Handle to, std::uint64_t size)
{
    std::vector<char> buffer(kCopyPiece);
    for (std::uint64_t offset = 0; offset < size;) {
        std::size_t got = 0;
        const std::size_t wanted = size - offset < buffer.size() ? static_cast<std::size_t>(size - offset)
                                                                 : buffer.size();
        if (Failure failure = files.readAt(from, offset, std::span(buffer.data(), wanted), got))
            return failure;
        if (got == 0)
            return {Kind::Changed, u"The file grew shorter while it was read: another program is writing it"};
        if (Failure failure = writeAll(files, to, offset, std::string_view(buffer.data(), got)))
            return failure;
        offset += got;
    }
    return {};
}

Text unconfirmed(const Failure& failure)
{
    return u"the system could not confirm that it is on the disk: " + failure.reason;
}

class Save final : public OutputFile {
public:
    Save(FileSystem& files, Target target) : files_(files), target_(std::move(target)) {}

    ~Save() override
    {
        if (!committed_)
            cleanUp();
        closeHandle(temporary_);
        closeHandle(copy_);
        closeHandle(copyFolder_);
        closeHandle(record_);
        closeHandle(recordFolder_);
        closeHandle(target_.folder);
    }

    Failure begin()
    {
        if (!target_.exists || (target_.links == 1 && target_.replaceable)) {
            const Failure made = makeTemporary();
            if (!target_.exists) {
                viaTemporary_ = !made;
                return made;
            }
            if (!made && !files_.carryOver(target_, temporary_)) {
                viaTemporary_ = true;
                return {};
            }
            if (!made)
                dropTemporary();
        }
        viaTemporary_ = false;
        return {};
    }

    bool write(std::string_view bytes) override
    {
        if (!reason_.empty() || committed_)
            return false;
        // In place, the old text is touched only once the new one is whole.
        if (!viaTemporary_) {
            pending_.append(bytes);
            return true;
        }
        if (const Failure failure = writeAll(files_, temporary_, written_, bytes)) {
            if (failure.kind == Kind::NoRoom && toInPlace())
                return write(bytes);
            return fail(failure.reason);
        }
        written_ += bytes.size();
        return true;
    }

    bool commit() override
    {
        if (!reason_.empty() || committed_)
            return false;
        return viaTemporary_ ? replace() : overwrite();
    }

    Text reason() const override { return reason_; }

    Text warning() const override
    {
        Text joined;
        for (const Text& clause : warnings_)
            joined += (joined.empty() ? u"" : u"; and ") + clause;
        return joined.empty() ? joined : joined + u".";
    }

private:
    // A filesystem that cannot sync at all is no failure, but then nothing
    // confirms that the text is on the disk, and the user hears so.
    Failure sync(Handle file) { return unlessUnsupported(files_.sync(file)); }
    Failure syncFolder(Handle folder) { return unlessUnsupported(files_.syncFolder(folder)); }
    Failure unlessUnsupported(const Failure& failure)
    {
        if (failure.kind != Kind::Unsupported)
            return failure;
        if (!unsynced_)
            unsynced_ = failure;
        return {};
    }

    void closeHandle(Handle& handle)
    {
        if (handle != kNoHandle)
            files_.close(handle);
        handle = kNoHandle;
    }

    Failure makeTemporary()
    {
        Text name;
        bool named = false;
        const Failure made = firstFreeName(
            [&](int) { return fittedName(files_, u".", target_.name, u".new-text-" + randomLetters(6)); },
            [&](const Text& candidate) { return files_.createTemporary(target_, candidate, temporary_, named); }, name);
        if (!made && named)
            temporaryName_ = name;
        return made;
    }

    // 0 or the failure to remove the temporary file, which then keeps the
    // new text under its own name.
    Failure dropTemporary()
    {
        closeHandle(temporary_);
        Failure removed;
        if (!temporaryName_.empty())
            removed = files_.remove(target_.folder, temporaryName_);
        if (!removed)
            temporaryName_.clear();
        return removed;
    }

    // A disk with room for the new text over the old one but not beside it:
    // the text so far goes in place instead, as a folder that takes no new
    // file has it, and the in-place reservation finds whether it fits.
    bool toInPlace()
    {
        if (!target_.exists)
            return false;
        std::string text(static_cast<std::size_t>(written_), '\0');
        for (std::size_t at = 0; at < text.size();) {
            std::size_t got = 0;
            if (files_.readAt(temporary_, at, std::span(text.data() + at, text.size() - at), got) || got == 0)
                return false;
            at += got;
        }
        dropTemporary();
        pending_ = std::move(text);
        written_ = 0;
        viaTemporary_ = false;
        return true;
    }

    // What a failed save removes: its own new file, the placeholder a
    // dangling link was given. Says what stays.
    Text cleanUp()
    {
        if (cleanedUp_)
            return {};
        cleanedUp_ = true;
        Text left;
        if (const Failure removed = dropTemporary())
            left = u"The new text is left in " + quoted(files_.joinPath(target_.folderPath, temporaryName_)) + u" ("
                   + removed.reason + u").";
        if (target_.placeholder && !files_.stillNamed(target_)) {
            std::uint64_t size = 1;
            Handle placeholder = kNoHandle;
            if (!files_.openForOverwrite(target_, placeholder) && !files_.size(placeholder, size) && size == 0) {
                closeHandle(placeholder);
                files_.remove(target_.folder, target_.name);
            }
            closeHandle(placeholder);
        }
        return left;
    }

    bool fail(const Text& reason)
    {
        const Text left = cleanUp();
        reason_ = left.empty() ? reason : followedBy(reason, left);
        return false;
    }

    bool replace()
    {
        if (const Failure synced = sync(temporary_)) {
            if (synced.kind == Kind::NoRoom && toInPlace())
                return overwrite();
            return fail(synced.reason);
        }
        // Checked before every try: while it waits, another program may
        // move a file of its own onto the name.
        Text oldTextAt;
        const Failure given = whileBusy(files_, [&] {
            if (Failure changed = files_.stillNamed(target_))
                return changed;
            return files_.giveName(target_, temporary_, temporaryName_, oldTextAt);
        });
        if (given && !oldTextAt.empty()) {
            cleanedUp_ = true; // both texts stay where the message says
            return fail(
                followedBy(given.reason, u"The old text is kept in " + quoted(oldTextAt) + u" and the new one in "
                                             + quoted(files_.joinPath(target_.folderPath, temporaryName_)) + u"."));
        }
        if (given.kind == Kind::Changed)
            return fail(target_.exists ? u"The file was moved or replaced while it was being saved"
                                       : u"A file of that name was made while it was being saved");
        // Held by a program that lets others write it but not replace it,
        // or a file this system cannot replace: written in place after all.
        if (given && target_.exists && (given.kind == Kind::Busy || given.kind == Kind::Unsupported))
            return overwrite();
        if (given)
            return fail(given.reason);
        committed_ = true;
        temporaryName_.clear();
        if (!oldTextAt.empty())
            warnings_.push_back(u"the old text is left in " + quoted(oldTextAt) + u", which could not be removed");
        const Failure closed = files_.close(temporary_);
        temporary_ = kNoHandle;
        Failure synced = syncFolder(target_.folder);
        if (!synced)
            synced = closed;
        if (!synced)
            synced = unsynced_;
        if (synced)
            warnings_.push_back(unconfirmed(synced));
        return true;
    }

    std::uint64_t newSize() const { return viaTemporary_ ? written_ : pending_.size(); }

    Failure writeNewText(Handle file)
    {
        if (viaTemporary_)
            return copyBytes(files_, temporary_, file, written_);
        return writeAll(files_, file, 0, pending_);
    }

    bool overwrite()
    {
        Handle file = kNoHandle;
        if (const Failure opened = whileBusy(files_, [&] { return files_.openForOverwrite(target_, file); }))
            return fail(opened.reason);
        const bool done = overwrite(file);
        closeHandle(file);
        return done;
    }

    bool overwrite(Handle file)
    {
        // Two saves at once would mix their texts.
        if (const Failure locked = whileBusy(files_, [&] { return files_.lock(file); }))
            return fail(locked.reason);
        std::uint64_t oldSize = 0;
        if (const Failure sized = files_.size(file, oldSize))
            return fail(sized.reason);
        const std::uint64_t size = newSize();
        // What the file lacks for the new text: its growth, and the holes of
        // a sparse file.
        std::uint64_t taken = 0;
        if (const Failure measured = files_.allocated(file, taken))
            return fail(measured.reason);
        if (size > taken) {
            Failure room = files_.reserve(file, size);
            // Nothing taken ahead: the copy beside the file is made on the
            // same disk first, or else goes to the state folder.
            if (room.kind == Kind::Unsupported) {
                room = files_.checkRoom(file, size - taken + oldSize);
                copyBeside_ = !room;
                if (room.kind == Kind::NoRoom)
                    room = files_.checkRoom(file, size - taken);
            }
            if (room) {
                files_.truncate(file, oldSize);
                return fail(room.reason);
            }
        }
        if (oldSize > 0) {
            if (const Failure kept = keepOldText(file, oldSize)) {
                removeCopy();
                removeRecord();
                files_.truncate(file, oldSize);
                return fail(kept.reason);
            }
        }
        Failure failure = writeNewText(file);
        if (!failure)
            failure = files_.truncate(file, size);
        if (!failure)
            failure = sync(file);
        if (failure)
            return restore(file, oldSize, failure);
        committed_ = true;
        if (unsynced_)
            warnings_.push_back(unconfirmed(unsynced_));
        if (const Failure removed = dropTemporary())
            warnings_.push_back(u"the new text is also left in "
                                + quoted(files_.joinPath(target_.folderPath, temporaryName_)) + u": " + removed.reason);
        if (const Failure dropped = files_.dropSetId(file))
            warnings_.push_back(u"its setuid and setgid bits could not be cleared: " + dropped.reason);
        markDone();
        if (const Failure removed = removeCopy())
            warnings_.push_back(u"the copy of the old text is left in " + quoted(copyPath_) + u": " + removed.reason);
        const Failure forgotten = removeRecord();
        for (const Text& stale : staleRecords_)
            warnings_.push_back(u"a record of the save, " + quoted(files_.joinPath(recordFolderPath_, stale))
                                + u", could not be removed (the next start removes it)");
        if (forgotten)
            warnings_.push_back(u"the record of the save, " + quoted(recordPath_) + u", could not be removed"
                                + (recordDone_ ? u" (the next start removes it): "
                                               : u", so the next start will say it was interrupted: ")
                                + forgotten.reason);
        return true;
    }

    // What a later start needs to find the old text should this save never
    // return, and to remove what it leaves: written before the copy is
    // begun, naming the copy it is to be (making: its name until then). A
    // record written again for another copy replaces the one before.
    Failure writeRecord(const Text& copyPath, const Text& making)
    {
        Text statePath = recordFolderPath_;
        Handle record = kNoHandle;
        const Text before = recordName_;
        Failure failure = recordFolder_ != kNoHandle ? Failure{} : files_.stateFolder(recordFolder_, statePath);
        // Made under a hidden name and locked before it takes its own, and
        // held locked until it is removed: a start while this save runs
        // passes over it, and does not take it for an interrupted save's.
        Text hidden;
        if (!failure)
            failure = firstFreeName(
                [&](int) {
                recordName_ = Text(kRecordPrefix) + randomLetters(8);
                return Text(kRecordMakingPrefix) + recordName_;
                },
                [&](const Text& name) { return files_.createPrivate(recordFolder_, name, record); }, hidden);
        if (!failure) {
            recordFolderPath_ = statePath;
            failure = files_.lock(record);
            const std::string bytes = recordBytes(
                {files_.joinPath(target_.folderPath, target_.name), copyPath, files_.localTime(), making});
            if (!failure)
                failure = writeAll(files_, record, 0, bytes);
            if (!failure)
                failure = sync(record);
            const bool named = !failure && !(failure = files_.rename(recordFolder_, hidden, recordName_));
            if (!failure)
                failure = syncFolder(recordFolder_);
            if (failure) {
                files_.remove(recordFolder_, named ? recordName_ : hidden);
                files_.close(record);
            }
        }
        if (!failure) {
            if (!before.empty() && files_.remove(recordFolder_, before))
                staleRecords_.push_back(before);
            closeHandle(record_);
            record_ = record;
            recordPath_ = files_.joinPath(statePath, recordName_);
            return {};
        }
        recordName_ = before;
        noRecord_ = true;
        return {failure.kind,
                u"no record of the save could be written in " + quoted(statePath) + u" (" + failure.reason + u")"};
    }

    // The save is made: a start that finds the record from now on removes
    // the copy and the record without a word. Where it cannot be marked,
    // the copy goes first, and a record without its copy tells nothing.
    void markDone()
    {
        if (recordName_.empty())
            return;
        Text done;
        const Failure renamed = firstFreeName(
            [&](int) { return Text(kDonePrefix) + randomLetters(8); },
            [&](const Text& name) { return files_.rename(recordFolder_, recordName_, name); }, done);
        Failure failure = renamed;
        if (!renamed) {
            recordName_ = done;
            recordPath_ = files_.joinPath(recordFolderPath_, done);
            recordDone_ = true;
            failure = syncFolder(recordFolder_);
        }
        if (failure)
            warnings_.push_back(
                u"the record of the save, " + quoted(recordPath_)
                + u", could not be marked done on the disk, so a start after a power cut may say it was "
                  u"interrupted: "
                + failure.reason);
    }

    Failure removeRecord()
    {
        // A record of a copy that was never made tells a start nothing; it
        // only goes with this one.
        for (auto stale = staleRecords_.begin(); stale != staleRecords_.end();)
            stale = files_.remove(recordFolder_, *stale) ? stale + 1 : staleRecords_.erase(stale);
        if (recordName_.empty())
            return {};
        const Failure removed = files_.remove(recordFolder_, recordName_);
        if (!removed) {
            recordName_.clear();
            closeHandle(record_);
        }
        return removed;
    }

    // Beside the file, else in the user's state folder.
    Failure keepOldText(Handle file, std::uint64_t size)
    {
        const Failure beside = copyBeside_
                                   ? makeCopy(target_.folder, target_.folderPath, target_.name, false, file, size)
                                   : Failure{Kind::NoRoom, u"the disk has no room for it beside the new text"};
        if (!beside)
            return {};
        // The state folder took no record, so it takes no copy either: a
        // start could not tell whose it is.
        if (noRecord_)
            return {Kind::Other, u"No copy of the old text could be kept beside the file (" + beside.reason + u"), and "
                                     + recordFailure_};
        Text statePath;
        Failure inState = files_.stateFolder(copyFolder_, statePath);
        if (!inState)
            inState = makeCopy(copyFolder_, statePath, flattened(files_.joinPath(target_.folderPath, target_.name)),
                               true, file, size);
        if (!inState)
            return {};
        if (noRecord_)
            return {Kind::Other, u"No copy of the old text could be kept beside the file (" + beside.reason + u"), and "
                                     + inState.reason};
        return {Kind::Other, u"No copy of the old text could be kept, beside the file (" + beside.reason + u") or in "
                                 + quoted(statePath) + u" (" + inState.reason + u")"};
    }

    // A copy takes its name only once it is whole on the disk, so that a
    // copy cut short by a kill is never taken for the old text.
    // stem: what the copy's name begins with; path: it is a whole path.
    Failure makeCopy(Handle folder, const Text& folderPath, const Text& stem, bool path, Handle file, std::uint64_t size)
    {
        // Both names are chosen first, for the record to name them before
        // either is taken.
        const auto freeName = [&](const Text& candidate) {
            return files_.present(files_.joinPath(folderPath, candidate)) ? Failure{Kind::Exists, {}} : Failure{};
        };
        Text partial;
        Text whole;
        Failure failure = firstFreeName(
            [&](int) { return fittedName(files_, u".", stem, u".old-text-" + randomLetters(6), path); }, freeName,
            partial);
        if (!failure)
            failure = firstFreeName(
                [&](int tried) {
                return fittedName(files_, {}, stem, tried == 0 ? Text(u".old-text") : u".old-text-" + randomLetters(4),
                                  path);
                },
                freeName, whole);
        if (!failure) {
            failure = writeRecord(files_.joinPath(folderPath, whole), files_.joinPath(folderPath, partial));
            // Without a record a copy beside the file is still found by its
            // name, which is the file's; one in the state folder is not.
            if (failure && !path) {
                recordFailure_ = failure.reason;
                failure = {};
            }
        }
        if (!failure)
            failure = files_.createPrivate(folder, partial, copy_);
        if (failure)
            return failure;
        Text name = partial;
        failure = copyBytes(files_, file, copy_, size);
        if (!failure)
            failure = sync(copy_);
        if (!failure)
            failure = files_.rename(folder, partial, whole);
        if (!failure)
            name = whole;
        if (!failure)
            failure = syncFolder(folder);
        if (failure) {
            closeHandle(copy_);
            files_.remove(folder, name);
            return failure;
        }
        copyName_ = name;
        copyPath_ = files_.joinPath(folderPath, name);
        copyIn_ = folder;
        return {};
    }

    Failure removeCopy()
    {
        if (copyName_.empty())
            return {};
        closeHandle(copy_);
        const Failure removed = files_.remove(copyIn_, copyName_);
        if (!removed)
            copyName_.clear();
        return removed;
    }

    bool restore(Handle file, std::uint64_t oldSize, const Failure& failure)
    {
        Failure back = copyName_.empty() ? Failure{} : copyBytes(files_, copy_, file, oldSize);
        if (!back)
            back = files_.truncate(file, oldSize);
        if (!back)
            back = sync(file);
        // Whichever way it ended, the user hears of it now.
        removeRecord();
        if (!back) {
            // The empty file a dangling link was given had no text to put back,
            // and goes again.
            Text reason = target_.placeholder && oldSize == 0
                              ? failure.reason
                              : followedBy(failure.reason, u"The old text was put back.");
            if (const Failure removed = removeCopy())
                reason += u" A copy of it is left in " + quoted(copyPath_) + u" (" + removed.reason + u").";
            return fail(reason);
        }
        if (copyName_.empty())
            return fail(followedBy(failure.reason,
                                   u"The old text, which was empty, could not be put back (" + back.reason + u")."));
        return fail(followedBy(failure.reason, u"The old text could not be put back (" + back.reason
                                                   + u"); it is kept in " + quoted(copyPath_) + u"."));
    }

    FileSystem& files_;
    Target target_;
    bool viaTemporary_ = false; // the text goes to a new file that takes the target's name
    bool copyBeside_ = true;    // the copy of the old text may go beside the file
    Handle temporary_ = kNoHandle;
    Text temporaryName_; // while the temporary file has a name of its own
    std::uint64_t written_ = 0;
    std::string pending_;
    Handle copy_ = kNoHandle;
    Handle copyFolder_ = kNoHandle; // the state folder, where the copy went there
    Handle copyIn_ = kNoHandle;     // the folder that holds the copy
    Text copyName_;
    Text copyPath_;
    Handle recordFolder_ = kNoHandle;
    Handle record_ = kNoHandle; // open and locked while it is on the disk
    Text recordName_;
    Text recordPath_;
    Text recordFolderPath_;
    bool recordDone_ = false;
    bool noRecord_ = false; // no record could be written
    Text recordFailure_;    // and why
    std::vector<Text> staleRecords_;
    bool committed_ = false;
    bool cleanedUp_ = false;
    Failure unsynced_; // why a sync could not be made, where the system cannot
    Text reason_;
    std::vector<Text> warnings_;
};

} // namespace

OpenResult openSave(FileSystem& files, const Text& path)
{
    Target target;
    if (const Failure refused = files.openTarget(path, target))
        return {nullptr, refused.reason};
    auto save = std::make_unique<Save>(files, std::move(target));
    if (const Failure failure = save->begin())
        return {nullptr, failure.reason};
    return {std::move(save), {}};
}

Text randomLetters(int count)
{
    static std::minstd_rand random{std::random_device{}()};
    static constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    Text letters;
    for (int i = 0; i < count; ++i)
        letters += kLetters[random() % (std::size(kLetters) - 1)];
    return letters;
}

Text fittedName(const FileSystem& files, const Text& prefix, Text stem, const Text& suffix, bool path)
{
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a short name, beside a system call
    while (!stem.empty() && !files.nameFits(prefix + stem + suffix)) {
        if (path) {
            stem.erase(0, characterUnitsAt(stem, 0));
            continue;
        }
        stem.pop_back();
        if (!stem.empty() && isHighSurrogate(stem.back()))
            stem.pop_back();
    }
    return prefix + stem + suffix;
}

} // namespace zq::save
