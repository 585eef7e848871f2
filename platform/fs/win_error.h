#pragma once
// Error numbers of file operations, numbered as Windows numbers them, because the programs
// keep and compare these numbers (2 not found, 5 access denied, 32 sharing violation, ...).

#include <cstdint>
#include <filesystem>

namespace platform::fs {

enum WinError : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorWriteProtect = 19,
    kErrorWriteFault = 29,
    kErrorReadFault = 30,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorLockViolation = 33,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorAlreadyExists = 183,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorNotLocked = 158,
    kErrorFilenameTooLong = 206,
};

// The Windows number of an errno value.  ENOENT gives 3 (path not found) when the folder
// that should hold `path` is missing, else 2.
uint32_t winErrorFromErrno(int err, const std::filesystem::path& path = {});

}  // namespace platform::fs
