#pragma once
// The channel through which the loading thread hands freshly loaded assets
// to the main thread while loading goes on: instance IDs of objects of the
// time-sliced classes, and objects waiting for an asynchronous upload (its
// fence, then the instance ID). Written only by the loading thread (the
// progress callback, the extraction calls), read only by the main thread
// (IntegrateTimeSliced), so the two growing ring buffers need no lock.
#include <cstdint>
#include "Runtime/BaseClasses/ClassAnswerMemo.h"
#include "Runtime/PreloadManager/GrowingRingbuffer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// The texture upload's fence as loading keeps it: (instruction, generation); a
// generation of 0 is no upload.
struct AsyncUploadFence
{
    const void* instruction;
    uint32_t generation;
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(AsyncUploadFence) == 8, "two 32-bit words on the target");
#endif

struct AsyncInstance
{
    AsyncUploadFence fence;
    int32_t instanceID;
};

// The asynchronous upload of textures, as far as loading needs it: an
// object's pending fence, whether a fence has completed, and one time slice
// of the upload, run at every preload step. The upload manager fills them
// while it exists; without it no object has a fence.
struct AsyncUploadQueries
{
    bool (*getFence)(Object& object, AsyncUploadFence& fence) = nullptr;
    bool (*hasCompleted)(const AsyncUploadFence& fence) = nullptr;
    void (*timeSlicedUpdate)() = nullptr;
};
AsyncUploadQueries& GetAsyncUploadQueries();

// Classes derived from AnimationClip, Texture or Mesh: awakened time-sliced.
bool IsTimeSlicedClass(int classID);
// Those and classes derived from Material or Sprite: kept out of a scene's awake list.
bool IsTimeslicableSceneAsset(int classID);

class TimeSliceAwakeFromLoadQueue
{
public:
    enum : uint32_t { kInstanceIDsInitialSize = 4096, kAsyncInstancesInitialSize = 12288 };

    TimeSliceAwakeFromLoadQueue();

    // Loading thread.
    void AddInstanceID(int instanceID);
    void AddAsyncInstance(const AsyncInstance& instance);
    void AddInstanceIDs(const dynamic_array<int>& instanceIDs);
    // IsTimeSlicedClass, the registry asked once per class (loading thread).
    bool IsTimeSliced(int classID) { return m_TimeSliced.Get(classID, IsTimeSlicedClass); }

    // Main thread: awakens queued objects until the budget's whole
    // milliseconds are spent; true when nothing is left. An unfinished
    // upload, or an integration lock held by the loading thread, ends the
    // step (false) and blocks everything queued after it.
    bool IntegrateTimeSliced(int budgetMilliseconds);

    bool IsEmpty();
    // Main thread, once the loading thread is done with the queue.
    void FreeBuffers();

private:
    GrowingRingbuffer m_InstanceIDs;
    GrowingRingbuffer m_AsyncInstances;
    ClassAnswerMemo<bool> m_TimeSliced;
};

// The per-object callback of threaded loads: queues the object when it has
// an upload fence or is of a time-sliced class. userData is the queue.
void AddToTimeSliceAwakeFromLoadQueueProgressCallback(Object* object, void* userData);
