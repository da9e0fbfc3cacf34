#pragma once
// Streaming upload of texture pixels that a built game keeps in a resource
// file. The loading thread fills an upload instruction per texture and queues
// it (CreateInstruction, UploadStreamingTexture); the thread that owns the
// graphics device runs one time slice per frame (AsyncResourceUpload, reached
// through the device from TimeSlicedUpdate): it collects finished file reads,
// makes the scaled and padded copies a restricted device needs, uploads a few
// textures within the time budget and issues further reads into one shared
// ring buffer. The ring exists only while textures are in flight: an idle
// slice frees it, and a slice with reads waiting but none outstanding grows
// it to the largest reservation that did not fit.
//
// Completion is an AsyncFence: (instruction, generation when queued). Every
// finish (uploaded, failed or refused) increments the instruction's
// generation, so a fence never reads pending once its instruction has moved
// on, even after the record was recycled for another texture.
//
// Threads: CreateInstruction and UploadStreamingTexture may be called from
// the loading thread; HasCompleted from any thread; everything else runs on
// the device-owning thread. Outside data is checked before any byte is
// reserved: an instruction whose sizes do not describe its data, or whose
// reservation exceeds kMaxReservationBytes, is refused (one error, fence
// completed, nothing uploaded).
#include <atomic>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/File/AsyncReadCommand.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Threads/AtomicNode.h"
#include "Runtime/Threads/ConcurrentFreeList.h"
#include "Runtime/Threads/MutexLockedQueue.h"

class GfxDevice;
class Object;
class Texture2D;
class WrappingRingbuffer;

// One streamed texture in flight; recycled, never freed before shutdown.
// Derives from AtomicNode so that its free list can hold it directly.
struct FileTextureUploadInstruction : AtomicNode
{
    TextureID textureID;
    TextureID unscaledTextureID;
    uint32_t dataSize = 0;      // bytes per image (a cube map: all six faces)
    uint32_t faceDataSize = 0;  // bytes per cube face; 0 for 2D
    int32_t imageCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dataWidth = 0;
    int32_t dataHeight = 0;
    uint32_t uploadFlags = 0;
    float mipBias = 0.0f;
    int32_t format = 0;
    uint32_t mipCount : 8;
    uint32_t aniso : 6;
    uint32_t dimension : 4;
    uint32_t usageMode : 4;
    uint32_t filterMode : 3;
    uint32_t wrapMode : 2;
    uint32_t colorSpace : 2;
    uint32_t needsScaledPadded : 1;
    uint32_t uploadUnscaled : 1;
    uint32_t hasMipMaps : 1;
    uint8_t* readBuffer = nullptr;
    TextureData padded;
    TextureData scaled;
    Texture2D* texture = nullptr;
    uint32_t fileOffset = 0;
    // Released on increment, acquired by HasCompleted on another thread.
    std::atomic<uint32_t> generation{1};
    uint32_t reservedSize = 0;
    JobFence fence;
    core::string path;
    core::string name;
    bool jobScheduled = false;
    // The read failed: the instruction passes through the upload queue only
    // to give its reservation back in order.
    bool readFailed = false;

    FileTextureUploadInstruction()
        : mipCount(1), aniso(1), dimension(kTexDim2D), usageMode(0), filterMode(0), wrapMode(0), colorSpace(0), needsScaledPadded(0),
          uploadUnscaled(0), hasMipMaps(0)
    {
    }
};

// (instruction, generation when queued); a generation of 0 is no upload at all.
struct AsyncFence
{
    FileTextureUploadInstruction* instruction = nullptr;
    uint32_t generation = 0;

    bool IsNull() const { return generation == 0; }
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(AsyncFence) == 8, "the fence is two 32-bit words on the target");
#endif

// Whether a wait for a read may poll or must sleep at once. Polling pays
// only while a yield comes straight back: one that returns late ran another
// task's time slice, and every further look would cost one more, far longer
// than being woken. After such a yield the next waits sleep without polling,
// twice as many after each further late yield (a core that stays shared is
// probed less and less), and back to the fewest once a poll runs clean.
class ReadWaitBackoff
{
public:
    enum { kFewestWaitsAsleep = 8, kMostWaitsAsleep = 256 };

    // True when this wait may poll; a wait that may not is counted off.
    bool BeginWait()
    {
        if (m_WaitsAsleepLeft == 0)
            return true;
        m_WaitsAsleepLeft--;
        return false;
    }
    void LateYield()
    {
        m_WaitsAsleepLeft = m_NextWaitsAsleep;
        m_NextWaitsAsleep = m_NextWaitsAsleep * 2 > kMostWaitsAsleep ? int(kMostWaitsAsleep) : m_NextWaitsAsleep * 2;
    }
    void CleanPoll() { m_NextWaitsAsleep = kFewestWaitsAsleep; }
    int GetWaitsAsleepLeft() const { return m_WaitsAsleepLeft; }

private:
    int m_WaitsAsleepLeft = 0;
    int m_NextWaitsAsleep = kFewestWaitsAsleep;
};

class AsyncUploadManager
{
public:
    enum { kReadCommandCount = 32, kFreeListSize = 32 };
    // The largest ring the quality settings can ask for: no single texture
    // may reserve more, whatever its stored sizes claim.
    enum : uint32_t { kMaxReservationBytes = 512u * 1024u * 1024u };
    // The clock of the time budget and of the read poll, in nanoseconds;
    // settable for tests.
    typedef uint64_t (*ClockFunction)();

