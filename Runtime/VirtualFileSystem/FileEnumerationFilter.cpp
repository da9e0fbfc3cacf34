/*
 * Decides whether a directory entry is left out of an enumeration, first by its kind and then by
 * its name.
 */
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/Utilities/Word.h"

#include <cstring>

static bool EndsWithCaseInsensitive(const char* text, const char* suffix)
{
    size_t length = strlen(text), suffixLength = strlen(suffix);
    // The length test keeps the pointer from landing before the start of a short text. For "a.TMP"
    // and ".tmp" it compares from index 5 - 4 = 1.
    return length >= suffixLength && StrICmp(text + length - suffixLength, suffix) == 0;
}

bool IsEntryDroppedByEnumerationFilter(const FileEntryInfo& info, const char* name, int flags)
{
    if (flags == 0)
        return false;
    // Each entry needs exactly one flag. A hidden file is not let in by kEnumerateFiles, nor a
    // plain file by kEnumerateHiddenFiles.
    int needed;
    if (info.isDirectory)
        needed = info.isHidden ? kEnumerateHiddenFolders : kEnumerateFolders;
    else
        needed = info.isHidden ? kEnumerateHiddenFiles : kEnumerateFiles;
    if ((flags & needed) == 0)
        return true;
    // This can still drop an entry whose kind was admitted above, and it covers folders as well as
    // files.
    if ((flags & kEnumerateSkipVersionControl) != 0 &&
        (name[0] == '.' || StrICmp(name, "cvs") == 0 || EndsWithCaseInsensitive(name, "~")))
        return true;
    if ((flags & kEnumerateSkipTemporary) != 0 && !info.isDirectory && EndsWithCaseInsensitive(name, ".tmp"))
        return true;
    return false;
}
