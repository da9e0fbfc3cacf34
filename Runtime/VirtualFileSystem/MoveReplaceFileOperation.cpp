#include "Runtime/VirtualFileSystem/MoveReplaceFileOperation.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

bool MoveReplaceFileOperation::Execute()
{
    FileSystemEntry source(m_From);
    FileSystemEntry target(m_To);
    return source.Move(target, kCopyMoveBackup);
}
