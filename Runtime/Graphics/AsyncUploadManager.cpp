/*
 * Moves texture pixels from resource files to the graphics device through one ring buffer that
 * reads, pixel jobs and uploads share. A queued instruction gets a ring reservation and a slot in
 * a circular table of read commands, passes to the upload queue once its read and any copy job are
 * done, and is then uploaded, released and recycled. Slots are issued and collected in the same
 * order, because the ring takes its bytes back in the order it gave them out. The issued,
 * completed and request counts together decide when the ring may be freed or replaced.
 */
#include "Runtime/Graphics/AsyncUploadManager.h"
#include <algorithm>
#include <chrono>
#include <thread>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/ImageOperations.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/PreloadManager/TimeSliceAwakeFromLoadQueue.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/WrappingRingbuffer.h"

namespace
{
    AsyncUploadManager* gAsyncUploadManager = nullptr;

    const uint64_t kMegabyte = 1024 * 1024;
    const int kMaxTextureSide = 16384;

    // Steady rather than wall-clock time, so the difference between two readings is never negative
    // and a clock change cannot stretch or cut a slice.
    uint64_t SteadyClockNanoseconds()
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    }

    // A slot counts as free only when its status is kNotStarted and its userData is null, so both
    // are cleared here. The file name and offset stay behind and are overwritten by the next
    // issue.
    void ResetCommand(AsyncReadCommand& command)
    {
        command.status.store(AsyncReadCommand::kNotStarted, std::memory_order_release);
        command.requestKind = AsyncReadCommand::kRead;
        command.buffer = nullptr;
        command.size = 0;
        command.userData = nullptr;
    }

    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 300 & 299 is
    // 296.
    bool IsPowerOfTwoSize(int w, int h) { return (w & (w - 1)) == 0 && (h & (h - 1)) == 0; }

    // The bytes mips 0..mipCount-1 of an image take; false when the count is outside the chain.
    bool ChainBytes(int width, int height, int format, int mipCount, uint64_t* bytes)
    {
        // The size and format are checked first because the mip calculations below take them as
        // given.
        if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide || !IsValidTextureFormat(format))
            return false;
        // The offset of level mipCount is where the level after the last would begin, which equals
        // the total size of the levels before it.
        if (mipCount < 1 || mipCount > CalculateMipMapCount3D(width, height, 1))
            return false;
        *bytes = static_cast<uint64_t>(CalculateMipMapOffset(width, height, format, mipCount));
        return true;
    }

    // A copy target of the job: its chain must fit its image size, for every image the source has.
    const char* CheckTarget(const TextureData& target, int imageCount, int mipCount)
    {
        uint64_t chain = 0;
        if (!ChainBytes(target.width, target.height, target.format, mipCount, &chain))
            return "a copy of unusable size, format or mip count";
        // The job walks the source's images and uses the same index in the target, so the image
        // counts must be equal, not merely large enough.
        if (chain > target.imageSize || target.imageCount != imageCount)
            return "a copy smaller than its mips";
        return nullptr;
    }

    void OnStreamingTimeSlicedUpdate()
    {
        if (gAsyncUploadManager != nullptr)
            gAsyncUploadManager->TimeSlicedUpdate();
    }

    // Hands the fence out in the generic form of the query table, with the instruction as an
    // untyped pointer. False means the object has no streaming upload to wait for.
    bool QueryStreamingFence(Object& object, AsyncUploadFence& out)
    {
        const AsyncFence fence = AsyncUploadManager::GetAsyncFence(&object);
        if (fence.IsNull())
            return false;
        out.instruction = fence.instruction;
        out.generation = fence.generation;
        return true;
    }

    bool QueryStreamingFenceCompleted(const AsyncUploadFence& fence)
    {
        AsyncFence asyncFence;
        asyncFence.instruction = static_cast<FileTextureUploadInstruction*>(const_cast<void*>(fence.instruction));
        asyncFence.generation = fence.generation;
        // The null test must come first: HasCompleted dereferences the instruction, which a null
        // fence does not carry.
        return asyncFence.IsNull() || AsyncUploadManager::HasCompleted(asyncFence);
    }

    RegisterRuntimeInitializeAndCleanup s_AsyncUploadManagerCallbacks(AsyncUploadManager::StaticInitialize,
        AsyncUploadManager::StaticDestroy, 0);
}

