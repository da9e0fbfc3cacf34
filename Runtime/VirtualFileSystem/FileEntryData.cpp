/*
 * Manages the lifetime of an entry: handlers are told when an entry is initialised by copying and
 * when it is released. Assignment, and copy construction through it, first releases the old state,
 * then takes path and handlers and lets the handler set up the copy.
 */
#include "Runtime/VirtualFileSystem/FileEntryData.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

#include <cstring>

FileEntryData::FileEntryData() : handler(nullptr), accessorHandler(nullptr), file(nullptr), lastError(kFileSystemErrorNone)
{
    path[0] = '\0';
}

FileEntryData::FileEntryData(const FileEntryData& other) : handler(nullptr), accessorHandler(nullptr), file(nullptr), lastError(kFileSystemErrorNone)
{
    // The fields must be null before the assignment, since it calls Release, which would otherwise
    // use an uninitialised handler.
    path[0] = '\0';
    *this = other;
}

FileEntryData& FileEntryData::operator=(const FileEntryData& other)
{
    // Without this test Release would clear the path and handlers before they were copied.
    if (this == &other)
        return *this;
    Release();
    // Both paths are bounded by the same buffer size, so the copy fits.
    memcpy(path, other.path, sizeof(path));
    path[kMaxPathLength] = '\0';
    handler = other.handler;
    accessorHandler = other.accessorHandler;
    // Called last, when path and handlers are in place, because the handler works from them and
    // may replace them.
    if (handler != nullptr)
        handler->InitializeFileEntry(*this);
    return *this;
}

FileEntryData::~FileEntryData()
{
    Release();
}

void FileEntryData::Release()
{
    // The handler goes first, while path and file still hold what it has to release.
    if (handler != nullptr)
        handler->DestroyFileEntry(*this);
    path[0] = '\0';
    handler = nullptr;
    accessorHandler = nullptr;
    file = nullptr;
    lastError = kFileSystemErrorNone;
}

bool FileEntryData::SetPathText(const char* text)
{
    size_t length = text != nullptr ? strlen(text) : 0;
    // 1039 characters fit with their terminator; 1040 are refused. Null counts as empty text and
    // succeeds.
    if (length > kMaxPathLength)
    {
        path[0] = '\0';
        lastError = kFileSystemErrorUnknown;
        return false;
    }
    memcpy(path, text != nullptr ? text : "", length);
    path[length] = '\0';
    return true;
}

const char* FilenameOfPath(const char* text)
{
    const char* slash = strrchr(text, '/');
    // A backslash counts only when there is no '/' at all: "a/b\c" gives "b\c". A path that ends
    // in '/' gives an empty name.
    if (slash == nullptr)
        slash = strrchr(text, '\\');
    return slash != nullptr ? slash + 1 : text;
}
