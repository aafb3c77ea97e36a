// The save's policy over a file system in memory: every kind of save, with
// each of its calls failing in turn, and the process stopped at each in
// turn. After each: the name holds the old text whole or the new one whole,
// or the message (or, after a stop, a copy by the file's name) says where
// the old text is; no block stays taken; nothing else is left.

#include "memory_file_system.h"
#include "save/interrupted_save.h"
#include "save/save_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using save::Failure;

const Text kPath = u"/d/c1a0.zq";
const std::string kOld = "the old module text, which is longer than the new one\r\n";
const std::string kNew = "the new module\r\n";
const std::string kLongNew(300 * 1024, 'n'); // more than one piece of a copy

struct Kind {
    const char* name;
    bool exists = true;
    std::function<void(MemoryFileSystem&)> set;
    const std::string* text = &kNew;
    bool inPlace = false;
};

const Kind kKinds[] = {
    {"new file", false, [](MemoryFileSystem&) {}},
    {"new file, named temporary", false, [](MemoryFileSystem& fs) { fs.unnamedFiles = false; }},
    {"replace", true, [](MemoryFileSystem&) {}},
    {"replace, named temporary", true, [](MemoryFileSystem& fs) { fs.unnamedFiles = false; }},
    {"replace, longer text", true, [](MemoryFileSystem&) {}, &kLongNew},
    {"in place: another name", true, [](MemoryFileSystem& fs) { fs.link(kPath, u"/d/other.zq"); }, &kNew, true},
    {"in place: not replaceable", true, [](MemoryFileSystem& fs) { fs.replaceable = false; }, &kNew, true},
    {"in place: attributes would not carry over", true, [](MemoryFileSystem& fs) { fs.carryOverWhole = false; },
     &kNew, true},
    {"in place: folder takes no new file", true, [](MemoryFileSystem& fs) { fs.folderTakesNewFiles = false; }, &kNew,
     true},
    {"in place, longer text", true, [](MemoryFileSystem& fs) { fs.replaceable = false; }, &kLongNew, true},
    {"in place, no reservation", true,
     [](MemoryFileSystem& fs) {
         fs.replaceable = false;
         fs.reserveSupported = false;
     },
     &kLongNew, true},
    {"in place, short writes", true,
     [](MemoryFileSystem& fs) {
         fs.replaceable = false;
         fs.shortWrites = true;
     },
     &kLongNew, true},
    {"replace held by another program: in place", true, [](MemoryFileSystem& fs) { fs.busyReplaces = -1; }, &kNew,
     true},
};

struct Outcome {
    bool opened = false;
    bool committed = false;
    Text reason;
    Text warning;
};

void prepare(MemoryFileSystem& fs, const Kind& kind)
{
    if (kind.exists)
        fs.put(kPath, kOld);
    kind.set(fs);
}

Outcome save(MemoryFileSystem& fs, const std::string& text, const Text& path = kPath)
{
    Outcome outcome;
    OpenResult opened = save::openSave(fs, path);
    outcome.opened = opened.file != nullptr;
    if (!opened.file) {
        outcome.reason = opened.reason;
        return outcome;
    }
    // In pieces, as the module text writer hands them over.
    bool written = true;
    for (std::size_t at = 0; written && at < text.size(); at += 100 * 1024)
        written = opened.file->write(std::string_view(text).substr(at, 100 * 1024));
    outcome.committed = written && opened.file->commit();
    outcome.reason = opened.file->reason();
    outcome.warning = opened.file->warning();
    return outcome;
}

// The path a message names between double quotes after "kept in ".
Text keptIn(const Text& reason)
{
    const std::size_t at = reason.find(u"kept in \"");
    if (at == Text::npos)
        return {};
    const std::size_t start = at + 9;
    return reason.substr(start, reason.find(u'"', start) - start);
}

std::string shown(const Text& text)
{
    return std::string(text.begin(), text.end());
}

int callsOfAWholeSave(const Kind& kind)
{
    MemoryFileSystem fs;
    prepare(fs, kind);
    const Outcome outcome = save(fs, *kind.text);
    EXPECT_TRUE(outcome.committed) << kind.name << ": " << shown(outcome.reason);
    EXPECT_EQ(fs.contentOf(kPath), *kind.text) << kind.name;
    return fs.calls;
}