// Each queue starts with a placeholder node taken from a free list, so the free lists must stay
// declared before the queues: members are initialised in declaration order. No ring is made here;
// the first slice that finds requests waiting creates it.
AsyncUploadManager::AsyncUploadManager()
    : m_IssuedCount(0), m_CompletedCount(0), m_RequestCount(0), m_RingCapacity(0), m_RequiredCapacity(0), m_CompleteCursor(0),
      m_IssueCursor(0), m_PeakCapacity(0), m_ReadNodes(kFreeListSize, kMemGfxDevice), m_UploadNodes(kFreeListSize, kMemGfxDevice),
      m_Instructions(kFreeListSize, kMemGfxDevice), m_ReadQueue(m_ReadNodes.Allocate()), m_UploadQueue(m_UploadNodes.Allocate()),
      m_PendingRead(nullptr), m_Ring(nullptr), m_Clock(&SteadyClockNanoseconds), m_UploadsQueued(0),
      m_ReadPollNanoseconds(kDefaultReadPollNanoseconds)
{
}

// Instructions can be held in four places: a command slot, the parked read, the read queue and the
// upload queue. Each is emptied into the free lists before those are cleared, and the ring goes
// last.
AsyncUploadManager::~AsyncUploadManager()
{
    // The read thread may still be writing into the ring: nothing is freed
    // before every read in progress has ended.
    for (AsyncReadCommand& command : m_Commands)
        if (command.GetStatus() == AsyncReadCommand::kInProgress)
            AsyncReadWaitDone(command);
    for (AsyncReadCommand& command : m_Commands)
    {
        if (command.userData != nullptr)
            m_Instructions.Deallocate(static_cast<FileTextureUploadInstruction*>(command.userData));
        ResetCommand(command);
    }
    // The parked node has already left the read queue, so draining the queue would not find it.
    if (m_PendingRead != nullptr)
    {
        m_Instructions.Deallocate(static_cast<FileTextureUploadInstruction*>(m_PendingRead->data[0]));
        m_ReadNodes.Deallocate(m_PendingRead);
        m_PendingRead = nullptr;
    }
    while (AtomicNode* node = m_ReadQueue.Dequeue())
    {
        m_Instructions.Deallocate(static_cast<FileTextureUploadInstruction*>(node->data[0]));
        m_ReadNodes.Deallocate(node);
    }
    while (AtomicNode* node = m_UploadQueue.Dequeue())
    {
        m_Instructions.Deallocate(static_cast<FileTextureUploadInstruction*>(node->data[0]));
        m_UploadNodes.Deallocate(node);
    }
    // Dequeue does not hand out the placeholders, so they are returned separately once the queues
    // are empty.
    m_ReadNodes.Deallocate(m_ReadQueue.GetPlaceholder());
    m_UploadNodes.Deallocate(m_UploadQueue.GetPlaceholder());
    CleanUpMemoryPool();
    FreeRing();
}

void AsyncUploadManager::StaticInitialize(void*)
{
    gAsyncUploadManager = KORVI_NEW(AsyncUploadManager, kMemDefault)();
    // Code that knows only the query table reaches the manager through these three functions.
    AsyncUploadQueries& queries = GetAsyncUploadQueries();
    queries.getFence = &QueryStreamingFence;
    queries.hasCompleted = &QueryStreamingFenceCompleted;
    queries.timeSlicedUpdate = &OnStreamingTimeSlicedUpdate;
}

void AsyncUploadManager::StaticDestroy(void*)
{
    // The table is emptied before the manager is deleted, so no query can be routed to a manager
    // that is gone.
    GetAsyncUploadQueries() = AsyncUploadQueries();
    KORVI_DELETE(gAsyncUploadManager, kMemDefault);
}

AsyncUploadManager& GetAsyncUploadManager()
{
    return *gAsyncUploadManager;
}

AsyncUploadManager* GetAsyncUploadManagerPtr()
{
    return gAsyncUploadManager;
}

// Generation 0 is reserved for a fence without an upload, so an instruction must not leave here
// with it.
FileTextureUploadInstruction* AsyncUploadManager::CreateInstruction()
{
    FileTextureUploadInstruction* instruction = m_Instructions.Allocate();
    if (instruction->generation.load(std::memory_order_relaxed) == 0)
        instruction->generation.store(1, std::memory_order_release);
    return instruction;
}

