#include "Runtime/Terrain/TreeDatabase.h"

bool TreeDatabase::AddTree(const TreeInstance& instance)
{
    if (instance.index < 0 || size_t(instance.index) >= m_TreePrototypes.size())
        return false;
    m_Instances.push_back(instance);
    return true;
}
