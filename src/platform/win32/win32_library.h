#pragma once

#include <windows.h>

namespace zq::win32 {

// A function of a system library, looked up when first needed so that the
// program starts where the library or the function is missing (an older
// Windows, Wine): null then.
template <typename Function>
Function libraryFunction(HMODULE library, const char* name)
{
    if (!library)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

} // namespace zq::win32