TEST(SavePolicy, EachKindOfSaveSavesAndLeavesNothingElse)
{
    for (const Kind& kind : kKinds) {
        MemoryFileSystem fs;
        prepare(fs, kind);
        const std::set<Text> before = fs.names();
        const Outcome outcome = save(fs, *kind.text);
        ASSERT_TRUE(outcome.committed) << kind.name << ": " << shown(outcome.reason);
        EXPECT_EQ(fs.contentOf(kPath), *kind.text) << kind.name;
        std::set<Text> expected = before;
        expected.insert(kPath);
        EXPECT_EQ(fs.names(), expected) << kind.name;
        EXPECT_EQ(fs.openHandles(), 0) << kind.name;
        EXPECT_EQ(fs.blocksBeyondSizes(), 0u) << kind.name;
        EXPECT_TRUE(outcome.warning.empty()) << kind.name << ": " << shown(outcome.warning);
        const bool wroteInPlace = std::find(fs.callNames.begin(), fs.callNames.end(), "openForOverwrite")
                                  != fs.callNames.end();
        EXPECT_EQ(wroteInPlace, kind.inPlace) << kind.name;
    }
}

TEST(SavePolicy, AFailureAtAnyCallLeavesOneTextWholeAndSaysWhereTheOldIs)
{
    for (const Kind& kind : kKinds) {
        const int calls = callsOfAWholeSave(kind);
        for (int failing = 1; failing <= calls; ++failing) {
            for (const Failure::Kind failureKind : {Failure::Kind::Other, Failure::Kind::NoRoom}) {
                MemoryFileSystem fs;
                prepare(fs, kind);
                const std::set<Text> before = fs.names();
                fs.failAt = {failing};
                fs.failure = {failureKind, u"Input/output error"};
                const Outcome outcome = save(fs, *kind.text);
                const std::string where = std::string(kind.name) + ", call " + std::to_string(failing) + " ("
                                          + fs.callNames[static_cast<std::size_t>(failing - 1)] + ") fails";
                EXPECT_EQ(fs.openHandles(), 0) << where;
                EXPECT_EQ(fs.blocksBeyondSizes(), 0u) << where;
                std::set<Text> left = fs.names();
                left.erase(kPath);
                if (outcome.committed) {
                    EXPECT_EQ(fs.contentOf(kPath), *kind.text) << where;
                    // A file of its own that stays is named in the warning.
                    for (const Text& name : left)
                        EXPECT_TRUE(before.count(name) != 0 || outcome.warning.find(name) != Text::npos)
                            << where << ": left " << shown(name) << ", warned " << shown(outcome.warning);
                    continue;
                }
                EXPECT_FALSE(outcome.reason.empty()) << where;
                const Text copy = keptIn(outcome.reason);
                if (!copy.empty()) {
                    EXPECT_EQ(fs.contentOf(copy), kOld) << where << ": " << shown(outcome.reason);
                    left.erase(copy);
                } else if (kind.exists) {
                    EXPECT_EQ(fs.contentOf(kPath), kOld) << where << ": " << shown(outcome.reason);
                } else {
                    EXPECT_EQ(fs.contentOf(kPath), std::nullopt) << where;
                }
                for (const Text& name : left)
                    EXPECT_TRUE(before.count(name) != 0 || outcome.reason.find(name) != Text::npos)
                        << where << ": left " << shown(name) << ", said " << shown(outcome.reason);
            }
        }
    }
}

