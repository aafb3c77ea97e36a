#include "win32_platform.h"

#include "platform/registry.h"

namespace zq::win32 {

namespace {

HKEY toHkey(RegistryKey key)
{
    return reinterpret_cast<HKEY>(key);
}

RegistryKey rootKey(std::uint32_t root)
{
    // The predefined roots are negative 32-bit numbers, sign-extended in a handle.
    return static_cast<RegistryKey>(static_cast<LONG_PTR>(static_cast<LONG>(root)));
}

} // namespace

long Win32Platform::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                            RegistryKey& key)
{
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(toHkey(rootKey(root)), subKey.c_str(), options, access, &opened);
    key = result == ERROR_SUCCESS ? reinterpret_cast<RegistryKey>(opened) : 0;
    return result;
}

long Win32Platform::queryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type, unsigned char* data,
                               std::uint32_t& size)
{
    DWORD valueType = 0;
    DWORD byteCount = size;
    const LONG result = RegQueryValueExA(toHkey(key), valueName.c_str(), nullptr, &valueType, data, &byteCount);
    type = valueType;
    size = byteCount;
    return result;
}

long Win32Platform::closeKey(RegistryKey key)
{
    return RegCloseKey(toHkey(key));
}

} // namespace zq::win32
