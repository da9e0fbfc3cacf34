/*
 * Runs the update calls of registered behaviours, execution order by execution order. AddBehaviour
 * parks a node in the pending list of its order; a manager's Update goes through CommonUpdate,
 * which moves pending nodes to the run lists and then calls one Behaviour method on the nodes
 * there. The managers share that path and differ in the method called and the profiler scope.
 * Their instances sit in file-level pointers that CreateInstance fills and ReleaseInstance
 * empties.
 */
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    enum { kProfilerScripts = 15 };
    const ProfilerInformation gBehaviourUpdate("BehaviourUpdate", kProfilerScripts);
    const ProfilerInformation gFixedBehaviourUpdate("FixedBehaviourUpdate", kProfilerScripts);
    const ProfilerInformation gLateBehaviourUpdate("LateBehaviourUpdate", kProfilerScripts);

    BehaviourManager* s_BehaviourManager = nullptr;
    FixedBehaviourManager* s_FixedBehaviourManager = nullptr;
    LateBehaviourManager* s_LateBehaviourManager = nullptr;
    UpdateManager* s_UpdateManager = nullptr;

    // Returns the pointer by reference so that CreateInstance and ReleaseInstance can assign it.
    // The general template has no body, so a further manager needs its own specialization here.
    template<class T> T*& InstanceOf();
    template<> BehaviourManager*& InstanceOf<BehaviourManager>() { return s_BehaviourManager; }
    template<> FixedBehaviourManager*& InstanceOf<FixedBehaviourManager>() { return s_FixedBehaviourManager; }
    template<> LateBehaviourManager*& InstanceOf<LateBehaviourManager>() { return s_LateBehaviourManager; }
    template<> UpdateManager*& InstanceOf<UpdateManager>() { return s_UpdateManager; }
}

BaseBehaviourManager::~BaseBehaviourManager()
{
    // Behaviours must have left by now; whatever is still linked is let go
    // (its links cleared) rather than left pointing into freed heads.
    for (ListMap::iterator i = m_Lists.begin(); i != m_Lists.end(); ++i)
    {
        if (i->second.run != nullptr)
            i->second.run->clear();
        if (i->second.pending != nullptr)
            i->second.pending->clear();
        delete i->second.run;
        delete i->second.pending;
    }
}

void BaseBehaviourManager::AddBehaviour(BehaviourListNode& node, int executionOrder)
{
    Lists& lists = m_Lists[executionOrder];
    // Both heads are created together, so testing one is enough and IntegrateLists can dereference
    // both unchecked.
    if (lists.run == nullptr)
    {
        lists.run = new BehaviourList();
        lists.pending = new BehaviourList();
    }
    lists.pending->push_back(node);
}

void BaseBehaviourManager::IntegrateLists()
{
    for (ListMap::iterator i = m_Lists.begin(); i != m_Lists.end(); ++i)
    {
        BehaviourList& pending = *i->second.pending;
        BehaviourList& run = *i->second.run;
        // The loop ends because push_back takes the node out of pending as it links it into run.
        while (!pending.empty())
            run.push_back(pending.front());
    }
}

template<void (Behaviour::*kCall)()>
void BaseBehaviourManager::CommonUpdate()
{
    // Done once, before any call: if a behaviour of order 0 adds one of the new order 5, the map
    // walk still reaches 5 in this pass but finds its run list empty.
    IntegrateLists();
    for (ListMap::iterator i = m_Lists.begin(); i != m_Lists.end(); ++i)
    {
        SafeIterator<BehaviourList> iterator(*i->second.run);
        while (BehaviourListNode* node = iterator.Next())
            (node->GetData()->*kCall)();
    }
}

void BehaviourManager::Update()
{
    PROFILER_AUTO(gBehaviourUpdate, nullptr);
    CommonUpdate<&Behaviour::Update>();
}

void FixedBehaviourManager::Update()
{
    PROFILER_AUTO(gFixedBehaviourUpdate, nullptr);
    CommonUpdate<&Behaviour::FixedUpdate>();
}

void LateBehaviourManager::Update()
{
    PROFILER_AUTO(gLateBehaviourUpdate, nullptr);
    CommonUpdate<&Behaviour::LateUpdate>();
}

void UpdateManager::Update()
{
    // The same method as in BehaviourManager, so a behaviour registered with both gets an Update
    // call from each.
    CommonUpdate<&Behaviour::Update>();
}

// These four need their instance to exist; where that is not certain, ask BehaviourManagersExist
// first.
BehaviourManager& GetBehaviourManager() { return *s_BehaviourManager; }
FixedBehaviourManager& GetFixedBehaviourManager() { return *s_FixedBehaviourManager; }
LateBehaviourManager& GetLateBehaviourManager() { return *s_LateBehaviourManager; }
UpdateManager& GetUpdateManager() { return *s_UpdateManager; }
bool BehaviourManagersExist()
{
    return s_BehaviourManager != nullptr && s_FixedBehaviourManager != nullptr && s_LateBehaviourManager != nullptr &&
           s_UpdateManager != nullptr;
}

template<class T>
void CreateInstance()
{
    if (InstanceOf<T>() == nullptr)
        InstanceOf<T>() = new T();
}

template<class T>
void ReleaseInstance()
{
    delete InstanceOf<T>();
    InstanceOf<T>() = nullptr;
}

// The template bodies live in this .cpp, so callers such as Behaviour::InitializeClass link
// against these instantiations.
template void CreateInstance<BehaviourManager>();
template void CreateInstance<FixedBehaviourManager>();
template void CreateInstance<LateBehaviourManager>();
template void CreateInstance<UpdateManager>();
template void ReleaseInstance<BehaviourManager>();
template void ReleaseInstance<FixedBehaviourManager>();
template void ReleaseInstance<LateBehaviourManager>();
template void ReleaseInstance<UpdateManager>();