AsyncFence AsyncUploadManager::UploadStreamingTexture(FileTextureUploadInstruction* instruction)
{
    AsyncFence fence;
    fence.instruction = instruction;
    // Taken before the device thread can see the instruction and finish it.
    fence.generation = instruction->generation.load(std::memory_order_acquire);
    AtomicNode* node = m_ReadNodes.Allocate();
    node->data[0] = instruction;
    // Counted before it is visible, so an idle slice never frees the ring under a queued read.
    m_RequestCount.fetch_add(1, std::memory_order_acq_rel);
    // From here on the device thread may process, finish and recycle the instruction, so the
    // caller must not touch it again and keeps only the fence.
    m_ReadQueue.Enqueue(node);
    return fence;
}

// Tests for a changed generation, not a larger one. A fence taken at generation 5 is pending while
// the record says 5 and complete once it says 6 or anything later, including a value that has
// wrapped round.
bool AsyncUploadManager::HasCompleted(const AsyncFence& fence)
{
    return fence.generation != fence.instruction->generation.load(std::memory_order_acquire);
}

AsyncFence AsyncUploadManager::GetAsyncFence(const Object* object)
{
    // The class check guards the cast below, since only a Texture2D has the stored fence.
    if (object == nullptr || !object->IsDerivedFrom(Texture2D::GetClassIDStatic()))
        return AsyncFence();
    return static_cast<const Texture2D*>(object)->GetAsyncFence();
}

void GetAsyncUploadQualitySettings(int& timeSliceMs, int& bufferSizeMB)
{
    if (QualitySettings* quality = GetQualitySettingsPtr())
    {
        timeSliceMs = quality->GetCurrent().asyncUploadTimeSlice;
        bufferSizeMB = quality->GetCurrent().asyncUploadBufferSize;
        return;
    }
    const QualitySettings::QualitySetting defaults;
    timeSliceMs = defaults.asyncUploadTimeSlice;
    bufferSizeMB = defaults.asyncUploadBufferSize;
}

// Passes an invalid TextureID, so the slice is bounded by its time budget and the available work,
// not by a particular texture.
void AsyncUploadManager::TimeSlicedUpdate()
{
    int timeSlice = 0;
    int bufferSize = 0;
    GetAsyncUploadQualitySettings(timeSlice, bufferSize);
    // Without a device nothing can be uploaded (the player always has at least the null device).
    if (IsGfxDevice())
        GetGfxDevice().AsyncResourceUpload(timeSlice, bufferSize, TextureID());
}

// The sum must match the layout ScheduleAsyncRead lays out, or the copies would run past the
// reservation. One image of 1000 bytes with a 3-byte pixel gives 1003, rounded up to 1004.
// Negative image counts are taken as 0 so that they do not turn into huge unsigned values before
// validation sees them.
uint64_t AsyncUploadManager::CalculateReservationSize(const FileTextureUploadInstruction& instruction)
{
    uint64_t size = uint64_t(instruction.dataSize) * uint64_t(std::max(instruction.imageCount, 0));
    size += GetBytesForOnePixel(instruction.format);
    if (instruction.needsScaledPadded)
    {
        size += uint64_t(std::max(instruction.scaled.imageCount, 0)) * instruction.scaled.imageSize + GetBytesForOnePixel(instruction.scaled.format);
        size += uint64_t(std::max(instruction.padded.imageCount, 0)) * instruction.padded.imageSize + GetBytesForOnePixel(instruction.padded.format);
    }
    return (size + 3) & ~uint64_t(3);
}

