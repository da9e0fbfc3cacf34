// The device's geometry-job and asynchronous-job operations.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/PlayerSettings.h"

namespace
{
    const ProfilerInformation kSyncAsyncResourceUpload("Texture.SyncAsyncResourceUpload");
    const int kForcedUploadTimeSliceMs = 2;
}

void GfxDevice::ScheduleGeometryJobsInternal(void (*jobFunc)(GeometryJobData*), const GeometryJobInstruction* instructions, unsigned int count)
{
    // The device passes itself along, as the job object is handed its device on every call.
    m_GeometryJobs->ScheduleGeometryJobs(*this, jobFunc, instructions, count);
}

void GfxDevice::ScheduleDynamicVBOGeometryJobsInternal(void (*jobFunc)(GeometryJobData*), GeometryJobInstruction* instructions,
    unsigned int count, GfxPrimitiveType topology, DynamicVBOChunkHandle* outChunk)
{
    m_GeometryJobs->ScheduleDynamicVBOGeometryJobs(*this, jobFunc, instructions, count, topology, outChunk);
}

void GfxDevice::PutGeometryJobFence(UniqueSmallID fence)
{
    // An ID that is no longer registered is ignored, so putting the same fence twice has no
    // further effect.
    if (!m_GeometryJobFenceIDs.Exists(fence))
        return;
    m_GeometryJobFenceIDs.DestroyID(fence);
    // The job object is given only the index bits of the ID, with the remaining bits masked off.
    m_GeometryJobs->PutGeometryJobFence(*this, fence & UniqueIDGenerator::kIndexMask);
}

void GfxDevice::EndGeometryJobFrame()
{
    m_GeometryJobs->EndGeometryJobFrame(*this);
    // Fence IDs last one frame at most; they are dropped after the job object has closed its
    // frame.
    m_GeometryJobFenceIDs.DestroyAllIndices();
}

void GfxDevice::EndAsyncJobFrame()
{
    BeginProfileEvent("WaitForRenderJobs");
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Vertex declarations are committed only when player settings exist and graphics jobs are on;
    // the profile event is closed on either path.
    if (settings != nullptr && settings->graphicsJobs)
        CommitVertexDecls();
    EndProfileEvent();
}

// Runs the jobs one after another on the calling thread, so all have finished on return. The
// scratches array must hold at least count valid pointers, and every job receives the same arg.
void GfxDevice::ExecuteAsync(int count, void (*func)(GfxDeviceAsyncCommand::ArgScratch*, const GfxDeviceAsyncCommand::Arg*),
    GfxDeviceAsyncCommand::ArgScratch** scratches, const GfxDeviceAsyncCommand::Arg* arg, JobFence& depends)
{
    // The dependency is waited for even when count is zero.
    if (depends.IsValid())
        SyncFence(depends);
    for (int i = 0; i < count; i++)
    {
        // The device has to be set before the call, since the job function receives only its
        // scratch and the shared arg.
        scratches[i]->device = this;
        func(scratches[i], arg);
        scratches[i]->ThreadedCleanup();
    }
}

void GfxDevice::AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture)
{
    // Without an upload manager the request is silently dropped.
    if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
        manager->AsyncResourceUpload(this, timeSliceMs, bufferSizeMB, texture);
}

// Blocks the caller until the fence completes. A missing manager or a null fence returns at once,
// before a profiler sample is opened.
void GfxDevice::SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int bufferSizeMB)
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    if (manager == nullptr || fence == nullptr || fence->IsNull())
        return;
    PROFILER_AUTO(kSyncAsyncResourceUpload, nullptr);
    // A forced slice of 2 ms that ends right after this texture, until its fence completes.
    while (!AsyncUploadManager::HasCompleted(*fence))
    {
        manager->AsyncResourceUpload(this, kForcedUploadTimeSliceMs, bufferSizeMB, texture);
        // Waiting for the active read lets new data arrive before the next pass, instead of
        // spinning on uploads with nothing ready.
        manager->WaitForActiveAsyncRead();
    }
}
