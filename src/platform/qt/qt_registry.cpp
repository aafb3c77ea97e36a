#include "qt_platform.h"

#include "qt_system.h"

#include "platform/registry.h"

#include <QString>

#include <cstring>

namespace zq::qt {

namespace {

// Registry names compare without regard to case.
bool sameRegistryName(const std::string& name, std::string_view expected)
{
    return QString::fromStdString(name).compare(QLatin1String(expected.data(), static_cast<qsizetype>(expected.size())),
                                                Qt::CaseInsensitive)
           == 0;
}

} // namespace

long QtPlatform::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                         RegistryKey& key)
{
    // The one value there is can be read, and nothing else done.
    if (options != 0)
        return kErrorInvalidParameter;
    if ((access & ~kKeyRead) != 0)
        return kErrorAccessDenied;
    if (root != kHkeyLocalMachine || !sameRegistryName(subKey, kSystemInformationKey))
        return kErrorFileNotFound;
    const QString program = findSystemInformationProgram();
    if (program.isEmpty())
        return kErrorFileNotFound;
    key = nextKey_++;
    openKeys_[key] = program;
    return kErrorSuccess;
}

long QtPlatform::queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                            std::uint32_t& size)
{
    const auto opened = openKeys_.find(key);
    if (opened == openKeys_.end())
        return kErrorInvalidHandle;
    if (!sameRegistryName(valueName, kSystemInformationValue))
        return kErrorFileNotFound;
    std::string bytes;
    std::size_t replaced = 0;
    Text reason;
    // A path the code set cannot hold would lead somewhere else.
    if (!toAnsi(opened->second.toStdU16String(), bytes, replaced, reason) || replaced != 0)
        return kErrorFileNotFound;
    bytes.push_back('\0');
    if (bytes.size() > size)
        return kErrorMoreData;
    type = kRegSz;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes ends in its NUL, pushed above
    std::memcpy(data, bytes.data(), bytes.size());
    size = static_cast<std::uint32_t>(bytes.size());
    return kErrorSuccess;
}

long QtPlatform::closeKey(RegistryKey key)
{
    return openKeys_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

} // namespace zq::qt
