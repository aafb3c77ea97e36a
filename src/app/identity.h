#pragma once

#include <string_view>

namespace zq {

struct AppIdentity {
    std::u16string_view title;
    int major;
    int minor;
    int revision;
};

inline constexpr AppIdentity kApp{u"Zendrik's ZQ File Creator", 2, 4, 0};

} // namespace zq