TEST(SavePolicy, AStopAtAnyCallLeavesOneTextWholeOrTheOldOneInACopyByItsName)
{
    for (const Kind& kind : kKinds) {
        const int calls = callsOfAWholeSave(kind);
        for (int stopping = 1; stopping <= calls; ++stopping) {
            MemoryFileSystem fs;
            prepare(fs, kind);
            const std::set<Text> before = fs.names();
            fs.stopAt = stopping;
            save(fs, *kind.text);
            const std::string where = std::string(kind.name) + ", stopped at call " + std::to_string(stopping) + " ("
                                      + fs.callNames[static_cast<std::size_t>(stopping - 1)] + ")";
            const std::optional<std::string> now = fs.contentOf(kPath);
            const bool whole = now == *kind.text || (kind.exists ? now == kOld : now == std::nullopt);
            bool recordedCopyHoldsOld = false;
            bool done = false;
            for (const Text& name : fs.names()) {
                if (before.count(name) != 0 || name == kPath)
                    continue;
                // In the state folder a copy's name holds the file's whole path.
                Text file = name.substr(name.rfind(u'/') + 1);
                for (const std::size_t at : {0, 1})
                    if (file.compare(at, 7, u"%2Fd%2F") == 0 && (at == 0 || file[0] == u'.'))
                        file.erase(at, 7);
                if (file == u"c1a0.zq.old-text" || file.rfind(u"c1a0.zq.old-text-", 0) == 0)
                    continue;
                save::InterruptedSave record;
                if (file.rfind(save::kDonePrefix, 0) == 0) {
                    done = true;
                    continue;
                }
                // A record still being written, never named: the start removes it.
                if (file.rfind(Text(save::kRecordMakingPrefix) + Text(save::kRecordPrefix), 0) == 0)
                    continue;
                if (file.rfind(save::kRecordPrefix, 0) == 0) {
                    // A record cut short is never whole.
                    if (save::readRecord(*fs.contentOf(name), record) == save::RecordRead::Whole) {
                        EXPECT_EQ(record.file, kPath) << where;
                        EXPECT_EQ(record.time, u"2027-01-02 04:00") << where;
                        recordedCopyHoldsOld = recordedCopyHoldsOld || fs.contentOf(record.copy) == kOld;
                    }
                    continue;
                }
                // What a later start is to find: a copy cut short, or a new
                // text that never took its name, both hidden and named after
                // the file.
                EXPECT_TRUE(file.rfind(u".c1a0.zq.old-text-", 0) == 0 || file.rfind(u".c1a0.zq.new-text-", 0) == 0)
                    << where << ": left " << shown(name);
            }
            EXPECT_TRUE(whole || recordedCopyHoldsOld) << where;
            // The next start removes what the save left or tells of it: a
            // copy that holds what the file lacks. Stopped once the save was
            // made (its record marked done), it tells nothing.
            EXPECT_TRUE(!done || now == *kind.text) << where;
            fs.restart();
            std::set<Text> told;
            for (const save::InterruptedSave& interrupted : save::takeInterruptedSaves(fs)) {
                EXPECT_FALSE(done) << where;
                EXPECT_EQ(fs.contentOf(interrupted.copy), kOld) << where;
                EXPECT_NE(now, kOld) << where;
                told.insert(interrupted.copy);
            }
            for (const Text& name : fs.names()) {
                const Text file = name.substr(name.rfind(u'/') + 1);
                // A new text that never took its name is not the start's to remove.
                if (before.count(name) == 0 && name != kPath && told.count(name) == 0
                    && file.rfind(u".c1a0.zq.new-text-", 0) != 0)
                    ADD_FAILURE() << where << ": the next start left " << shown(name);
            }
        }
    }
}

// The number of the call of the last name, each name found after the one
// before it.
int callAfter(const std::vector<std::string>& calls, std::initializer_list<std::string> names)
{
    auto at = calls.begin();
    for (const std::string& name : names)
        at = std::find(at == calls.begin() ? at : at + 1, calls.end(), name);
    return static_cast<int>(at - calls.begin()) + 1;
}

// The first write over the old text: after the record and the copy, which
// takes its name once whole.
int firstOverwrite(const std::vector<std::string>& calls)
{
    // The copy is read from the file; the records are not.
    return callAfter(calls, {"stateFolder", "readAt", "rename", "syncFolder", "writeAt"});
}

TEST(SavePolicy, AFailedWriteInPlacePutsTheOldTextBackOrNamesTheCopy)
{
    const auto prepared = [](MemoryFileSystem& fs) {
        fs.put(kPath, kOld);
        fs.replaceable = false;
    };
    MemoryFileSystem whole;
    prepared(whole);
    save(whole, kNew);
    const int overwrite = firstOverwrite(whole.callNames);

    MemoryFileSystem putBack;
    prepared(putBack);
    putBack.failAt = {overwrite};
    const Outcome outcome = save(putBack, kNew);
    EXPECT_EQ(outcome.reason, u"Input/output error. The old text was put back.");
    EXPECT_EQ(putBack.contentOf(kPath), kOld);
    EXPECT_EQ(putBack.names(), std::set<Text>{kPath});

    // And the restore's own write, after it read the copy, fails too.
    MemoryFileSystem kept;
    prepared(kept);
    kept.failAt = {overwrite, overwrite + 2};
    const Outcome broken = save(kept, kNew);
    ASSERT_EQ(kept.callNames.at(static_cast<std::size_t>(overwrite + 1)), "writeAt");
    EXPECT_EQ(broken.reason, u"Input/output error. The old text could not be put back (Input/output error); it is "
                             u"kept in \"/d/c1a0.zq.old-text\".");
    EXPECT_EQ(kept.contentOf(u"/d/c1a0.zq.old-text"), kOld);
}

