#pragma once
// The enumeration filter every handler's Enumerate applies. With flags 0
// nothing is dropped; otherwise an entry is dropped when its kind is not
// admitted (hidden folder: kEnumerateHiddenFolders, folder: kEnumerateFolders,
// hidden file: kEnumerateHiddenFiles, file: kEnumerateFiles), when
// kEnumerateSkipVersionControl is set and its name begins with '.', equals
// "cvs" in any case or ends with '~', or when kEnumerateSkipTemporary is set
// and it is a file whose name ends with ".tmp" in any case.
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

// name is the entry's last path component.
bool IsEntryDroppedByEnumerationFilter(const FileEntryInfo& info, const char* name, int flags);