    AsyncUploadManager();
    // Waits for every read still in progress before freeing the ring and the commands.
    ~AsyncUploadManager();
    AsyncUploadManager(const AsyncUploadManager&) = delete;
    AsyncUploadManager& operator=(const AsyncUploadManager&) = delete;

    static void StaticInitialize(void*);
    static void StaticDestroy(void*);

    // Loading thread.
    FileTextureUploadInstruction* CreateInstruction();
    AsyncFence UploadStreamingTexture(FileTextureUploadInstruction* instruction);

    // Any thread; the fence must carry an instruction.
    static bool HasCompleted(const AsyncFence& fence);
    // A Texture2D's stored fence; (null, 0) for any other object.
    static AsyncFence GetAsyncFence(const Object* object);

    // Main thread, once per frame and per preload step: one slice on the device's thread.
    void TimeSlicedUpdate();

    // Device-owning thread. With textureID set, the slice also ends right
    // after that texture has been uploaded.
    void AsyncResourceUpload(GfxDevice* device, int timeSliceMs, int bufferSizeMB, TextureID textureID);
    // Waits while the read at the completion cursor is in progress (when
    // anything was requested): it polls the read for up to the poll window,
    // then sleeps until the read thread wakes it. A yield during the poll
    // that comes back later than kContendedYieldNanoseconds (the core is
    // shared with other work) ends the poll, and the next waits sleep
    // without polling (ReadWaitBackoff).
    void WaitForActiveAsyncRead();
    // The poll window: long enough for a read of a few megabytes from cached
    // file data; 0 always sleeps. Settable for tests.
    enum : uint64_t { kDefaultReadPollNanoseconds = 1000000 };
    // Far above a yield to an idle core, below another task's time slice.
    enum : uint64_t { kContendedYieldNanoseconds = 1000000 };
    void SetReadPollNanoseconds(uint64_t nanoseconds) { m_ReadPollNanoseconds = nanoseconds; }
    const ReadWaitBackoff& GetReadWaitBackoff() const { return m_ReadWaitBackoff; }
    // Frees the free lists' instructions and nodes.
    void CleanUpMemoryPool();

    void SetClock(ClockFunction clock) { m_Clock = clock; }
    ClockFunction GetClock() const { return m_Clock; }

    // Counters and the ring, for statistics and tests.
    int GetIssuedCount() const { return m_IssuedCount; }
    int GetCompletedCount() const { return m_CompletedCount; }
    int GetRequestCount() const { return m_RequestCount.load(std::memory_order_acquire); }
    int GetRingCapacity() const { return m_RingCapacity; }
    int GetRequiredCapacity() const { return m_RequiredCapacity; }
    int GetPeakCapacity() const { return m_PeakCapacity; }
    const WrappingRingbuffer* GetRing() const { return m_Ring; }
    bool HasPendingRead() const { return m_PendingRead != nullptr; }
    int CountReadsInProgress() const;

    // The bytes a reservation of the instruction takes (Data layout: the read
    // bytes, one pixel, then when needsScaledPadded the scaled images and a
    // pixel and the padded images and a pixel; rounded up to 4), in 64 bits.
    static uint64_t CalculateReservationSize(const FileTextureUploadInstruction& instruction);

private:
    void HandleAsyncReadCommands();
    void ScheduleAsyncReads();
    bool ScheduleAsyncRead(AtomicNode* node, AsyncReadCommand* command);
    void ManageTextureUploadRingBufferMemory(int bufferSizeMB);
    // False (with one error) for sizes that do not describe the data.
    bool ValidateInstruction(const FileTextureUploadInstruction& instruction, uint64_t reservation) const;
    // An instruction that ends without upload: counts, completes and recycles it.
    void FinishInstruction(FileTextureUploadInstruction* instruction);
    void UploadInstruction(GfxDevice& device, FileTextureUploadInstruction& instruction);
    void FreeRing();

    int m_IssuedCount;
    int m_CompletedCount;
    std::atomic<int> m_RequestCount;
    int m_RingCapacity;
    int m_RequiredCapacity;
    int m_CompleteCursor;
    int m_IssueCursor;
    int m_PeakCapacity;
    ConcurrentFreeList<AtomicNode> m_ReadNodes;
    ConcurrentFreeList<AtomicNode> m_UploadNodes;
    ConcurrentFreeList<FileTextureUploadInstruction> m_Instructions;
    MutexLockedQueue m_ReadQueue;
    MutexLockedQueue m_UploadQueue;
    AtomicNode* m_PendingRead;
    AsyncReadCommand m_Commands[kReadCommandCount];
    WrappingRingbuffer* m_Ring;
    ClockFunction m_Clock;
    // Instructions in uploadQueue (device thread only).
    int m_UploadsQueued;
    uint64_t m_ReadPollNanoseconds;
    ReadWaitBackoff m_ReadWaitBackoff;
};

// The engine's manager, from start-up (order 0) to shutdown.
AsyncUploadManager& GetAsyncUploadManager();
AsyncUploadManager* GetAsyncUploadManagerPtr();

// The current quality level's slice (ms) and ring size (MB); the default
// level's without quality settings.
void GetAsyncUploadQualitySettings(int& timeSliceMs, int& bufferSizeMB);

// The job that writes the scaled and padded copies into the reservation.
void DoScaledPaddedJob(void* instruction);