TEST(SavePolicy, AFailedWriteIntoTheFileADanglingLinkWasGivenRemovesItAndPutsNothingBack)
{
    const auto prepared = [](MemoryFileSystem& fs) {
        fs.put(kPath, "");
        fs.placeholderTarget = true;
        fs.replaceable = false;
    };
    MemoryFileSystem whole;
    prepared(whole);
    save(whole, kNew);
    MemoryFileSystem fs;
    prepared(fs);
    fs.failAt = {callAfter(whole.callNames, {"lock", "writeAt"})};
    const Outcome outcome = save(fs, kNew);
    EXPECT_FALSE(outcome.committed);
    EXPECT_EQ(outcome.reason, u"Input/output error");
    EXPECT_TRUE(fs.names().empty()) << shown(*fs.names().begin());
}

// A save stopped after its first write over the old text.
void stopHalfWay(MemoryFileSystem& fs, const Text& path = kPath)
{
    fs.put(path, kOld);
    fs.replaceable = false;
    MemoryFileSystem whole;
    whole.put(path, kOld);
    whole.replaceable = false;
    whole.folderTakesNewFiles = fs.folderTakesNewFiles;
    save(whole, kLongNew, path);
    fs.stopAt = firstOverwrite(whole.callNames) + 1;
    const std::size_t firstOverwrite = static_cast<std::size_t>(*fs.stopAt - 2);
    // The record is made before the copy; the file is written after both.
    EXPECT_EQ(whole.callNames.at(firstOverwrite), "writeAt");
    save(fs, kLongNew, path);
    fs.restart();
}

TEST(SavePolicy, AnInterruptedSaveIsToldOnceWithItsFileItsCopyAndItsTime)
{
    MemoryFileSystem fs;
    stopHalfWay(fs);
    ASSERT_NE(fs.contentOf(kPath), kOld);
    const std::vector<save::InterruptedSave> found = save::takeInterruptedSaves(fs);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, kPath);
    EXPECT_EQ(found[0].copy, u"/d/c1a0.zq.old-text");
    EXPECT_EQ(fs.contentOf(found[0].copy), kOld);
    EXPECT_EQ(
        save::interruptedSaveNotice(found[0]),
        u"The save of \"/d/c1a0.zq\" on 2027-01-02 at 04:00 was interrupted, so the file may hold part of the new "
        u"text. Its old text is kept in \"/d/c1a0.zq.old-text\".");
    // Told once: the record is gone, the copy stays.
    EXPECT_TRUE(save::takeInterruptedSaves(fs).empty());
    EXPECT_EQ(fs.contentOf(u"/d/c1a0.zq.old-text"), kOld);
}

TEST(SavePolicy, RecordsThatTellNothingAreDroppedAndOthersRecordsLeftAlone)
{
    MemoryFileSystem fs;
    stopHalfWay(fs);
    // Its copy removed by the user.
    fs.put(u"/state/interrupted-save-gone0000",
           save::recordBytes({u"/d/a.zq", u"/d/a.zq.old-text", u"2027-01-01 10:00", {}}));
    // Cut short.
    fs.put(u"/state/interrupted-save-short000", save::recordBytes({kPath, u"/d/c1a0.zq.old-text", {}, {}}).substr(0, 40));
    // Another user's.
    fs.put(u"/state/interrupted-save-theirs00", save::recordBytes({kPath, u"/d/c1a0.zq.old-text", {}, {}}));
    fs.othersFiles.insert(u"/state/interrupted-save-theirs00");
    EXPECT_EQ(save::takeInterruptedSaves(fs).size(), 1u);
    std::set<Text> inState;
    for (const Text& name : fs.names())
        if (name.rfind(u"/state/", 0) == 0)
            inState.insert(name);
    EXPECT_EQ(inState, std::set<Text>{u"/state/interrupted-save-theirs00"});
}

TEST(SavePolicy, AnInterruptedSaveOfAFileOfAnyNameIsToldByThatName)
{
    Text deep = u"/d";
    while (deep.size() < 32000)
        deep += u"/" + Text(200, u'x');
    const struct {
        const char* name;
        Text path;
    } shapes[] = {
        {"a line break", u"/d/a\nb.zq"},
        {"a carriage return", u"/d/a\rb.zq"},
        {"a backslash before an n", u"/d/a\\nb.zq"},
        {"a backslash at the end of a folder's name", u"/d\\/c1a0.zq"},
        {"a character beyond the BMP", u"/d/\U0001F600.zq"},
        {"a path of 32,000 units", deep + u"/c1a0.zq"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        MemoryFileSystem fs;
        stopHalfWay(fs, shape.path);
        const std::vector<save::InterruptedSave> found = save::takeInterruptedSaves(fs);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].file == shape.path);
        EXPECT_EQ(fs.contentOf(found[0].copy), kOld);
        EXPECT_TRUE(save::takeInterruptedSaves(fs).empty());
    }
}