bool AsyncUploadManager::ValidateInstruction(const FileTextureUploadInstruction& instruction, uint64_t reservation) const
{
    const char* fault = nullptr;
    uint64_t chain = 0;
    // The reservation limit also protects later 32-bit arithmetic: once it holds, the reservation
    // size and dataSize times imageCount both fit in 32 bits.
    if (instruction.dataSize == 0 || instruction.imageCount < 1)
        fault = "no data";
    else if (reservation > kMaxReservationBytes)
        fault = "more data than the largest upload buffer";
    else if (instruction.dimension == kTexDim2D)
    {
        // The copies read the mips the data holds; a plain upload sends all of them.
        const int sourceMips = instruction.needsScaledPadded
            ? std::min<int>(instruction.mipCount, CalculateMipMapCount3D(std::max(instruction.width, 1), std::max(instruction.height, 1), 1))
            : int(instruction.mipCount);
        // When copies are made, only the first mip has to fit in the data; otherwise the upload
        // reads the whole chain and all of it must fit.
        if (!ChainBytes(instruction.width, instruction.height, instruction.format, instruction.needsScaledPadded ? 1 : sourceMips, &chain))
            fault = "unusable size, format or mip count";
        else if (chain > instruction.dataSize)
            fault = "data smaller than its mips";
        else if (instruction.needsScaledPadded)
        {
            // In never-scaled mode the job does not write the scaled copy, so its sizes are not
            // tested. The padded copy is written in both modes.
            if (instruction.usageMode != Texture2D::kUsageModeNeverScaled)
                fault = CheckTarget(instruction.scaled, instruction.imageCount, instruction.mipCount);
            if (fault == nullptr)
                fault = CheckTarget(instruction.padded, instruction.imageCount, instruction.mipCount);
        }
    }
    else if (instruction.dimension == kTexDimCube)
    {
        // The six faces are summed in 64 bits: a face size of 1000000000 would wrap to 1705032704
        // in 32 bits and could pass as fitting.
        if (!ChainBytes(instruction.width, instruction.height, instruction.format, instruction.mipCount, &chain) ||
            instruction.width != instruction.height)
            fault = "unusable face size, format or mip count";
        else if (chain > instruction.faceDataSize || uint64_t(instruction.faceDataSize) * 6 > instruction.dataSize)
            fault = "faces smaller than their mips";
    }
    if (fault == nullptr)
        return true;
    ErrorStringMsg("async texture load: refused %s from %s: %s (%dx%d, format %d, %d mips, %u bytes x %d)", instruction.name.c_str(),
        instruction.path.c_str(), fault, instruction.width, instruction.height, instruction.format, int(instruction.mipCount),
        instruction.dataSize, instruction.imageCount);
    return false;
}

// Every instruction ends here, whether uploaded, failed or refused. The generation changes before
// the record goes back to the free list, because after that the loading thread may take it for
// another texture.
void AsyncUploadManager::FinishInstruction(FileTextureUploadInstruction* instruction)
{
    m_CompletedCount++;
    uint32_t next = instruction->generation.load(std::memory_order_relaxed) + 1;
    // After 0xFFFFFFFF the sum wraps to 0, which would read as no upload, so 0 is skipped and the
    // count goes on from 1.
    if (next == 0)
        next = 1;
    // Pairs with the acquire load in HasCompleted: a thread that sees the new generation also sees
    // what this thread wrote before it.
    instruction->generation.store(next, std::memory_order_release);
    m_Instructions.Deallocate(instruction);
}

// Without a device the queue is still drained: reservations are released and fences complete, but
// nothing is uploaded. A time slice of 0 uploads nothing, yet still collects finished reads and
// issues new ones.
void AsyncUploadManager::AsyncResourceUpload(GfxDevice* device, int timeSliceMs, int bufferSizeMB, TextureID textureID)
{
    const uint64_t start = m_Clock();
    // The budget is in seconds and the clock in nanoseconds. With a 2 ms slice the budget is
    // 0.002, so an elapsed 2500000 ns, or 0.0025 s, ends the loop.
    const double budget = timeSliceMs / 1000.0;
    HandleAsyncReadCommands();
    for (;;)
    {
        // Checked before each upload: a slice overruns by at most one.
        if ((m_Clock() - start) * 1e-9 >= budget)
            break;
        AtomicNode* node = m_UploadQueue.Dequeue();
        if (node == nullptr)
        {
            // Reads that finished during this slice are uploaded in it too.
            HandleAsyncReadCommands();
            node = m_UploadQueue.Dequeue();
            if (node == nullptr)
                break;
        }
        m_UploadsQueued--;
        FileTextureUploadInstruction* instruction = static_cast<FileTextureUploadInstruction*>(node->data[0]);
        // Copied now because the instruction is recycled before the comparison at the end of the
        // loop.
        const TextureID uploaded = instruction->textureID;
        if (!instruction->readFailed && device != nullptr)
            UploadInstruction(*device, *instruction);
        // The upload reads its pixels straight from the ring, so the bytes are given back only
        // after it. The ring must exist here: it is replaced or freed only when issued and
        // completed counts agree, and this instruction is not yet completed.
        m_Ring->ReleaseReadPtr(instruction->reservedSize);
        FinishInstruction(instruction);
        m_UploadNodes.Deallocate(node);
        // The room just given back takes the next read at once, so the read
        // thread does not wait for the end of the slice.
        ScheduleAsyncReads();
        if (textureID.IsValid() && uploaded == textureID)
            break;
    }
    // Runs before the final scheduling so that a new ring is used at once. On the first slice with
    // a request there is no ring yet: this call creates it and the next one issues the read.
    ManageTextureUploadRingBufferMemory(bufferSizeMB);
    ScheduleAsyncReads();
}

