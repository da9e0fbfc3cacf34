#pragma once
// Moves a file to a new path, replacing whatever file is there.
#include <string>

class MoveReplaceFileOperation
{
public:
    MoveReplaceFileOperation(const std::string& from, const std::string& to) : m_From(from), m_To(to) {}
    bool Execute();

private:
    std::string m_From;
    std::string m_To;
};