TEST(SavePolicy, ARecordTheStartCannotReadIsLeftWhereItIsAndOneOfTheFirstKindIsStillRead)
{
    MemoryFileSystem fs;
    fs.put(u"/d/old\\new.zq", "new text, cut sho");
    fs.put(u"/d/old\\new.zq.old-text", kOld);
    // As the first kind of record wrote it: the names raw.
    fs.put(u"/state/interrupted-save-first000", "ZQ File Creator: a save writing over a file in place\n"
                                                "file=/d/old\\new.zq\ncopy=/d/old\\new.zq.old-text\n"
                                                "time=2027-01-01 10:00\n");
    const std::string unreadable[] = {
        "ZQ File Creator: a save writing over a file in place, names escaped\nfile=/d/a\\qb.zq\n"
        "copy=/d/c\ntime=\nmaking=\n",
        "not a record at all\n",
        "ZQ File Creator: a save writing over a file in place, names escaped\nfile=/d/a\ncopy=/d/b\ntime=\n"
        "making=\nmore=\n",
    };
    for (std::size_t i = 0; i < std::size(unreadable); ++i)
        fs.put(u"/state/interrupted-save-unread0" + Text(1, char16_t(u'0' + i)), unreadable[i]);
    const std::vector<save::InterruptedSave> found = save::takeInterruptedSaves(fs);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].file == u"/d/old\\new.zq");
    EXPECT_TRUE(found[0].copy == u"/d/old\\new.zq.old-text");
    std::set<Text> inState;
    for (const Text& name : fs.names())
        if (name.rfind(u"/state/", 0) == 0)
            inState.insert(name);
    EXPECT_EQ(inState, (std::set<Text>{u"/state/interrupted-save-unread00", u"/state/interrupted-save-unread01",
                                       u"/state/interrupted-save-unread02"}));
}

TEST(SavePolicy, AStartWhileASaveRunsTakesNothingOfItForAnInterruptedSave)
{
    const auto prepared = [](MemoryFileSystem& fs) {
        fs.put(kPath, kOld);
        fs.link(kPath, u"/d/other.zq"); // written in place, with a record
    };
    MemoryFileSystem whole;
    prepared(whole);
    ASSERT_TRUE(save(whole, kLongNew).committed);
    const int calls = whole.calls;
    for (int at = 1; at <= calls; ++at) {
        SCOPED_TRACE("a second start just before call " + std::to_string(at) + " ("
                     + whole.callNames[static_cast<std::size_t>(at - 1)] + ")");
        MemoryFileSystem fs;
        prepared(fs);
        std::vector<save::InterruptedSave> found;
        fs.neighbourAt = at;
        fs.neighbour = [&] {
            found = save::findInterruptedSaves(fs);
            save::forgetInterruptedSaves(fs, found);
        };
        const Outcome outcome = save(fs, kLongNew);
        EXPECT_TRUE(found.empty()) << "told of " << shown(found.empty() ? Text() : found[0].file);
        EXPECT_EQ(fs.names(), (std::set<Text>{kPath, u"/d/other.zq"}));
        // Between the record's making and its lock there is no wait but the
        // process being stopped there: a start then removes the record,
        // and the save, which has changed nothing yet, is refused.
        const std::size_t call = static_cast<std::size_t>(at - 1);
        if (!outcome.committed && whole.callNames[call] == "lock" && whole.callNames[call - 1] == "createPrivate") {
            EXPECT_EQ(fs.contentOf(u"/d/other.zq"), kOld);
            EXPECT_EQ(outcome.reason.rfind(u"No record of the save", 0), 0u) << shown(outcome.reason);
            continue;
        }
        EXPECT_TRUE(outcome.committed) << shown(outcome.reason);
        EXPECT_TRUE(outcome.warning.empty()) << shown(outcome.warning);
        EXPECT_TRUE(fs.contentOf(u"/d/other.zq") == kLongNew);
    }
}

TEST(SavePolicy, AStartWithNoStateFolderReadsNothing)
{
    MemoryFileSystem fs;
    fs.removeStateFolder();
    EXPECT_TRUE(save::takeInterruptedSaves(fs).empty());
    EXPECT_EQ(fs.callNames, std::vector<std::string>{"findStateFolder"});
}

