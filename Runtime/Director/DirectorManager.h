#pragma once
// Owns the playables and the handle nodes that name them. A playable is
// made with a node of its own; destruction is scheduled (the node's version
// goes up at once) and carried out by ProcessPendingDestructions. Nodes stay
// for the manager's life so old handles can still be compared. Main thread.
#include <deque>
#include <vector>
#include "Runtime/Director/Playable.h"

class DirectorManager
{
public:
    ~DirectorManager();

    Playable& CreatePlayable(ScriptingClassPtr scriptClass);
    // Hands the handle to a new script object of a playable class (a value
    // type gets node and version in its first two fields; a class gets them
    // through its "SetHandle(int version, IntPtr node)") and then runs its
    // default constructor. Returns the object.
    ScriptingObjectPtr FinishConstruction(ScriptingObjectPtr object, const HPlayable& handle);

    void ScheduleForDestruction(Playable& playable);
    void ProcessPendingDestructions();

    int GetPlayableCount() const { return m_PlayableCount; }
    size_t GetPendingDestructionCount() const { return m_Pending.size(); }

private:
    std::deque<PlayableHandleNode> m_Nodes;
    std::vector<Playable*> m_Pending;
    int m_PlayableCount = 0;
};

DirectorManager& GetDirectorManager();
