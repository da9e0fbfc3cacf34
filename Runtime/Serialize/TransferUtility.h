#pragma once
// Transfer utilities over whole objects: type-tree generation, collecting
// the objects an object strongly depends on, writing an object to a byte
// array and reading it back, and copying the serialized state of one object
// onto another of the same class. Main thread (references may load objects).
#include <cstdint>
#include <set>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/dynamic_array.h"

// The tree the object's own Transfer describes (reset first, label TypeTree).
void GenerateTypeTree(Object& object, TypeTree& tree, int flags);

// Follows strong references (kMetaStrongReference) into the objects they
// name, once each, collecting their instance IDs.
class IDCollectorFunctor : public GenerateIDFunctor
{
public:
    explicit IDCollectorFunctor(std::set<int>& ids) : m_IDs(ids) {}
    virtual ~IDCollectorFunctor() {}
    int GenerateInstanceID(int oldInstanceID, int metaFlags) override;

private:
    std::set<int>& m_IDs;
};

// The object and everything reachable from it through strong references.
void CollectPPtrs(Object& object, std::set<int>& ids);
// The same as objects, in ascending instance ID, leaving out IDs that no
// longer resolve.
void CollectPPtrs(Object& object, dynamic_array<Object*>& objects);

void WriteObjectToVector(Object& object, dynamic_array<uint8_t>& bytes, int flags = 0);
// False when the bytes could not be read as the object (damaged, cut short
// or not all of the object's data): the object then holds zeros where its
// data was missing, and the cause has been logged.
bool ReadObjectFromVector(Object& object, dynamic_array<uint8_t>& bytes, int flags = 0);
// CheckConsistency, then AwakeFromLoad with mode 0.
void CompletedReadObjectFromVector(Object& object);

void CopySerialized(Object& source, Object& destination);
// Copies only when the serialized states differ.
void CopySerializedIfDifferent(Object& source, Object& destination);