TEST(SavePolicy, AnInPlaceSaveThatCannotKeepWhatItNeedsChangesNothingAndSaysWhy)
{
    MemoryFileSystem whole;
    whole.put(kPath, kOld);
    whole.replaceable = false;
    save(whole, kNew);
    const struct {
        const char* name;
        std::function<void(MemoryFileSystem&)> set;
        Text reason;
    } cases[] = {
        {"no copy beside the file and no record in the state folder",
         [](MemoryFileSystem& fs) {
             fs.folderTakesNewFiles = false;
             fs.stateDiskFull = true;
         },
         u"No copy of the old text could be kept beside the file (Permission denied), and no record of the save could "
         u"be written in \"/state\" (No space left on device)"},
    };
    for (const auto& c : cases) {
        MemoryFileSystem fs;
        fs.put(kPath, kOld);
        fs.replaceable = false;
        c.set(fs);
        const Outcome outcome = save(fs, kNew);
        EXPECT_FALSE(outcome.committed) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        EXPECT_EQ(fs.contentOf(kPath), kOld) << c.name;
        EXPECT_EQ(fs.names(), std::set<Text>{kPath}) << c.name;
        EXPECT_EQ(fs.blocksBeyondSizes(), 0u) << c.name;
    }
}

// A copy beside the file is found by its name, which is the file's: where
// the state folder takes no record, the save goes on with it alone.
TEST(SavePolicy, WithNoStateFolderToKeepARecordAnInPlaceSaveKeepsItsCopyBesideTheFile)
{
    MemoryFileSystem whole;
    whole.put(kPath, kOld);
    whole.replaceable = false;
    save(whole, kNew);
    const struct {
        const char* name;
        std::function<void(MemoryFileSystem&)> set;
    } cases[] = {
        {"no state folder", [](MemoryFileSystem& fs) { fs.removeStateFolder(); }},
        {"a full state folder", [](MemoryFileSystem& fs) { fs.stateDiskFull = true; }},
        {"a record that cannot be written",
         [&](MemoryFileSystem& fs) {
             fs.failAt = {callAfter(whole.callNames, {"stateFolder", "createPrivate", "lock", "writeAt"})};
             fs.failure = {Failure::Kind::Other, u"Input/output error"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem fs;
        MemoryFileSystem stopped;
        for (MemoryFileSystem* each : {&fs, &stopped}) {
            each->put(kPath, kOld);
            each->replaceable = false;
            c.set(*each);
        }
        const Outcome outcome = save(fs, kLongNew);
        EXPECT_TRUE(outcome.committed) << shown(outcome.reason);
        EXPECT_TRUE(fs.contentOf(kPath) == kLongNew);
        EXPECT_EQ(fs.names(), std::set<Text>{kPath});

        // Stopped as it writes over the file, it leaves the whole copy
        // beside it, under the file's name.
        stopped.stopAt = callAfter(fs.callNames, {"readAt", "rename", "syncFolder", "writeAt"}) + 1;
        save(stopped, kLongNew);
        EXPECT_EQ(stopped.contentOf(u"/d/c1a0.zq.old-text"), kOld);
    }
}

TEST(SavePolicy, AFullDiskIsFoundBeforeAByteChangesAndItsRoomIsGivenBack)
{
    for (const bool reserves : {true, false}) {
        MemoryFileSystem fs;
        fs.put(kPath, kOld);
        fs.replaceable = false;
        fs.reserveSupported = reserves;
        fs.diskRoom = kOld.size() + 1000;
        const Outcome outcome = save(fs, kLongNew);
        EXPECT_FALSE(outcome.committed);
        EXPECT_EQ(outcome.reason, u"No space left on device");
        EXPECT_EQ(fs.contentOf(kPath), kOld);
        EXPECT_EQ(fs.blocksBeyondSizes(), 0u);
        EXPECT_EQ(fs.names(), std::set<Text>{kPath});
        EXPECT_EQ(std::count(fs.callNames.begin(), fs.callNames.end(), "writeAt"), 0) << "reserves: " << reserves;
    }
}

TEST(SavePolicy, ASparseFileIsReservedForTheBlocksItLacks)
{
    const std::string sparseOld(8000, '\0');
    const std::string text(4000, 't');
    for (const bool reserves : {true, false}) {
        MemoryFileSystem fs;
        fs.put(kPath, sparseOld);
        fs.makeSparse(kPath, 100);
        fs.link(kPath, u"/d/other.zq");
        fs.reserveSupported = reserves;
        fs.diskRoom = 100 + 3000;
        const Outcome outcome = save(fs, text);
        EXPECT_FALSE(outcome.committed) << "reserves: " << reserves;
        EXPECT_EQ(outcome.reason, u"No space left on device") << "reserves: " << reserves;
        EXPECT_EQ(fs.contentOf(kPath), sparseOld);
        EXPECT_EQ(std::count(fs.callNames.begin(), fs.callNames.end(), "writeAt"), 0) << "reserves: " << reserves;
        EXPECT_EQ(fs.names(), (std::set<Text>{kPath, u"/d/other.zq"}));
    }
}

TEST(SavePolicy, WhereNothingIsReservedTheCopyBesideTheFileCountsInTheRoomNeeded)
{
    // Room for the text's growth and for a copy of the old text, not both.
    MemoryFileSystem fs;
    fs.put(kPath, kOld);
    fs.replaceable = false;
    fs.reserveSupported = false;
    fs.diskRoom = kOld.size() + (kLongNew.size() - kOld.size()) + kOld.size() - 1;
    const Outcome outcome = save(fs, kLongNew);
    EXPECT_TRUE(outcome.committed) << shown(outcome.reason);
    EXPECT_TRUE(fs.contentOf(kPath) == kLongNew);
    EXPECT_EQ(fs.names(), std::set<Text>{kPath});
}

TEST(SavePolicy, WithNoRoomBesideTheFileTheCopyGoesToTheStateFolder)
{
    MemoryFileSystem fs;
    fs.put(kPath, kOld);
    fs.link(kPath, u"/d/other.zq");
    // Room for the new text, not for a copy of the old one as well.
    fs.diskRoom = kOld.size() + 10;
    const Outcome outcome = save(fs, kNew);
    EXPECT_TRUE(outcome.committed) << shown(outcome.reason);
    EXPECT_EQ(fs.contentOf(u"/d/other.zq"), kNew);
    const std::vector<std::string>& calls = fs.callNames;
    // Once for the copy, once for the record.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stateFolder"), 2);
    EXPECT_EQ(fs.names(), (std::set<Text>{kPath, u"/d/other.zq"}));
    EXPECT_EQ(fs.blocksBeyondSizes(), 0u);
}

TEST(SavePolicy, CopiesInTheStateFolderOfFilesWhosePathsDifferHaveNamesThatDiffer)
{
    const Text paths[] = {u"/maps/a%b.zq", u"/maps/a/b.zq", u"/maps/a:b.zq", u"/maps/a\\b.zq", u"/maps/a%2Fb.zq"};
    std::set<Text> copies;
    for (const Text& path : paths) {
        MemoryFileSystem fs;
        // No copy beside the file: it goes to the state folder.
        fs.folderTakesNewFiles = false;
        stopHalfWay(fs, path);
        const std::vector<save::InterruptedSave> found = save::takeInterruptedSaves(fs);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].copy.rfind(u"/state/", 0), 0u);
        EXPECT_EQ(fs.contentOf(found[0].copy), kOld);
        // The name, percent-decoded, is the file's path.
        const Text name = found[0].copy.substr(7, found[0].copy.rfind(u".old-text") - 7);
        Text decoded;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == u'%' && i + 2 < name.size()) {
                decoded += static_cast<char16_t>(std::stoi(std::string(&name[i + 1], &name[i + 3]), nullptr, 16));
                i += 2;
            } else {
                decoded += name[i];
            }
        }
        EXPECT_TRUE(decoded == path);
        copies.insert(name);
    }
    EXPECT_EQ(copies.size(), std::size(paths));
}

