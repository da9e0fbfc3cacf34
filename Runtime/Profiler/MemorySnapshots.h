#pragma once
// The player's memory as the tools ask for it, built on the main thread:
// the object memory profile (32-bit words: every live object, the six
// reference groups, the allocation roots and three totals, with the flat
// reference list) and the memory snapshot (a tagged little-endian byte
// stream of native types and objects; its managed-heap sections are empty
// in this player). Both walk the object references once, through the walk
// the asset garbage collector provides (CalculateAllObjectReferences).
#include <cstdint>
#include <string>
#include <vector>

class Object;

// What the reference walk yields: the live objects, the names of the
// reference groups that are not objects, one reference count per entry
// (objects first, then groups) and the referenced entry indices, each
// entry's after those of the entry before.
struct ObjectReferences
{
    std::vector<Object*> objects;
    std::vector<std::string> groupNames;
    std::vector<int32_t> referenceCounts;
    std::vector<int32_t> references;
};
// The names of the reference groups that are not objects, in their order.
extern const char* const kObjectReferenceGroupNames[6];
typedef void (*ObjectReferenceWalk)(ObjectReferences& out, int flag);
// Replaces the asset garbage collector's walk (CalculateAllObjectReferences);
// null restores it.
void SetObjectReferenceWalk(ObjectReferenceWalk walk);

// 0 scene object, 1 built-in resource, 2 kept loaded (hide flags 32),
// 5 / 6 other non-persistent object without / with a managed wrapper,
// 8 / 9 persistent object without / with a managed wrapper; 10 is for the
// entries that are not objects.
int GetLoadedObjectReason(Object* object);

namespace ObjectMemoryProfiler
{
    void TakeMemorySnapshot(std::vector<int32_t>& words, int flag);
}

namespace MemorySnapshots
{
    enum : uint32_t
    {
        kSignature = 0xFABCED01,
        kVersion = 3,
        kManagedHeapSections = 0x9111DAAA,
        kManagedStacks = 0x147358AA,
        kManagedTypes = 0x4891AEFD,
        kGCHandles = 0x3456132C,
        kNativeTypes = 0x78514753,
        kNativeObjects = 0x6173FAFE,
        kVirtualMachineInformation = 0x0183EFAC,
        kEnd = 0x865EEAAF
    };
    void CaptureMemorySnapshot(std::vector<uint8_t>& bytes);
}
