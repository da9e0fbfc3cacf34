#pragma once
// Cloning (instantiation). A game object is cloned with its whole transform
// subtree and every component of each (the island); a component clones its
// game object's island and yields its own copy; any other object is cloned
// alone. Copies get new instance IDs and the sources' serialized state;
// references into the island are re-pointed to the copies, references to
// anything else are kept. The copy of the source is named with "(Clone)"
// appended, and all copies are awoken together once every one is complete.
//
// Each returns the clone of source, null when nothing was produced. Main
// thread only; producing the island holds the object-creation lock.
#include <utility>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/vector_map.h"

class Object;
class Transform;

// Source instance ID to clone instance ID, sorted by source ID.
typedef vector_map<int, int, std::less<int>, stl_allocator<std::pair<int, int>, kMemTempAllocId, 16> > TempRemapTable;

Object* CloneObject(Object& source);
// The copy goes under parent as its last child; worldPositionStays keeps the
// source's world placement, else its local values.
Object* CloneObject(Object& source, Transform& parent, bool worldPositionStays);
Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation);
Object* InstantiateObject(Object& source, Transform& parent, const Vector3f& position, const Quaternionf& rotation);
// The shared body of the two above; does not awaken.
Object* InstantiateObject(Object& source, Transform* parent, const Vector3f& position, const Quaternionf& rotation,
                          TempRemapTable& table);

// The phases.
void CollectAndProduceClonedIsland(Object& source, Transform* parent, TempRemapTable& table);
void ProduceClonedHierarchy(Transform& sourceRoot, Transform* parent, TempRemapTable& table);
Object* ProduceClonedObject(Object& source);
Object* CloneIslandAndCopyData(Object& source, Transform* parent, TempRemapTable& table);
void AwakeAndActivateClonedObjects(const TempRemapTable& table);
void CopyWorldSpaceTransformDataWithoutNotifications(Object* source, Object* clone);
