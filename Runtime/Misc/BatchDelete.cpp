/*
 * Deletes objects in two steps: the committing thread runs the first with object creation locked,
 * and a background thread runs the second. They share a stream in which each batch is a count
 * followed by that many pointer slots, and a count of zero ends the thread. CreateBatchDelete
 * opens a batch, callers fill its slots directly in the stream's memory, and CommitBatchDelete
 * hands it over. InitializeBatchDelete must run before any batch is opened.
 */
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

namespace
{
    const ProfilerInformation kBatchDeleteMarker("BatchDeleteObjects");

    struct BatchDeleteThread
    {
        Thread thread;
        ThreadedStreamBuffer stream;
    };
    BatchDeleteThread* s_BatchDelete = nullptr;
    BatchDeleteCommitObserver* s_Observer = nullptr;

    // Pointer slots are as wide as the host's pointers (4 bytes on the TV).
    const ThreadedStreamBuffer::size_type kSlotAlignment = alignof(Object*);

    void* DeletionThreadLoop(void* userData)
    {
        ThreadedStreamBuffer& stream = *static_cast<ThreadedStreamBuffer*>(userData);
        for (;;)
        {
            uint32_t count = 0;
            if (!stream.ReadValueType(count) || count == 0)
                break;
            // Points into the stream's own memory, so the batch is released only after its last
            // object has been dealt with.
            Object* const* objects =
                static_cast<Object* const*>(stream.GetReadDataPointer(count * sizeof(Object*), kSlotAlignment));
            if (objects == nullptr)
                break;
            for (uint32_t i = 0; i < count; i++)
                if (objects[i] != nullptr)
                    delete_object_internal_step2(objects[i]);
            stream.ReadReleaseData();
        }
        stream.ReadReleaseData();
        return nullptr;
    }
}

void InitializeBatchDelete()
{
    if (s_BatchDelete != nullptr)
        return;
    s_BatchDelete = KORVI_NEW(BatchDeleteThread, kMemGarbageCollector)();
    // The stream has to be ready before the thread starts, as its loop reads from it at once.
    s_BatchDelete->stream.Create(ThreadedStreamBuffer::kModeThreaded, kBatchDeleteStreamSize);
    // Batches come an unload at a time: a spin after each would take a core
    // from the loading and main threads, which usually run right after it.
    s_BatchDelete->stream.SetReadSpinning(false);
    s_BatchDelete->thread.SetName("BatchDeleteObjects");
    s_BatchDelete->thread.SetPriority(kBelowNormalPriority);
    s_BatchDelete->thread.Run(DeletionThreadLoop, &s_BatchDelete->stream);
}

void CleanupBatchDelete()
{
    if (s_BatchDelete == nullptr)
        return;
    // The stop mark queues behind the batches already submitted, so those are still deleted before
    // the thread ends.
    s_BatchDelete->stream.WriteValueType(uint32_t(0));
    s_BatchDelete->stream.WriteSubmitData();
    // The thread reads the stream until it exits, so the stream may be destroyed only after this
    // wait.
    s_BatchDelete->thread.WaitForExit(false);
    s_BatchDelete->stream.Destroy();
    KORVI_DELETE(s_BatchDelete, kMemGarbageCollector);
}

namespace
{
    // A start-up that fails after the thread was started ends without the
    // engine's cleanup: the run-time cleanup still stops the thread before
    // the memory manager goes.
    void CleanupBatchDeleteAtRuntimeCleanup(void*) { CleanupBatchDelete(); }
    RegisterRuntimeInitializeAndCleanup s_BatchDeleteCleanup(nullptr, CleanupBatchDeleteAtRuntimeCleanup, 0);
}

bool IsBatchDeleteRunning()
{
    return s_BatchDelete != nullptr;
}

void SetBatchDeleteCommitObserver(BatchDeleteCommitObserver* observer)
{
    s_Observer = observer;
}

void CreateBatchDelete(BatchDelete& batch, unsigned count)
{
    // The count must not be 0, because a header of 0 would stop the deletion thread. Larger
    // requests are cut to kMaxBatchSize, and the caller has to open further batches for the rest.
    const unsigned capacity = std::min(count, static_cast<unsigned>(BatchDelete::kMaxBatchSize));
    s_BatchDelete->stream.WriteValueType(static_cast<uint32_t>(capacity));
    batch.objects = static_cast<Object**>(s_BatchDelete->stream.GetWriteDataPointer(capacity * sizeof(Object*), kSlotAlignment));
    batch.capacity = capacity;
    batch.count = 0;
}

void CommitBatchDelete(BatchDelete& batch)
{
    LockObjectCreation();
    // Step 1 must be finished for the whole batch before it is submitted, since the other thread
    // may start step 2 right after that.
    for (unsigned i = 0; i < batch.count; i++)
        if (batch.objects[i] != nullptr)
            delete_object_internal_step1(batch.objects[i]);
    // The header already promised capacity slots, so unused ones must read as null. With capacity
    // 8 and count 3, slots 3 to 7 are cleared; the thread reads 8 and deletes 3.
    for (unsigned i = batch.count; i < batch.capacity; i++)
        batch.objects[i] = nullptr;
    UnlockObjectCreation();
    if (s_Observer != nullptr)
        s_Observer(batch.capacity, batch.count);
    s_BatchDelete->stream.WriteSubmitData();
}

void AddToBatchDelete(BatchDelete& batch, Object* object)
{
    if (object == nullptr)
        return;
    if (object->IsPersistent())
        if (PersistentManager* manager = GetPersistentManagerPtr())
            manager->MakeObjectUnpersistent(object->GetInstanceID(), true);
    // A full batch is sent off and a new one of the largest size opened, as the number of objects
    // still to come is unknown here. The caller commits the last batch.
    if (batch.count == batch.capacity)
    {
        CommitBatchDelete(batch);
        CreateBatchDelete(batch, BatchDelete::kMaxBatchSize);
    }
    batch.objects[batch.count++] = object;
}

void BatchDeleteObjectInternal(const int* instanceIDs, int count)
{
    // Also keeps a zero count from reaching the stream, where it would mean stop.
    if (count <= 0)
        return;
    PROFILER_AUTO(kBatchDeleteMarker, nullptr);
    int done = 0;
    // Each round takes what fits: kMaxBatchSize + 5 IDs make one full batch and one of 5.
    while (done < count)
    {
        BatchDelete batch;
        CreateBatchDelete(batch, static_cast<unsigned>(count - done));
        // An ID without an object gives a null slot, which both deletion steps skip.
        for (unsigned i = 0; i < batch.capacity; i++)
            batch.objects[i] = Object::IDToPointer(instanceIDs[done + i]);
        batch.count = batch.capacity;
        CommitBatchDelete(batch);
        done += static_cast<int>(batch.capacity);
    }
}

bool HasBatchDeleteObjects()
{
    return s_BatchDelete != nullptr && s_BatchDelete->stream.HasDataToRead();
}