void AsyncUploadManager::UploadInstruction(GfxDevice& device, FileTextureUploadInstruction& instruction)
{
    // The copy job writes the pixels uploaded below, so it must have ended before they are read.
    if (instruction.fence.IsValid())
        CompleteFenceInternal(instruction.fence);
    TextureSettings settings;
    settings.Reset();
    settings.m_FilterMode = instruction.filterMode;
    settings.m_Aniso = instruction.aniso;
    settings.m_MipBias = instruction.mipBias;
    settings.m_WrapMode = instruction.wrapMode;
    settings.ClearUnsupportedSettingsForColorFormat(instruction.format);
    const TextureColorSpace colorSpace = static_cast<TextureColorSpace>(instruction.colorSpace);

    bool uploadedOK = true;
    auto upload2D = [&](TextureID id, const uint8_t* data, uint32_t size, int width, int height, int format, bool npot)
    {
        UploadTextureDataParams params;
        params.texture = id;
        params.data = data;
        params.dataSize = size;
        params.width = width;
        params.height = height;
        params.mipCount = instruction.mipCount;
        params.format = format;
        params.uploadFlags = instruction.uploadFlags;
        params.usageMode = static_cast<TextureUsageMode>(instruction.usageMode);
        params.colorSpace = colorSpace;
        params.skipMipLevels = Texture::GetMasterTextureLimit();
        params.device = &device;
        // The call stands left of the && so that it runs even after an earlier upload failed; the
        // flag then stays false and one error covers them all.
        uploadedOK = UploadTexture2DData(params) && uploadedOK;
        settings.Apply(device, id, kTexDim2D, instruction.hasMipMaps, colorSpace, kShadowSamplingNone, npot);
    };
    if (instruction.dimension == kTexDim2D)
    {
        if (!instruction.needsScaledPadded)
        {
            // Only the plain path can upload a size that is not a power of two; the scaled and
            // padded copies pass false.
            const bool npot = !IsPowerOfTwoSize(instruction.width, instruction.height);
            upload2D(instruction.textureID, instruction.readBuffer, instruction.dataSize, instruction.width, instruction.height,
                instruction.format, npot);
            if (instruction.uploadUnscaled)
                upload2D(instruction.unscaledTextureID, instruction.readBuffer, instruction.dataSize, instruction.width,
                    instruction.height, instruction.format, npot);
        }
        else if (instruction.usageMode == Texture2D::kUsageModeNeverScaled)
            upload2D(instruction.textureID, instruction.padded.data, instruction.padded.imageSize, instruction.padded.width,
                instruction.padded.height, instruction.format, false);
        else
        {
            upload2D(instruction.textureID, instruction.scaled.data, instruction.scaled.imageSize, instruction.scaled.width,
                instruction.scaled.height, instruction.scaled.format, false);
            // On this path the main texture gets the scaled pixels and the unscaled one gets the
            // padded pixels, which keep the image at its original size.
            if (instruction.uploadUnscaled)
                upload2D(instruction.unscaledTextureID, instruction.padded.data, instruction.padded.imageSize,
                    instruction.padded.width, instruction.padded.height, instruction.format, false);
        }
    }
    else if (instruction.dimension == kTexDimCube)
    {
        uploadedOK = UploadCubemapData(instruction.textureID, instruction.readBuffer, static_cast<int>(instruction.dataSize),
            static_cast<int>(instruction.faceDataSize), instruction.width, instruction.height, instruction.mipCount, instruction.format,
            instruction.uploadFlags, colorSpace, device) && uploadedOK;
        settings.Apply(device, instruction.textureID, kTexDimCube, instruction.hasMipMaps, colorSpace, kShadowSamplingNone, false);
    }
    else
        uploadedOK = false;
    if (!uploadedOK)
        ErrorString("AsyncResourceUpload failed.");
    if (!instruction.name.empty())
        device.SetTextureName(instruction.textureID, instruction.name.c_str());
}

