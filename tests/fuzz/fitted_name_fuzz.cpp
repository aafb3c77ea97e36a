// The names a save gives its own files, fitted to what the folder takes:
// any stem (a name, or a whole path that loses its start), with the policy's
// prefixes and suffixes, in a Linux folder (NAME_MAX bytes in the locale's
// encoding). The name fits, keeps its prefix and suffix, is an
// end or a start of the stem with no surrogate pair cut in two, and holds a
// separator only where the stem did.
#include "qt_file_system.h"
#include "save/save_policy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using zq::Text;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

bool cutsAPair(const Text& whole, std::size_t at)
{
    return at > 0 && at < whole.size() && zq::isHighSurrogate(whole[at - 1]) && zq::isLowSurrogate(whole[at]);
}

bool hasSeparator(const Text& text)
{
    return text.find_first_of(u"/\\") != Text::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool path = (data[0] & 1) != 0;
    static const Text kPrefixes[] = {u".", u""};
    static const Text kSuffixes[] = {u".new-text-abcdef", u".old-text-abcdef", u".old-text", u".old-text-abcd"};
    const Text& prefix = kPrefixes[(data[0] >> 1) % std::size(kPrefixes)];
    const Text& suffix = kSuffixes[(data[0] >> 2) % std::size(kSuffixes)];
    Text stem((size - 1) / 2, u'\0');
    std::memcpy(stem.data(), data + 1, stem.size() * 2);

    static const zq::qt::LinuxFileSystem folder;
    const Text name = zq::save::fittedName(folder, prefix, stem, suffix, path);

    require(name.starts_with(prefix) && name.ends_with(suffix) && name.size() >= prefix.size() + suffix.size(),
            "the name lost its prefix or its suffix");
    const Text kept = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    require(kept.empty() || folder.nameFits(name), "the name does not fit the folder");
    if (path) {
        require(stem.ends_with(kept), "a path kept more than its end");
        require(!cutsAPair(stem, stem.size() - kept.size()), "a surrogate pair was cut at the path's start");
    } else {
        require(stem.starts_with(kept), "a name kept more than its start");
        require(!cutsAPair(stem, kept.size()), "a surrogate pair was cut at the name's end");
    }
    if (!hasSeparator(stem))
        require(!hasSeparator(name), "the name names another folder");
    return 0;
}
