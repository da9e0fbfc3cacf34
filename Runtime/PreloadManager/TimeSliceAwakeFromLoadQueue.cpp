/*
 * Passes loaded objects from the loading thread to the main thread, which awakens them in slices
 * of limited time. The progress callback sorts them: an object with an upload fence goes to one
 * ring buffer, an object of a time-sliced class to the other, and the rest are passed over. Adding
 * entries wakes a main thread that waits for progress. IntegrateTimeSliced drains the upload
 * buffer first, then the plain IDs, and leaves an entry that is not ready at the front for the
 * next call.
 */
#include "Runtime/PreloadManager/TimeSliceAwakeFromLoadQueue.h"
#include <chrono>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Serialize/PersistentManager.h"

using namespace RingbufferTemplates;

namespace
{
    enum
    {
        kClassTexture = 27,
        kClassMesh = 43,
        kClassAnimationClip = 74,
        kClassMaterial = 21,
        kClassSprite = 213
    };

    // Shared by all queues. Without getFence no object takes the upload path, and without
    // hasCompleted every fence counts as finished.
    AsyncUploadQueries s_AsyncUploadQueries;

    // The main thread may be waiting for something to integrate.
    void SignalHandedOver()
    {
        // Asks for the pointer because GetPreloadManager would create a manager; with none there
        // is nobody to wake.
        if (PreloadManager* manager = GetPreloadManagerPtr())
            manager->SignalLoadingProgress();
    }

    bool Derives(int classID, int baseID)
    {
        return Object::IsDerivedFromClassID(static_cast<ClassIDType>(classID), static_cast<ClassIDType>(baseID));
    }

    // Rounds down: 1.9 ms counts as 1, so a budget of 2 lasts two full milliseconds, and a budget
    // of 0 integrates nothing.
    long long WholeMillisecondsSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 1000000;
    }
}

AsyncUploadQueries& GetAsyncUploadQueries()
{
    return s_AsyncUploadQueries;
}

// Tests inheritance, so classes derived from these three count as well.
bool IsTimeSlicedClass(int classID)
{
    return Derives(classID, kClassAnimationClip) || Derives(classID, kClassTexture) || Derives(classID, kClassMesh);
}

bool IsTimeslicableSceneAsset(int classID)
{
    return IsTimeSlicedClass(classID) || Derives(classID, kClassMaterial) || Derives(classID, kClassSprite);
}

TimeSliceAwakeFromLoadQueue::TimeSliceAwakeFromLoadQueue()
    : m_InstanceIDs(kMemSerialization, kInstanceIDsInitialSize), m_AsyncInstances(kMemSerialization, kAsyncInstancesInitialSize)
{
}

void TimeSliceAwakeFromLoadQueue::AddInstanceID(int instanceID)
{
    // Written before the signal, so that the woken thread finds the entry.
    WriteValueToRingBuffer(m_InstanceIDs, static_cast<int32_t>(instanceID));
    SignalHandedOver();
}

void TimeSliceAwakeFromLoadQueue::AddAsyncInstance(const AsyncInstance& instance)
{
    WriteValueToRingBuffer(m_AsyncInstances, instance);
    SignalHandedOver();
}

void TimeSliceAwakeFromLoadQueue::AddInstanceIDs(const dynamic_array<int>& instanceIDs)
{
    for (int id : instanceIDs)
        WriteValueToRingBuffer(m_InstanceIDs, static_cast<int32_t>(id));
    // One signal serves the whole batch.
    if (!instanceIDs.empty())
        SignalHandedOver();
}

bool TimeSliceAwakeFromLoadQueue::IsEmpty()
{
    return m_InstanceIDs.IsEmpty() && m_AsyncInstances.IsEmpty();
}

void TimeSliceAwakeFromLoadQueue::FreeBuffers()
{
    m_InstanceIDs.DeleteBuffers();
    m_AsyncInstances.DeleteBuffers();
}

// Returns true only when both buffers are empty; false asks for another call. One clock covers
// both loops: with a budget of 10, uploads that took 6 ms leave 4 for the IDs. Time is checked
// between entries, so a single slow object can overrun it.
bool TimeSliceAwakeFromLoadQueue::IntegrateTimeSliced(int budgetMilliseconds)
{
    if (IsEmpty())
        return true;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    PersistentManager* persistent = GetPersistentManagerPtr();
    if (persistent == nullptr)
        return false;

    const AsyncInstance* instance = nullptr;
    while (WholeMillisecondsSince(start) < budgetMilliseconds && PeekValueFromRingBuffer(m_AsyncInstances, &instance))
    {
        // Returning without consuming keeps this entry at the front, and it holds back everything
        // behind it until its upload is finished.
        if (s_AsyncUploadQueries.hasCompleted != nullptr && !s_AsyncUploadQueries.hasCompleted(instance->fence))
            return false;
        if (persistent->TryIntegrateObject(instance->instanceID) == PersistentManager::kIntegrateBusy)
            return false;
        // Consumed last, because instance points into the buffer and a busy object must stay
        // queued for a retry.
        ConsumeValueFromRingBuffer<AsyncInstance>(m_AsyncInstances);
    }
    // Uploads are awakened in load order before anything queued after them.
    if (!m_AsyncInstances.IsEmpty())
        return false;

    const int32_t* instanceID = nullptr;
    while (WholeMillisecondsSince(start) < budgetMilliseconds && PeekValueFromRingBuffer(m_InstanceIDs, &instanceID))
    {
        // An ID already awakened (queued twice, or integrated by its own
        // operation) is simply dropped.
        if (persistent->TryIntegrateObject(*instanceID) == PersistentManager::kIntegrateBusy)
            return false;
        ConsumeValueFromRingBuffer<int32_t>(m_InstanceIDs);
    }
    // Checked afresh, since the budget may have ended a loop early or the loading thread may have
    // added entries meanwhile.
    return m_InstanceIDs.IsEmpty() && m_AsyncInstances.IsEmpty();
}

void AddToTimeSliceAwakeFromLoadQueueProgressCallback(Object* object, void* userData)
{
    if (object == nullptr)
        return;
    TimeSliceAwakeFromLoadQueue& queue = *static_cast<TimeSliceAwakeFromLoadQueue*>(userData);
    AsyncInstance instance;
    // Asked before the class test, so an object with a fence is queued once, as an upload, even if
    // its class is time-sliced too.
    if (s_AsyncUploadQueries.getFence != nullptr && s_AsyncUploadQueries.getFence(*object, instance.fence))
    {
        instance.instanceID = object->GetInstanceID();
        queue.AddAsyncInstance(instance);
        return;
    }
    if (queue.IsTimeSliced(object->GetClassID()))
        queue.AddInstanceID(object->GetInstanceID());
}
