#include "Runtime/Serialize/PersistentManager.h"
#include <atomic>

namespace
{
    std::atomic<PersistentManager*> s_PersistentManager{nullptr};
}

PersistentManager* GetPersistentManagerPtr()
{
    return s_PersistentManager.load(std::memory_order_acquire);
}

void SetPersistentManager(PersistentManager* manager)
{
    s_PersistentManager.store(manager, std::memory_order_release);
}
