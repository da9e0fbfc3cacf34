/*
 * Runs an object's own Transfer through different transferers to describe it, collect its
 * references, or turn it into bytes and back. Copying builds on these: the source is written to a
 * temporary array, the destination reads that array, and CompletedReadObjectFromVector then
 * finishes the destination. Writing and reading must use the same flags and byte order, since the
 * bytes carry no description of themselves.
 */
#include "Runtime/Serialize/TransferUtility.h"
#include <cstring>
#include "Runtime/BaseClasses/RTTI.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

void GenerateTypeTree(Object& object, TypeTree& tree, int flags)
{
    tree.Reset();
    const RTTI* rtti = Object::ClassIDToRTTI(object.GetClassID());
    // Without a known class size the proxy gets 0.
    const size_t size = rtti != nullptr && rtti->size > 0 ? static_cast<size_t>(rtti->size) : 0;
    ProxyTransfer proxy(tree, flags, &object, size);
    object.VirtualRedirectTransfer(proxy);
}

int IDCollectorFunctor::GenerateInstanceID(int oldInstanceID, int metaFlags)
{
    // Weak references are neither recorded nor followed. Each path returns the old ID, because
    // this functor only looks and never remaps.
    if ((metaFlags & kMetaStrongReference) == 0)
        return oldInstanceID;
    Object* object = InstanceIDToObject(oldInstanceID);
    if (object == nullptr)
        return oldInstanceID;
    // The ID is recorded before the object is entered, which ends cycles: with a to b and b to a,
    // the second visit to a fails to insert and returns.
    if (!m_IDs.insert(oldInstanceID).second)
        return oldInstanceID;
    // The object's references come back to this same functor, so the walk recurses one level for
    // each strong link. The false argument keeps the transfer from writing IDs back.
    RemapPPtrTransfer transfer(0, false);
    transfer.SetGenerateIDFunctor(this);
    object->VirtualRedirectTransfer(transfer);
    return oldInstanceID;
}

void CollectPPtrs(Object& object, std::set<int>& ids)
{
    IDCollectorFunctor collector(ids);
    // Starting with a strong flag makes the object itself part of the result.
    collector.GenerateInstanceID(object.GetInstanceID(), kMetaStrongReference);
}

void CollectPPtrs(Object& object, dynamic_array<Object*>& objects)
{
    std::set<int> ids;
    CollectPPtrs(object, ids);
    for (std::set<int>::const_iterator i = ids.begin(); i != ids.end(); ++i)
        if (Object* found = InstanceIDToObject(*i))
            objects.push_back(found);
}

void WriteObjectToVector(Object& object, dynamic_array<uint8_t>& bytes, int flags)
{
    bytes.clear();
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<false> writer;
    CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    object.VirtualRedirectTransfer(writer);
    // The position is taken before CompleteWriting and compared with the array's size afterwards.
    // A mismatch is only logged, so the caller gets no sign of it.
    const size_t position = cache.GetPosition();
    if (!cache.CompleteWriting() || position != bytes.size())
        DebugStringToFile("Error while writing serialized data.", 0, "Runtime/Serialize/TransferUtility", 77, kError);
}

bool ReadObjectFromVector(Object& object, dynamic_array<uint8_t>& bytes, int flags)
{
    MemoryCacheReader cacher(bytes);
    // No swapping, to match the writer in WriteObjectToVector.
    StreamedBinaryRead<false> reader;
    reader.SetMemLabel(object.GetMemoryLabel());
    CachedReader& cache = reader.Init(flags);
    cache.InitRead(cacher, 0, bytes.size());
    object.VirtualRedirectTransfer(reader);
    // A read that went past the end of the array means that the object asked for more data than
    // was stored.
    if (cache.End() > bytes.size())
    {
        DebugStringToFile("Error while reading serialized data.", 0, "Runtime/Serialize/TransferUtility", 101, kError);
        return false;
    }
    // The reader has logged the cause of its failure.
    return !cache.HasFailed();
}

void CompletedReadObjectFromVector(Object& object)
{
    object.CheckConsistency();
    object.AwakeFromLoad(kDefaultAwakeFromLoad);
}

void CopySerialized(Object& source, Object& destination)
{
    if (source.GetClassID() != destination.GetClassID())
    {
        DebugStringToFile("Source and Destination Types do not match", 0, "Runtime/Serialize/TransferUtility", 264, kError);
        return;
    }
    // For these objects an equal class ID does not prove an equal layout, so the layouts are
    // compared before any bytes are read into the destination.
    if (source.GetNeedsPerObjectTypeTree())
    {
        TypeTree sourceTree(kMemTempAlloc);
        TypeTree destinationTree(kMemTempAlloc);
        GenerateTypeTree(source, sourceTree, kTransferForObjectCopy);
        GenerateTypeTree(destination, destinationTree, kTransferForObjectCopy);
        if (!IsStreamedBinaryCompatible(sourceTree.Root(), destinationTree.Root()))
        {
            DebugStringToFile("Source and Destination Types do not match", 0, "Runtime/Serialize/TransferUtility", 278, kError);
            return;
        }
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(source, bytes, kTransferForObjectCopy);
    ReadObjectFromVector(destination, bytes, kTransferForObjectCopy);
    CompletedReadObjectFromVector(destination);
}

void CopySerializedIfDifferent(Object& source, Object& destination)
{
    // Both states are written with the flags that CopySerialized uses, so equal bytes mean that a
    // copy would bring nothing new. The destination is then neither read nor awakened.
    dynamic_array<uint8_t> sourceBytes(kMemTempAlloc);
    dynamic_array<uint8_t> destinationBytes(kMemTempAlloc);
    WriteObjectToVector(source, sourceBytes, kTransferForObjectCopy);
    WriteObjectToVector(destination, destinationBytes, kTransferForObjectCopy);
    if (sourceBytes.size() == destinationBytes.size() &&
        (sourceBytes.size() == 0 || memcmp(sourceBytes.data(), destinationBytes.data(), sourceBytes.size()) == 0))
        return;
    CopySerialized(source, destination);
}
