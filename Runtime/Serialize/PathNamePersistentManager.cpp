/*
 * Maps file paths to small indices and back for the base manager, which calls these overrides.
 * Both insert calls end in one case-folded lookup, and a new path adds a table entry and a stream
 * slot together, so one index serves both arrays.
 */
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    // Only A to Z fold: file names of other scripts stay distinct.
    core::string ToLowerASCII(const core::string& path)
    {
        core::string lower = path;
        for (size_t i = 0; i < lower.size(); i++)
            if (lower[i] >= 'A' && lower[i] <= 'Z')
                lower[i] = static_cast<char>(lower[i] + ('a' - 'A'));
        return lower;
    }
}

int PathNamePersistentManager::InsertFileIdentifierInternal(const FileIdentifier& identifier, bool create)
{
    return InsertPathNameInternal(core::string(identifier.pathName.c_str()), create);
}

int PathNamePersistentManager::InsertPathNameInternal(const core::string& path, bool create)
{
    const core::string lower = ToLowerASCII(path);
    std::map<core::string, int>::const_iterator found = m_PathNameToIndex.find(lower);
    if (found != m_PathNameToIndex.end())
        return found->second;
    if (!create)
        return -1;
    // The index is the table size before the push: with two paths known, the third gets 2.
    // AddStream must follow each push, since the base class indexes m_Streams by this number.
    const int index = static_cast<int>(m_PathNames.size());
    m_PathNameToIndex.insert(std::make_pair(lower, index));
    m_PathNames.push_back(path);
    AddStream();
    return index;
}

core::string PathNamePersistentManager::PathIDToPathNameInternal(int serializedFileIndex)
{
    // An index out of range, -1 included, gives an empty path, which the base class takes as
    // nothing to open.
    if (serializedFileIndex < 0 || static_cast<size_t>(serializedFileIndex) >= m_PathNames.size())
        return core::string();
    return m_PathNames[serializedFileIndex];
}

FileIdentifier PathNamePersistentManager::PathIDToFileIdentifierInternal(int serializedFileIndex)
{
    FileIdentifier identifier;
    identifier.pathName = PathIDToPathNameInternal(serializedFileIndex).c_str();
    return identifier;
}

void InitPathNamePersistentManager()
{
    // Reads of old layouts convert stored basic types through this table.
    InitializeStdConverters();
    SetPersistentManager(KORVI_NEW(PathNamePersistentManager, kMemManager)(0, 2));
}
