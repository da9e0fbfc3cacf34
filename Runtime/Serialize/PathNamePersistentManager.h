#pragma once
// PathNamePersistentManager: the persistent manager of the player, naming
// serialized files by path. Indices are handed out in order of first use and
// never reused; lookups ignore the letter case of A to Z only (other bytes,
// non-ASCII letters included, must match). The path table keeps each path
// as first given. Called by PersistentManager while it holds its stream
// mutex; takes no lock of its own.
#include <map>
#include <vector>
#include "Runtime/Serialize/PersistentManager.h"

class PathNamePersistentManager : public PersistentManager
{
public:
    explicit PathNamePersistentManager(int unused = 0, int cacheCount = 2) : PersistentManager(unused, cacheCount) {}

    int InsertFileIdentifierInternal(const FileIdentifier& identifier, bool create) override;
    int InsertPathNameInternal(const core::string& path, bool create) override;
    core::string PathIDToPathNameInternal(int serializedFileIndex) override;
    // The stored path, type 0 and a zero GUID.
    FileIdentifier PathIDToFileIdentifierInternal(int serializedFileIndex) override;

private:
    std::vector<core::string> m_PathNames;
    std::map<core::string, int> m_PathNameToIndex;  // by lower-cased path
};

// Makes the player's persistent manager and publishes it. Once, at start-up.
void InitPathNamePersistentManager();