// Collects finished reads strictly in issue order and stops at the first one that is not ready. If
// slot 5 is still reading and slot 6 is done, slot 6 waits, which keeps the upload queue in
// reservation order.
void AsyncUploadManager::HandleAsyncReadCommands()
{
    for (int step = 0; step < kReadCommandCount; step++)
    {
        AsyncReadCommand& command = m_Commands[m_CompleteCursor];
        const AsyncReadCommand::Status status = command.GetStatus();
        if (status == AsyncReadCommand::kInProgress || status == AsyncReadCommand::kNotStarted)
            return;
        FileTextureUploadInstruction* instruction = static_cast<FileTextureUploadInstruction*>(command.userData);
        if (status == AsyncReadCommand::kCompleted)
        {
            if (instruction->needsScaledPadded)
            {
                // The same slot may be visited on several calls while its job runs; the flag makes
                // sure the job is scheduled once.
                if (!instruction->jobScheduled)
                {
                    instruction->jobScheduled = true;
                    ScheduleJobInternal(instruction->fence, &DoScaledPaddedJob, instruction);
                }
                // Does not block: the slot keeps its instruction and the cursor stays, so the next
                // call looks at the same fence again.
                if (!IsFenceDone(instruction->fence))
                    return;
            }
        }
        else
        {
            if (instruction->fence.IsValid())
                CompleteFenceInternal(instruction->fence);
            printf_console("async texture load: failed to load %s from %s\n", instruction->name.c_str(), instruction->path.c_str());
            instruction->readFailed = true;
        }
        // The instruction pointer was taken above, so the slot can be reused while the instruction
        // goes on to the upload queue.
        ResetCommand(command);
        m_CompleteCursor = (m_CompleteCursor + 1) % kReadCommandCount;
        if (instruction->readFailed && m_UploadsQueued == 0)
        {
            // Nothing reserved before it is still held: its bytes go back now.
            m_Ring->ReleaseReadPtr(instruction->reservedSize);
            FinishInstruction(instruction);
            continue;
        }
        // Reservations are released in the order they were made: a failed
        // read behind uploads still queued gives its bytes back after them.
        AtomicNode* node = m_UploadNodes.Allocate();
        node->data[0] = instruction;
        m_UploadQueue.Enqueue(node);
        m_UploadsQueued++;
    }
}

// Issues reads until the queue is empty, the next slot is busy or the ring has no room. Without a
// ring the requests stay queued until one is created.
void AsyncUploadManager::ScheduleAsyncReads()
{
    if (m_Ring == nullptr)
        return;
    for (;;)
    {
        // The parked read goes first, so a large texture that is waiting for room is not overtaken
        // by smaller ones queued after it.
        AtomicNode* node = m_PendingRead != nullptr ? m_PendingRead : m_ReadQueue.Dequeue();
        if (node == nullptr)
            return;
        m_PendingRead = nullptr;
        AsyncReadCommand& command = m_Commands[m_IssueCursor];
        const bool free = command.GetStatus() == AsyncReadCommand::kNotStarted && command.userData == nullptr;
        // A refused instruction also returns true. It used neither slot nor ring, so the loop
        // tries the next request in the same slot.
        if (!free || !ScheduleAsyncRead(node, &command))
        {
            m_PendingRead = node;
            return;
        }
    }
}

