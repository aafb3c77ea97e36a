#pragma once

// The file calls a save makes, through one table that a test can point at
// calls of its own to fail any of them on real files.

#include <windows.h>

namespace zq::win32 {

bool runningUnderWine();

struct FileCalls {
    decltype(&::CreateFileW) createFile = ::CreateFileW;
    decltype(&::WriteFile) writeFile = ::WriteFile;
    decltype(&::FlushFileBuffers) flushFileBuffers = ::FlushFileBuffers;
    decltype(&::SetEndOfFile) setEndOfFile = ::SetEndOfFile;
    decltype(&::SetFileInformationByHandle) setFileInformation = ::SetFileInformationByHandle;
    decltype(&::ReplaceFileW) replaceFile = ::ReplaceFileW;
    decltype(&::MoveFileExW) moveFile = ::MoveFileExW;
    decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
    decltype(&::Sleep) sleep = ::Sleep;
    // Under Wine an existing file is always written in place; false makes
    // the choices a save makes on Windows.
    bool wine = runningUnderWine();
};

FileCalls& fileCalls();

} // namespace zq::win32
