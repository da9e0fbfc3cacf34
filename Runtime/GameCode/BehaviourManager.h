#pragma once
// The update managers: queues of behaviours keyed by execution order
// (ascending; insertion order within one order). A behaviour added at any
// time, also during a pass, waits in its order's pending list until the
// manager's next pass; a behaviour removed during a pass before its turn is
// not called. The nodes live in the behaviours, so adding, removing and
// iterating allocate nothing; only the first behaviour of a new execution
// order allocates its map entry and two list heads, which stay until the
// manager goes away.
//
// Main thread only; no locks.
#include <map>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/LinkedList.h"

class Behaviour;
typedef ListNode<Behaviour> BehaviourListNode;
typedef List<BehaviourListNode> BehaviourList;

// Walks a list whose members may leave or join while the walk runs: the
// source list is moved into the execute list up front, and each node goes
// back to the end of the source list right before it is handed out.
template<class ListType>
class SafeIterator
{
public:
    explicit SafeIterator(ListType& list) : m_SourceList(list), m_CurrentNode(nullptr) { m_ExecuteList.swap(list); }
    ~SafeIterator()
    {
        // What the walk did not reach goes back in front of what it did, in order.
        while (!m_ExecuteList.empty())
        {
            auto& node = m_ExecuteList.back();
            m_SourceList.push_front(node);
        }
    }

    // Null once the execute list is empty.
    ListNode<Behaviour>* Next()
    {
        m_CurrentNode = m_ExecuteList.MoveFrontToBackOf(m_SourceList);
        return m_CurrentNode;
    }
    ListNode<Behaviour>* GetCurrentNode() const { return m_CurrentNode; }

private:
    ListType m_ExecuteList;
    ListType& m_SourceList;
    ListNode<Behaviour>* m_CurrentNode;
};

class BaseBehaviourManager
{
public:
    BaseBehaviourManager() {}
    virtual ~BaseBehaviourManager();
    virtual void Update() = 0;

    void AddBehaviour(BehaviourListNode& node, int executionOrder);
    static void RemoveBehaviour(BehaviourListNode& node) { node.RemoveFromList(); }
    void IntegrateLists();

    // Number of execution orders that have lists (for tests).
    size_t GetOrderCount() const { return m_Lists.size(); }

protected:
    // Calls (behaviour.*kCall)() of every registered behaviour; the call is
    // a template argument so that each manager's pass makes a plain virtual
    // call per behaviour.
    template<void (Behaviour::*kCall)()> void CommonUpdate();

    struct Lists
    {
        BehaviourList* run = nullptr;
        BehaviourList* pending = nullptr;
    };
    typedef std::map<int, Lists, std::less<int>, stl_allocator<std::pair<const int, Lists>, kMemBaseObjectId> > ListMap;
    ListMap m_Lists;

private:
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;
};

class BehaviourManager : public BaseBehaviourManager { public: void Update() override; };
class FixedBehaviourManager : public BaseBehaviourManager { public: void Update() override; };
class LateBehaviourManager : public BaseBehaviourManager { public: void Update() override; };
class UpdateManager : public BaseBehaviourManager { public: void Update() override; };

// Live from Behaviour::InitializeClass to Behaviour::CleanupClass.
BehaviourManager& GetBehaviourManager();
FixedBehaviourManager& GetFixedBehaviourManager();
LateBehaviourManager& GetLateBehaviourManager();
UpdateManager& GetUpdateManager();
// Whether the four exist (the player loop runs before the classes in tests).
bool BehaviourManagersExist();

template<class T> void CreateInstance();
template<class T> void ReleaseInstance();
