#include "Runtime/VirtualFileSystem/MoveReplaceFileOperation.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <cstdio>
#include <sys/stat.h>

bool MoveReplaceFileOperation::Execute()
{
    core::string from = PathToAbsolutePath(m_From);
    core::string to = PathToAbsolutePath(m_To);
    struct stat info;
    // rename() would also replace an empty folder; a file move must not.
    if (stat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    return rename(from.c_str(), to.c_str()) == 0;
}
