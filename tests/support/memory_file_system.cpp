#include "memory_file_system.h"

#include <utility>

#include <algorithm>
#include <cstring>

namespace zq::testing {

using save::Failure;
using save::Handle;
using Kind = Failure::Kind;

namespace {

void splitPath(const Text& path, Text& folder, Text& name)
{
    const std::size_t slash = path.rfind(u'/');
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
}

} // namespace

void MemoryFileSystem::put(const Text& path, const std::string& bytes)
{
    Text folder;
    Text name;
    splitPath(path, folder, name);
    const int file = makeFile(false);
    files_[file].bytes = bytes;
    files_[file].blocks = bytes.size();
    folders_[folder][name] = file;
}

void MemoryFileSystem::link(const Text& existing, const Text& path)
{
    Text folder;
    Text name;
    splitPath(existing, folder, name);
    const int file = fileAt(folder, name);
    splitPath(path, folder, name);
    folders_[folder][name] = file;
}

void MemoryFileSystem::makeSparse(const Text& path, std::uint64_t blocks)
{
    Text folder;
    Text name;
    splitPath(path, folder, name);
    files_.at(fileAt(folder, name)).blocks = blocks;
}

std::optional<std::string> MemoryFileSystem::contentOf(const Text& path) const
{
    Text folder;
    Text name;
    splitPath(path, folder, name);
    const int file = fileAt(folder, name);
    if (file < 0)
        return std::nullopt;
    return files_.at(file).bytes;
}

std::set<Text> MemoryFileSystem::names() const
{
    std::set<Text> all;
    for (const auto& [folder, entries] : folders_)
        for (const auto& entry : entries)
            all.insert(folder + u"/" + entry.first);
    return all;
}

std::uint64_t MemoryFileSystem::blocksBeyondSizes() const
{
    std::uint64_t beyond = 0;
    for (const auto& [id, file] : files_)
        beyond += file.blocks > file.bytes.size() ? file.blocks - file.bytes.size() : 0;
    return beyond;
}

bool MemoryFileSystem::begin(const char* name, Failure& answer)
{
    ++calls;
    callNames.emplace_back(name);
    if (neighbour && calls == neighbourAt) {
        // The neighbour's own calls are neither counted nor stopped.
        const auto acting = std::exchange(neighbour, {});
        const int counted = calls;
        const std::vector<std::string> named = callNames;
        acting();
        calls = counted;
        callNames = named;
    }
    if (stopAt && calls >= *stopAt)
        stopped = true;
    if (stopped) {
        answer = {Kind::Other, u"stopped"};
        return false;
    }
    if (failAt.count(calls) != 0) {
        answer = failure;
        return false;
    }
    return true;
}

void MemoryFileSystem::restart()
{
    stopAt.reset();
    stopped = false;
    handles_.clear();
}

Handle MemoryFileSystem::open(Open entry)
{
    handles_[nextHandle_] = std::move(entry);
    return nextHandle_++;
}

MemoryFileSystem::Open* MemoryFileSystem::find(Handle handle)
{
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : &found->second;
}

int MemoryFileSystem::fileAt(const Text& folder, const Text& name) const
{
    const auto entries = folders_.find(folder);
    if (entries == folders_.end())
        return -1;
    const auto entry = entries->second.find(name);
    return entry == entries->second.end() ? -1 : entry->second;
}

std::uint64_t MemoryFileSystem::taken(bool stateDisk) const
{
    std::uint64_t total = 0;
    for (const auto& [id, file] : files_)
        if (file.onStateDisk == stateDisk)
            total += file.blocks;
    return total;
}

bool MemoryFileSystem::roomFor(int file, std::uint64_t blocks) const
{
    const File& which = files_.at(file);
    if (which.onStateDisk || blocks <= which.blocks)
        return true;
    return taken(false) + (blocks - which.blocks) <= diskRoom;
}

int MemoryFileSystem::makeFile(bool onStateDisk)
{
    files_[nextFile_].onStateDisk = onStateDisk;
    return nextFile_++;
}

// A file no name and no handle leads to is gone.
void MemoryFileSystem::forgetIfUnused(int file)
{
    for (const auto& [folder, entries] : folders_)
        for (const auto& entry : entries)
            if (entry.second == file)
                return;
    for (const auto& [handle, entry] : handles_)
        if (!entry.folder && entry.file == file)
            return;
    files_.erase(file);
}

Failure MemoryFileSystem::openTarget(const Text& path, save::Target& target)
{
    Failure answer;
    if (!begin("openTarget", answer))
        return answer;
    Text folder;
    Text name;
    splitPath(path, folder, name);
    if (folders_.count(folder) == 0)
        return {Kind::Other, u"No such file or directory"};
    target.folder = open({true, folder});
    target.folderPath = folder;
    target.name = name;
    const int file = fileAt(folder, name);
    target.exists = file >= 0;
    target.replaceable = replaceable;
    target.placeholder = placeholderTarget && file >= 0;
    if (target.exists) {
        target.identity = {1, static_cast<std::uint64_t>(file)};
        target.links = 0;
        for (const auto& [other, entries] : folders_)
            for (const auto& entry : entries)
                target.links += entry.second == file ? 1 : 0;
    }
    return {};
}

Failure MemoryFileSystem::createTemporary(const save::Target& target, const Text& name, Handle& handle, bool& named)
{
    Failure answer;
    if (!begin("createTemporary", answer))
        return answer;
    if (!folderTakesNewFiles)
        return {Kind::Other, u"Permission denied"};
    named = !unnamedFiles;
    if (named && !nameFits(name))
        return {Kind::Other, u"File name too long"};
    if (named && fileAt(target.folderPath, name) >= 0)
        return {Kind::Exists, u"File exists"};
    const int file = makeFile(false);
    if (named)
        folders_[target.folderPath][name] = file;
    handle = open({false, {}, file});
    return {};
}

Failure MemoryFileSystem::carryOver(const save::Target&, Handle)
{
    Failure answer;
    if (!begin("carryOver", answer))
        return answer;
    return carryOverWhole ? Failure{} : Failure{Kind::Other, u"Operation not supported"};
}

Failure MemoryFileSystem::openForOverwrite(const save::Target& target, Handle& handle)
{
    Failure answer;
    if (!begin("openForOverwrite", answer))
        return answer;
    const int file = fileAt(target.folderPath, target.name);
    if (file < 0 || static_cast<std::uint64_t>(file) != target.identity.file)
        return {Kind::Changed, u"The file was moved or replaced"};
    handle = open({false, {}, file});
    return {};
}

Failure MemoryFileSystem::lock(Handle handle)
{
    Failure answer;
    if (!begin("lock", answer))
        return answer;
    if (busyLocks > 0) {
        --busyLocks;
        return {Kind::Busy, u"Resource temporarily unavailable"};
    }
    Open* opened = find(handle);
    for (const auto& [other, entry] : handles_)
        if (other != handle && entry.locked && !entry.folder && entry.file == opened->file)
            return {Kind::Busy, u"Resource temporarily unavailable"};
    opened->locked = true;
    return {};
}

Failure MemoryFileSystem::size(Handle handle, std::uint64_t& bytes)
{
    Failure answer;
    if (!begin("size", answer))
        return answer;
    bytes = files_.at(find(handle)->file).bytes.size();
    return {};
}

Failure MemoryFileSystem::allocated(Handle handle, std::uint64_t& bytes)
{
    Failure answer;
    if (!begin("allocated", answer))
        return answer;
    bytes = files_.at(find(handle)->file).blocks;
    return {};
}

Failure MemoryFileSystem::reserve(Handle handle, std::uint64_t bytes)
{
    Failure answer;
    if (!begin("reserve", answer))
        return answer;
    if (!reserveSupported)
        return {Kind::Unsupported, u"Operation not supported"};
    const int file = find(handle)->file;
    if (!roomFor(file, bytes)) {
        // As ext4 does: what room there was stays taken.
        files_[file].blocks += diskRoom - taken(false);
        return {Kind::NoRoom, u"No space left on device"};
    }
    files_[file].blocks = std::max(files_[file].blocks, bytes);
    return {};
}

Failure MemoryFileSystem::checkRoom(Handle handle, std::uint64_t bytes)
{
    Failure answer;
    if (!begin("checkRoom", answer))
        return answer;
    const File& file = files_.at(find(handle)->file);
    if (!file.onStateDisk && taken(false) + bytes > diskRoom)
        return {Kind::NoRoom, u"No space left on device"};
    return {};
}

Failure MemoryFileSystem::readAt(Handle handle, std::uint64_t offset, std::span<char> buffer, std::size_t& got)
{
    Failure answer;
    if (!begin("readAt", answer))
        return answer;
    const std::string& bytes = files_.at(find(handle)->file).bytes;
    got = offset >= bytes.size() ? 0 : std::min<std::size_t>(buffer.size(), bytes.size() - offset);
    if (got > 0)
        std::memcpy(buffer.data(), bytes.data() + offset, got);
    return {};
}

Failure MemoryFileSystem::writeAt(Handle handle, std::uint64_t offset, std::string_view bytes, std::size_t& written)
{
    Failure answer;
    if (!begin("writeAt", answer))
        return answer;
    const int id = find(handle)->file;
    File& file = files_.at(id);
    if (shortWrites && bytes.size() > 1)
        bytes = bytes.substr(0, bytes.size() / 2);
    const std::uint64_t end = offset + bytes.size();
    if (!roomFor(id, end))
        return {Kind::NoRoom, u"No space left on device"};
    if (file.bytes.size() < end)
        file.bytes.resize(end, '\0');
    file.bytes.replace(offset, bytes.size(), bytes);
    file.blocks = std::max(file.blocks, end);
    written = bytes.size();
    return {};
}

Failure MemoryFileSystem::truncate(Handle handle, std::uint64_t bytes)
{
    Failure answer;
    if (!begin("truncate", answer))
        return answer;
    File& file = files_.at(find(handle)->file);
    file.bytes.resize(bytes, '\0');
    file.blocks = bytes;
    return {};
}

Failure MemoryFileSystem::sync(Handle)
{
    Failure answer;
    begin("sync", answer);
    return answer;
}

Failure MemoryFileSystem::dropSetId(Handle handle)
{
    Failure answer;
    if (!begin("dropSetId", answer))
        return answer;
    files_.at(find(handle)->file).setId = false;
    return {};
}

Failure MemoryFileSystem::close(Handle handle)
{
    Failure answer;
    const bool closes = begin("close", answer);
    // A process that has stopped holds nothing; a failing close still
    // releases the handle.
    if (!stopped || closes) {
        const Open entry = handles_.at(handle);
        handles_.erase(handle);
        if (!entry.folder)
            forgetIfUnused(entry.file);
    }
    return answer;
}

Failure MemoryFileSystem::stateFolder(Handle& folder, Text& path)
{
    Failure answer;
    path = u"/state";
    if (!begin("stateFolder", answer))
        return answer;
    folders_[u"/state"];
    folder = open({true, u"/state"});
    return {};
}

Failure MemoryFileSystem::findStateFolder(Handle& folder, Text& path)
{
    Failure answer;
    path = u"/state";
    if (!begin("findStateFolder", answer))
        return answer;
    if (folders_.count(u"/state") != 0)
        folder = open({true, u"/state"});
    return {};
}

Failure MemoryFileSystem::listFolder(Handle folder, std::vector<Text>& names)
{
    Failure answer;
    if (!begin("listFolder", answer))
        return answer;
    for (const auto& entry : folders_.at(find(folder)->folderPath))
        names.push_back(entry.first);
    return {};
}

Failure MemoryFileSystem::openOwnFile(Handle folder, const Text& name, Handle& handle)
{
    Failure answer;
    if (!begin("openOwnFile", answer))
        return answer;
    const int file = fileAt(find(folder)->folderPath, name);
    if (file < 0)
        return {Kind::Other, u"No such file or directory"};
    if (othersFiles.count(find(folder)->folderPath + u"/" + name) != 0)
        return {Kind::Other, u"Permission denied"};
    handle = open({false, {}, file});
    return {};
}

Failure MemoryFileSystem::createPrivate(Handle folder, const Text& name, Handle& handle)
{
    Failure answer;
    if (!begin("createPrivate", answer))
        return answer;
    const Text& path = find(folder)->folderPath;
    const bool stateDisk = path == u"/state";
    if (!stateDisk && !folderTakesNewFiles)
        return {Kind::Other, u"Permission denied"};
    if (stateDisk && stateDiskFull)
        return {Kind::NoRoom, u"No space left on device"};
    if (!nameFits(name))
        return {Kind::Other, u"File name too long"};
    if (fileAt(path, name) >= 0)
        return {Kind::Exists, u"File exists"};
    const int file = makeFile(stateDisk);
    folders_[path][name] = file;
    handle = open({false, {}, file});
    return {};
}

Failure MemoryFileSystem::rename(Handle folder, const Text& from, const Text& to)
{
    Failure answer;
    if (!begin("rename", answer))
        return answer;
    auto& entries = folders_[find(folder)->folderPath];
    if (!nameFits(to))
        return {Kind::Other, u"File name too long"};
    if (entries.count(to) != 0)
        return {Kind::Exists, u"File exists"};
    if (entries.count(from) == 0)
        return {Kind::Other, u"No such file or directory"};
    entries[to] = entries[from];
    entries.erase(from);
    return {};
}

Failure MemoryFileSystem::remove(Handle folder, const Text& name)
{
    Failure answer;
    if (!begin("remove", answer))
        return answer;
    auto& entries = folders_[find(folder)->folderPath];
    const auto entry = entries.find(name);
    if (entry == entries.end())
        return {Kind::Other, u"No such file or directory"};
    const int file = entry->second;
    entries.erase(entry);
    forgetIfUnused(file);
    return {};
}

Failure MemoryFileSystem::syncFolder(Handle)
{
    Failure answer;
    begin("syncFolder", answer);
    return answer;
}

Failure MemoryFileSystem::stillNamed(const save::Target& target)
{
    Failure answer;
    if (!begin("stillNamed", answer))
        return answer;
    const int file = fileAt(target.folderPath, target.name);
    const bool same = target.exists ? file >= 0 && static_cast<std::uint64_t>(file) == target.identity.file : file < 0;
    return same ? Failure{} : Failure{Kind::Changed, u"changed"};
}

Failure MemoryFileSystem::giveName(const save::Target& target, Handle temporary, const Text& temporaryName, Text&)
{
    Failure answer;
    if (!begin("giveName", answer))
        return answer;
    if (busyReplaces != 0) {
        if (busyReplaces > 0)
            --busyReplaces;
        return {Kind::Busy, u"The process cannot access the file because it is being used by another process"};
    }
    auto& entries = folders_[target.folderPath];
    if (!target.exists && entries.count(target.name) != 0)
        return {Kind::Exists, u"File exists"};
    const int old = entries.count(target.name) != 0 ? entries[target.name] : -1;
    entries[target.name] = find(temporary)->file;
    if (!temporaryName.empty())
        entries.erase(temporaryName);
    if (old >= 0)
        forgetIfUnused(old);
    return {};
}

void MemoryFileSystem::pause(unsigned)
{
    ++pauses;
    if (duringPause && !stopped)
        duringPause();
}

} // namespace zq::testing