TEST(SavePolicy, WhereTheNewFileRunsOutOfRoomTheTextIsWrittenInPlace)
{
    // Room for the new text over the old one, not for it as a second file:
    // the write runs out, or the sync does, as delayed allocation makes it.
    for (const bool atSync : {false, true}) {
        MemoryFileSystem fs;
        fs.put(kPath, kOld);
        fs.diskRoom = kOld.size() + (atSync ? kNew.size() : 10);
        if (atSync) {
            MemoryFileSystem whole;
            whole.put(kPath, kOld);
            save(whole, kNew);
            fs.failAt = {callAfter(whole.callNames, {"writeAt", "sync"})};
            fs.failure = {Failure::Kind::NoRoom, u"No space left on device"};
        }
        const Outcome outcome = save(fs, kNew);
        EXPECT_TRUE(outcome.committed) << "at sync: " << atSync << ": " << shown(outcome.reason);
        EXPECT_EQ(fs.contentOf(kPath), kNew) << "at sync: " << atSync;
        EXPECT_EQ(fs.names(), std::set<Text>{kPath}) << "at sync: " << atSync;
        EXPECT_EQ(fs.blocksBeyondSizes(), 0u);
        EXPECT_EQ(fs.openHandles(), 0);
        EXPECT_TRUE(outcome.warning.empty()) << shown(outcome.warning);
    }
}

