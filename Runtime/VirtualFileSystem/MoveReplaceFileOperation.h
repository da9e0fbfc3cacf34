#pragma once
// Moves a file or folder to a new path, replacing what is there: a rename
// where the handler can, otherwise a copy that keeps the old target as a
// backup until the move has succeeded (see FileSystemEntry::Move).
#include "Runtime/Core/Containers/String.h"

class MoveReplaceFileOperation
{
public:
    MoveReplaceFileOperation(const core::string& from, const core::string& to) : m_From(from), m_To(to) {}
    bool Execute();

private:
    core::string m_From;
    core::string m_To;
};
