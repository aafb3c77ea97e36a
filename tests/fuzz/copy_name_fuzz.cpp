// The names of the files a save makes of its own, for a file of any name:
// a save in place whose copy of the old text cannot go beside the file
// names it after the file's whole path, flattened, in the user's state
// folder. Stopped at any of its calls, the save leaves names only in the
// file's folder and the state folder, each fitting the folder and none
// naming another folder.
#include "memory_file_system.h"
#include "save/save_policy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

using zq::Text;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: the call the save is stopped at (0: none).
    const int stopAt = data[0];
    Text name((size - 1) / 2, u'\0');
    std::memcpy(name.data(), data + 1, name.size() * 2);
    // The folder "/d" holds it: a name of its own, that fits.
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != Text::npos || name.size() > 255)
        return 0;

    zq::testing::MemoryFileSystem files;
    const Text path = u"/d/" + name;
    files.put(path, "the old text");
    files.folderTakesNewFiles = false;
    if (stopAt > 0)
        files.stopAt = stopAt;
    zq::OpenResult opened = zq::save::openSave(files, path);
    if (opened.file && opened.file->write("the new text"))
        static_cast<void>(opened.file->commit());
    opened.file.reset();

    for (const Text& left : files.names()) {
        const bool beside = left.starts_with(u"/d/");
        require(beside || left.starts_with(u"/state/"), "a name left in another folder");
        const Text leaf = left.substr(beside ? 3 : 7);
        require(leaf.find(u'/') == Text::npos, "a name that names another folder");
        require(files.nameFits(leaf), "a name that does not fit its folder");
        if (!beside)
            require(leaf.find_first_of(u"\\:") == Text::npos, "a name in the state folder holds a separator");
    }
    return 0;
}