TEST(SavePolicy, WhereNothingCanBeSyncedTheSaveSaysItIsNotConfirmedOnTheDisk)
{
    for (const Kind& kind : kKinds) {
        MemoryFileSystem whole;
        prepare(whole, kind);
        save(whole, *kind.text);
        const int syncs = static_cast<int>(std::count(whole.callNames.begin(), whole.callNames.end(), "sync")
                                           + std::count(whole.callNames.begin(), whole.callNames.end(), "syncFolder"));
        MemoryFileSystem fs;
        prepare(fs, kind);
        for (int call = 1; call <= whole.calls; ++call) {
            const std::string& name = whole.callNames[static_cast<std::size_t>(call - 1)];
            if (name == "sync" || name == "syncFolder")
                fs.failAt.insert(call);
        }
        fs.failure = {Failure::Kind::Unsupported, u"Invalid argument"};
        const Outcome outcome = save(fs, *kind.text);
        EXPECT_TRUE(outcome.committed) << kind.name << ": " << shown(outcome.reason);
        EXPECT_TRUE(fs.contentOf(kPath) == *kind.text) << kind.name;
        EXPECT_EQ(outcome.warning, syncs == 0 ? u"" : u"the system could not confirm that it is on the disk: Invalid argument.")
            << kind.name;
    }
}

TEST(SavePolicy, ASaveWaitsForAnotherThatHoldsTheLockAndGivesUpAfterAboutTwoSeconds)
{
    MemoryFileSystem waits;
    waits.put(kPath, kOld);
    waits.replaceable = false;
    waits.busyLocks = 3;
    EXPECT_TRUE(save(waits, kNew).committed);
    EXPECT_EQ(waits.pauses, 3);

    MemoryFileSystem givesUp;
    givesUp.put(kPath, kOld);
    givesUp.replaceable = false;
    givesUp.busyLocks = 1000;
    const Outcome outcome = save(givesUp, kNew);
    EXPECT_FALSE(outcome.committed);
    EXPECT_EQ(outcome.reason, u"Resource temporarily unavailable");
    EXPECT_EQ(givesUp.contentOf(kPath), kOld);
    EXPECT_EQ(givesUp.pauses, 7);
}

TEST(SavePolicy, ANameTheFileNoLongerHasIsNotReplaced)
{
    MemoryFileSystem fs;
    fs.put(kPath, kOld);
    OpenResult opened = save::openSave(fs, kPath);
    ASSERT_TRUE(opened.file);
    ASSERT_TRUE(opened.file->write(kNew));
    // Another program puts a file of its own in the old one's place.
    fs.put(kPath, "someone else's");
    EXPECT_FALSE(opened.file->commit());
    EXPECT_EQ(opened.file->reason(), u"The file was moved or replaced while it was being saved");
    opened.file.reset();
    EXPECT_EQ(fs.contentOf(kPath), "someone else's");
    EXPECT_EQ(fs.names(), std::set<Text>{kPath});
}

TEST(SavePolicy, AFileMovedOntoTheNameWhileTheSaveWaitsIsNotReplaced)
{
    for (const bool exists : {true, false}) {
        MemoryFileSystem fs;
        if (exists)
            fs.put(kPath, kOld);
        fs.busyReplaces = 2;
        fs.duringPause = [&] {
            if (fs.pauses == 1)
                fs.put(kPath, "someone else's");
        };
        const Outcome outcome = save(fs, kNew);
        EXPECT_FALSE(outcome.committed) << "exists: " << exists;
        EXPECT_EQ(outcome.reason, exists ? u"The file was moved or replaced while it was being saved"
                                         : u"A file of that name was made while it was being saved");
        EXPECT_EQ(fs.contentOf(kPath), "someone else's") << "exists: " << exists;
        EXPECT_EQ(fs.names(), std::set<Text>{kPath}) << "exists: " << exists;
        EXPECT_EQ(fs.openHandles(), 0);
    }
}

TEST(SavePolicy, NamesOfItsOwnFitBesideTheLongestName)
{
    const Text longest = u"/d/" + Text(252, u'a') + u".zq";
    MemoryFileSystem fs;
    fs.put(longest, kOld);
    fs.replaceable = false;
    fs.unnamedFiles = false;
    OpenResult opened = save::openSave(fs, longest);
    ASSERT_TRUE(opened.file) << shown(opened.reason);
    ASSERT_TRUE(opened.file->write(kNew));
    EXPECT_TRUE(opened.file->commit()) << shown(opened.file->reason());
    EXPECT_EQ(fs.contentOf(longest), kNew);
}

} // namespace
} // namespace zq::testing
