// The About box's reader of a registry value: any type, any length, any
// bytes. Never a crash; a value longer than its buffer, or missing, reads as
// false and empty; a string reads as its bytes up to one final NUL.
#include "about/frm_about.h"
#include "fake_platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

constexpr zq::AppIdentity kIdentity{u"Fuzzed", 1, 2, 3};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the type: the two the reader knows, or any other.
    const std::uint32_t types[] = {zq::kRegSz, zq::kRegDword, 0, 2, 3, 7, 11, 0xFFFFFFFFu};
    zq::testing::FakePlatform platform;
    platform.registryKeys.insert("Key");
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint32_t type = types[data[0] % std::size(types)];
    platform.registryValues[{"Key", "Value"}] = {type, bytes};

    zq::frmAbout about(platform, kIdentity);
    zq::Text value = u"left from before";
    const bool read = about.GetKeyValue(zq::kHkeyLocalMachine, u"Key", u"Value", value);
    require(read == (bytes.size() <= 1024), "a value read though too long, or not read though it fits");
    if (!read || (type != zq::kRegSz && !(type == zq::kRegDword && bytes.size() == 4)))
        require(value.empty(), "a value not read, or of no type the reader knows, left text behind");
    if (read && type == zq::kRegSz) {
        std::string_view text = bytes;
        if (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        require(value == platform.fromAnsi(text), "a string read as other text than its bytes");
    }
    return 0;
}
