#pragma once
// The state of one path inside the file system: its text, the handler that
// answers for it, the handler that serves it when open, the open file itself
// and the cause of the last failure.
//
// Ownership: the open file (`file`) belongs to exactly one FileEntryData. A
// copy never shares it: copying takes path and handlers, leaves `file` and
// `lastError` at 0 and lets the handler initialise the copy anew. Destroying
// an entry (or assigning over it) lets its handler release what it holds.
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

class FileSystemHandler;
class FileAccessorHandler;

struct FileEntryData
{
    // The longest path kept; one more byte holds the terminator.
    enum { kMaxPathLength = 1039 };

    char path[kMaxPathLength + 1];
    FileSystemHandler* handler;
    FileAccessorHandler* accessorHandler;
    void* file;                 // handler-private: the open file, null when closed
    FileSystemError lastError;

    FileEntryData();
    FileEntryData(const FileEntryData& other);
    FileEntryData& operator=(const FileEntryData& other);
    ~FileEntryData();

    // Copies the text into path. A text longer than kMaxPathLength is refused,
    // not cut (a cut path can name another file): path becomes empty,
    // lastError kFileSystemErrorUnknown, and the result is false.
    bool SetPathText(const char* text);

protected:
    // Lets the handler release what the entry holds and clears every field.
    void Release();
};

// The text after the last '/', else after the last '\\', else the whole path.
const char* FilenameOfPath(const char* path);
