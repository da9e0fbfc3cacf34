#pragma once
// Collects and destroys the loaded objects that nothing alive refers to:
// a mark-and-sweep pass over every loaded object. Roots are the components
// of scene objects, objects flagged to stay (hide flag 32), the global
// managers, what pending bundle asset loads hold, and whatever the
// registered hooks (GarbageCollectionCallbacks::markGarbageCollectionRoots) mark. Scene game
// objects and transforms, and asset bundles, are never collected.
// Unreached objects are deleted through the batch deletion.
//
// Main thread, inside the preload manager's integration, so no loading
// integration runs meanwhile. Marking uses a work list, never recursion.
#include <cstdint>
#include <vector>
#include <unordered_map>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Core/Callbacks/CallbackArray.h"

struct GarbageCollectorState
{
    struct ObjectState
    {
        Object* object;
        uint32_t classID : 29;
        uint32_t marked : 1;
        uint32_t persistent : 1;
        uint32_t keep : 1;
    };
    std::vector<ObjectState> objects;
    std::vector<uint32_t> workList;
    std::unordered_map<int, uint32_t, InstanceIDHashFunctor> indexOfInstanceID;
    size_t loadedObjectCountAtStart = 0;
    bool useManagedLiveness = false;
    bool marking = false;
};

struct GarbageCollectorThreadState
{
    GarbageCollectorState* state;
    std::vector<uint32_t> stack;
};

// The collector's hooks: units keeping objects alive that no other root
// reaches (pending bundle loads, asset references, the scenes' managers)
// mark them here; every collection invokes them before it marks.
struct GarbageCollectionCallbacks
{
    static GarbageCollectionCallbacks& Get();

    CallbackArray1<GarbageCollectorThreadState&> markGarbageCollectionRoots;
};

// Unknown IDs (objects that are not candidates) are ignored.
void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorThreadState& threadState);
void MarkObjectAsRoot(Object* object, GarbageCollectorThreadState& threadState);

void GarbageCollectSharedAssets(bool includeManagedReferences);
