#pragma once
// The free file functions the rest of the engine uses instead of reaching
// FileSystem directly. Each makes an entry for the path and asks it; failure
// is false (or 0). Relative paths resolve against the file system's current
// directory.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

// The entry at PathToAbsolutePath(path) exists and is not a folder.
bool IsFileCreated(const core::string& path);
// The entry at PathToAbsolutePath(path) is a folder that exists.
bool IsDirectoryCreated(const core::string& path);
bool IsAbsoluteFilePath(const core::string& path);
// The file system's absolute form of the path; never fails.
core::string PathToAbsolutePath(const core::string& path);
bool DeleteFile(const core::string& path);
bool DeleteFileOrDirectory(const core::string& path);
// An existing entry answers whether it is a folder; otherwise one folder is
// made (its parent must exist). A failure to make it is printed.
bool CreateDirectory(const core::string& path);
// Why a file could not be read, in words for the log line that names it:
// kFileMissingText when it is not there, "the file is empty", else the
// system's text for this thread's last failed file call.
extern const char* const kFileMissingText;
core::string DescribeFileReadFailure(const core::string& path);
// The size of the entry for the path, used unchanged; 0 when nothing answers.
uint64_t GetFileLength(const core::string& path);
bool SetFileFlags(const core::string& path, uint32_t mask, uint32_t values);
bool IsPathCreated(const core::string& path);
bool isHiddenFile(const core::string& path);
