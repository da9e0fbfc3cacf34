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
#include <string>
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
    // While set, marking only lists the state index of every reference
    // reported (the reference walk for the memory tools); nothing is marked.
    std::vector<int32_t>* recording = nullptr;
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

// Which object references which, for the memory tools: every loaded object
// (none excluded), the six reference groups that are not objects (the
// names the memory profile lists), one count per entry (objects, then
// groups) and the referenced entry indices, each entry's after those of the
// entry before. Without computeReferences only the counts (all zero) are
// made. An object's repeated references to one object are listed once.
void CalculateAllObjectReferences(std::vector<Object*>& objects, std::vector<std::string>& groupNames, std::vector<int32_t>& referenceCounts,
                                  std::vector<int32_t>& references, bool computeReferences);