// False means only that the ring had no room; the node and its instruction then still belong to
// the caller, which parks them. On true the node has been returned to its free list.
bool AsyncUploadManager::ScheduleAsyncRead(AtomicNode* node, AsyncReadCommand* command)
{
    FileTextureUploadInstruction* instruction = static_cast<FileTextureUploadInstruction*>(node->data[0]);
    const uint64_t size = CalculateReservationSize(*instruction);
    if (!ValidateInstruction(*instruction, size))
    {
        // Refused before anything was reserved or read: it counts as issued
        // and finished at once, and its fence completes.
        m_IssuedCount++;
        FinishInstruction(instruction);
        m_ReadNodes.Deallocate(node);
        return true;
    }
    // Remembers a reservation that the present ring cannot serve. With a 16 MB ring and a 40 MB
    // texture, the request is parked, the outstanding work drains, and the ring is then rebuilt
    // with 40 MB.
    if (size >= uint64_t(m_RingCapacity))
        m_RequiredCapacity = static_cast<int>(size);
    uint8_t* buffer = m_Ring->AcquireWritePtr(static_cast<uint32_t>(size));
    if (buffer == nullptr)
        return false;
    // Kept so that the release gives back exactly what was acquired, even if other fields change
    // meanwhile.
    instruction->reservedSize = static_cast<uint32_t>(size);
    instruction->readBuffer = buffer;
    // The record may be a recycled one, so flags left by its previous texture are cleared.
    instruction->readFailed = false;
    instruction->jobScheduled = false;
    if (instruction->needsScaledPadded)
    {
        // With 4096 read bytes and 4-byte pixels, the scaled copy starts at 4100; if it takes
        // 16384 bytes, the padded copy starts at 4100 + 16384 + 4 = 20488.
        uint64_t offset = uint64_t(instruction->dataSize) * instruction->imageCount + GetBytesForOnePixel(instruction->format);
        instruction->scaled.data = buffer + offset;
        offset += uint64_t(instruction->scaled.imageCount) * instruction->scaled.imageSize + GetBytesForOnePixel(instruction->scaled.format);
        instruction->padded.data = buffer + offset;
    }
    command->buffer = buffer;
    command->size = instruction->dataSize * static_cast<uint32_t>(instruction->imageCount);
    command->offset = instruction->fileOffset;
    command->fileName = instruction->path;
    command->requestKind = AsyncReadCommand::kRead;
    command->userData = instruction;
    // Handing over the command comes after all its fields are set, because the read thread works
    // from them from now on.
    AsyncReadRequest(*command);
    m_IssuedCount++;
    m_IssueCursor = (m_IssueCursor + 1) % kReadCommandCount;
    m_ReadNodes.Deallocate(node);
    return true;
}

