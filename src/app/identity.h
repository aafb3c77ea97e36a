#pragma once

#include <string_view>

namespace zq {

struct AppIdentity {
    std::u16string_view title;
    int major;
    int minor;
    int revision;
};

// The version numbers come from the build (CMake's project()).
inline constexpr AppIdentity kApp{u"Zendrik's ZQ File Creator", ZQ_VERSION_MAJOR, ZQ_VERSION_MINOR, ZQ_VERSION_PATCH};

} // namespace zq
