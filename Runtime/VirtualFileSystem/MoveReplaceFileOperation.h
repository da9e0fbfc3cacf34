#pragma once
// Moves a file to a new path, replacing whatever file is there.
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