// Acts only when nothing issued is outstanding, since reads, jobs and uploads hold pointers into
// the ring.
void AsyncUploadManager::ManageTextureUploadRingBufferMemory(int bufferSizeMB)
{
    if (m_IssuedCount != m_CompletedCount)
        return;
    int expected = m_IssuedCount;
    // Succeeds only if every request ever counted was also issued. With 3 issued and 3 requested
    // the counter drops to 0 and the ring is freed; if the loading thread has just counted a
    // fourth, the exchange fails and the ring is kept or grown for it.
    if (m_RequestCount.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
    {
        FreeRing();
        m_RingCapacity = 0;
        m_RequiredCapacity = 0;
        m_IssuedCount = 0;
        m_CompletedCount = 0;
        return;
    }
    // A configured size of 0 or less is taken as 1 MB.
    const uint64_t configured = uint64_t(std::max(bufferSizeMB, 1)) * kMegabyte;
    const uint64_t required = std::min<uint64_t>(std::max<uint64_t>(configured, uint64_t(m_RequiredCapacity)), kMaxReservationBytes);
    m_RequiredCapacity = static_cast<int>(required);
    // The ring only grows here. A smaller setting takes effect after an idle slice has freed the
    // ring and reset the capacities.
    if (m_RequiredCapacity > m_RingCapacity)
    {
        FreeRing();
        m_RingCapacity = m_RequiredCapacity;
        m_PeakCapacity = std::max(m_PeakCapacity, m_RequiredCapacity);
        m_Ring = KORVI_NEW(WrappingRingbuffer, kMemGfxDevice)(kMemGfxDevice, static_cast<uint32_t>(m_RingCapacity));
    }
}

// Watches only the slot at the completion cursor, because later reads cannot be collected before
// it anyway.
void AsyncUploadManager::WaitForActiveAsyncRead()
{
    if (m_RequestCount.load(std::memory_order_acquire) == 0)
        return;
    AsyncReadCommand& command = m_Commands[m_CompleteCursor];
    if (command.GetStatus() != AsyncReadCommand::kInProgress)
        return;
    // The read at the cursor is usually well under way: polling it (giving
    // the processor away between looks, so a read thread sharing the core
    // runs) spares the read thread a wake-up of this one for every texture,
    // which costs it more than the wait itself on some systems. A read that
    // outlasts the window is waited for asleep, and so is every read while
    // the backoff says the core is shared.
    if (m_ReadPollNanoseconds != 0 && m_ReadWaitBackoff.BeginWait())
    {
        const uint64_t start = m_Clock();
        uint64_t before = start;
        bool late = false;
        while (!late && command.GetStatus() == AsyncReadCommand::kInProgress)
        {
            std::this_thread::yield();
            const uint64_t after = m_Clock();
            // Measures this one yield, while the next test measures the whole poll. A single yield
            // of 3 ms exceeds both limits, and since lateness is recorded before the break it
            // still reaches the backoff.
            late = after - before > kContendedYieldNanoseconds;
            if (after - start >= m_ReadPollNanoseconds)
                break;
            before = after;
        }
        // A poll that merely used up its window, without a late yield, counts as clean. Late ones
        // make the next 8 waits sleep, then 16 after another, up to 256.
        if (late)
            m_ReadWaitBackoff.LateYield();
        else
            m_ReadWaitBackoff.CleanPoll();
    }
    // Reached still in progress when polling was disabled, held back by the backoff, or given up.
    if (command.GetStatus() == AsyncReadCommand::kInProgress)
        AsyncReadWaitDone(command);
}

int AsyncUploadManager::CountReadsInProgress() const
{
    int count = 0;
    for (const AsyncReadCommand& command : m_Commands)
        count += command.GetStatus() == AsyncReadCommand::kInProgress ? 1 : 0;
    return count;
}

// Only what has been returned to the free lists is covered, so the destructor hands everything
// back before calling this.
void AsyncUploadManager::CleanUpMemoryPool()
{
    m_Instructions.Clear();
    m_ReadNodes.Clear();
    m_UploadNodes.Clear();
}

// The pointer is cleared as well, because ScheduleAsyncReads takes a null ring as the sign to
// leave requests queued.
void AsyncUploadManager::FreeRing()
{
    if (m_Ring != nullptr)
        KORVI_DELETE(m_Ring, kMemGfxDevice);
    m_Ring = nullptr;
}

// Works entirely inside the instruction's own reservation: it reads the file bytes at the front
// and writes the copies behind them. The instruction must not be recycled or its bytes released
// until the job's fence is done.
void DoScaledPaddedJob(void* userData)
{
    FileTextureUploadInstruction& instruction = *static_cast<FileTextureUploadInstruction*>(userData);
    TextureData source;
    source.data = instruction.readBuffer;
    source.imageSize = instruction.dataSize;
    source.width = instruction.width;
    source.height = instruction.height;
    source.imageCount = instruction.imageCount;
    source.format = instruction.format;
    source.mipCount = instruction.mipCount;
    if (source.width == 0 || source.height == 0)
        return;
    const bool neverScaled = instruction.usageMode == Texture2D::kUsageModeNeverScaled;
    const TextureData& padded = instruction.padded;
    for (int image = 0; image < source.imageCount; image++)
        for (int mip = 0; mip < int(instruction.mipCount); mip++)
        {
            // The scaled copy is resampled with bilinear filtering to fill its target;
            // never-scaled textures have no use for it and skip the work.
            if (!neverScaled)
            {
                ImageReference target = instruction.scaled.GetImageReference(image, mip);
                TextureOp<TextureData>::ExtractImage(source, &target, ImageReference::kBlitScaleBilinear, true, image);
            }
            if (IsAnyCompressedTextureFormat(padded.format))
            {
                // Small mips stop at one pixel: a 300x200 target at mip 8 would be 1x0 by shifting
                // alone and becomes 1x1.
                const int targetWidth = std::max(padded.width >> mip, 1);
                const int targetHeight = std::max(padded.height >> mip, 1);
                int sourceMip = SourceMipLevelForBlit(source.width, source.height, targetWidth, targetHeight);
                // Keeps the chosen level within those stored in the source, so the read offset
                // below stays inside its data even when the target asks for more mips.
                sourceMip = std::max(0, std::min(sourceMip, source.GetStoredMipCount() - 1));
                // Images lie one after another, imageSize bytes apart, with each image's mips
                // packed inside it. The index is widened to 64 bits before the multiplication.
                const uint8_t* from = source.data + uint64_t(image) * source.imageSize +
                    CalculateMipMapOffset(source.width, source.height, source.format, sourceMip);
                uint8_t* to = padded.data + uint64_t(image) * padded.imageSize + CalculateMipMapOffset(padded.width, padded.height, padded.format, mip);
                BlitCopyCompressedImage(padded.format, from, std::max(source.width >> sourceMip, 1), std::max(source.height >> sourceMip, 1),
                    to, targetWidth, targetHeight, true);
            }
            else
            {
                ImageReference target = padded.GetImageReference(image, mip);
                TextureOp<TextureData>::ExtractImage(source, &target, ImageReference::kBlitCopy, true, image);
            }
        }
}
