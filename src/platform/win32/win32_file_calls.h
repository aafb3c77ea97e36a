#pragma once

// The file calls a save makes, through one table that a test can point at
// calls of its own to fail any of them on real files, or to stop the
// process at one of them.

#include <windows.h>

#include <aclapi.h>

namespace zq::win32 {

bool runningUnderWine();

struct FileCalls {
    decltype(&::GetFileAttributesW) getFileAttributes = ::GetFileAttributesW;
    decltype(&::CreateFileW) createFile = ::CreateFileW;
    decltype(&::GetFileInformationByHandle) getFileInformation = ::GetFileInformationByHandle;
    decltype(&::DeviceIoControl) deviceIoControl = ::DeviceIoControl;
    decltype(&::ReadFile) readFile = ::ReadFile;
    decltype(&::WriteFile) writeFile = ::WriteFile;
    decltype(&::FlushFileBuffers) flushFileBuffers = ::FlushFileBuffers;
    decltype(&::SetEndOfFile) setEndOfFile = ::SetEndOfFile;
    decltype(&::SetFileInformationByHandle) setFileInformation = ::SetFileInformationByHandle;
    decltype(&::GetDiskFreeSpaceExW) getDiskFreeSpace = ::GetDiskFreeSpaceExW;
    decltype(&::LockFileEx) lockFile = ::LockFileEx;
    decltype(&::GetSecurityInfo) getSecurityInfo = ::GetSecurityInfo;
    decltype(&::SetSecurityInfo) setSecurityInfo = ::SetSecurityInfo;
    decltype(&::CreateDirectoryW) createDirectory = ::CreateDirectoryW;
    decltype(&::MoveFileExW) moveFile = ::MoveFileExW;
    decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
    decltype(&::CloseHandle) closeHandle = ::CloseHandle;
    decltype(&::Sleep) sleep = ::Sleep;
    // Under Wine an existing file is always written in place; false makes
    // the choices a save makes on Windows.
    bool wine = runningUnderWine();
};

FileCalls& fileCalls();

} // namespace zq::win32
