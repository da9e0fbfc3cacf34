#pragma once
// Deleting many objects in two steps: the main thread unregisters each one
// from the engine under the object-creation lock (delete_object_internal_step1)
// and hands it in a batch of at most 256 to the thread "BatchDeleteObjects",
// which runs the rest of its destructor and frees it (step 2), in the order
// the objects were placed, batch after batch.
//
// The stream between them (512 KiB, one writer, one reader) holds records of
// a 32-bit count N then N object pointers; unused slots are null; a count of
// 0 stops the thread. Batches are made and committed on the main thread
// while the thread runs (between InitializeBatchDelete and CleanupBatchDelete).
#include <cstdint>

class Object;

struct BatchDelete
{
    enum { kMaxBatchSize = 256 };
    unsigned capacity = 0;
    unsigned count = 0;
    Object** objects = nullptr;  // inside the stream's write area
};

enum : uint32_t { kBatchDeleteStreamSize = 0x80000 };

void InitializeBatchDelete();
// Stops the thread once every committed object has been freed.
void CleanupBatchDelete();
bool IsBatchDeleteRunning();

// capacity = min(count, 256); nothing reaches the thread before the commit.
void CreateBatchDelete(BatchDelete& batch, unsigned count);
// Step 1 on the placed objects, nulls the unused slots, submits the batch.
void CommitBatchDelete(BatchDelete& batch);
// Places one object (made unpersistent first when persistent); a full batch
// is committed and a new one of 256 slots begun.
void AddToBatchDelete(BatchDelete& batch, Object* object);
// Deletes the objects of the IDs in batches; IDs not loaded leave null slots.
void BatchDeleteObjectInternal(const int* instanceIDs, int count);
bool HasBatchDeleteObjects();

// Tests and tools may watch each committed batch's capacity.
typedef void BatchDeleteCommitObserver(unsigned capacity, unsigned count);
void SetBatchDeleteCommitObserver(BatchDeleteCommitObserver* observer);
