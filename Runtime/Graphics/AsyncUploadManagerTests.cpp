// The streaming upload: instructions read from a real resource file by the
// real read thread into the ring and uploaded to the recording null device.
// Each test drives its own manager slice by slice under a clock that moves
// only when a test device uploads, and waits on reads with the manager's own
// wait, never on time. Covered: a texture larger than the ring and the ring's
// growth, order while full, read failures, the time budget, the idle frame,
// fences of recycled records, refused sizes, the scaled and padded copies,
// and, through the engine's manager, the devices' forwarding, the forced
// upload of one texture and a streamed Texture2D end to end.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxThreadedTestSupport.h"
#include "Runtime/Graphics/AsyncUploadTestSupport.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Utilities/WrappingRingbuffer.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Each 2D upload takes this long on the manual clock.
    const uint64_t kUploadNanoseconds = 3000000;

    // Stands in for a device whose uploads cost time. The manager measures its budget with the
    // same manual clock, so the tests can say exactly which upload overruns a slice.
    class TimedNullDevice : public GfxDeviceNull
    {
    public:
        void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
            TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace) override
        {
            GfxDeviceNull::UploadTexture2D(texture, dimension, srcData, srcSize, width, height, format, mipCount, uploadFlags, usageMode,
                colorSpace);
            // The clock moves after the upload is recorded, so a budget check made before an
            // upload sees the cost of the earlier ones and not its own.
            ManualUploadClock::Nanoseconds() += kUploadNanoseconds;
        }
    };

    // Drives a manager of its own, apart from the engine's. A test queues textures, runs slices
    // against m_Timed, waits for reads between slices and then compares what the device recorded.
    class AsyncUploadManagerTest : public TextureDeviceTest
    {
    protected:
        void SetUp() override
        {
            TextureDeviceTest::SetUp();
            // The clock is static and outlives each test, so it starts again from zero here.
            ManualUploadClock::Nanoseconds() = 0;
            m_Manager.SetClock(&ManualUploadClock::Read);
            // Without this the recorded uploads would have no bytes to compare with the file's.
            m_Timed.SetKeepTextureBytes(true);
        }

        // Slices (with waits for the read at the cursor) until the fence
        // completes; false only when it never does.
        bool RunUntilCompleted(const AsyncFence& fence, int bufferSizeMB = 4)
        {
            // The bound turns a fence that does not complete into a failed assertion instead of a
            // hung test run.
            for (int i = 0; i < 100000 && !AsyncUploadManager::HasCompleted(fence); i++)
            {
                // The slice comes before the wait because it is the slice that issues the read
                // being waited for. At 3 ms per upload, a 1000 ms budget is no limit for the few
                // textures queued here.
                m_Manager.AsyncResourceUpload(&m_Timed, 1000, bufferSizeMB, TextureID());
                m_Manager.WaitForActiveAsyncRead();
            }
            // Asked again because the loop also ends when its bound is reached.
            return AsyncUploadManager::HasCompleted(fence);
        }
        // Finishes the issued reads without uploading anything, so that how much the next slice
        // uploads depends on its budget and not on the speed of the disk.
        void WaitForReads()
        {
            while (m_Manager.CountReadsInProgress() != 0)
                m_Manager.WaitForActiveAsyncRead();
        }
        // One RGBA32 texture of side x side written to the resource file, queued.
        AsyncFence Queue(int side, uint32_t id, std::vector<uint8_t>* bytes = nullptr)
        {
            // The id also goes into the pattern, and the widening to size_t comes first so that
            // the product is not computed in int.
            std::vector<uint8_t> pixels = PatternBytes(size_t(side) * side * 4, id);
            const uint32_t offset = m_Folder.Append(pixels);
            if (bytes != nullptr)
                *bytes = pixels;
            return m_Manager.UploadStreamingTexture(
                MakePlainInstruction(m_Manager, m_Folder.AbsolutePath(), offset, side, side, kTexFormatRGBA32, TextureID(id)));
        }
        // The ids in the order in which the device received the uploads, which is what the tests
        // about queue order compare.
        std::vector<uint32_t> UploadedIDs() const
        {
            std::vector<uint32_t> ids;
            for (const GfxDeviceNull::TextureUpload& upload : m_Timed.GetTextureUploads())
                ids.push_back(upload.id);
            return ids;
        }

        // Members are destroyed in reverse order, so m_Manager goes first, while the device, the
        // folder and the read manager it worked with still exist. Keep it declared last.
        ScopedAsyncReadManager m_Reads;
        StreamedResourceFolder m_Folder;
        TimedNullDevice m_Timed;
        AsyncUploadManager m_Manager;
    };
}

// The size is chosen to miss by the smallest step: 512 x 512 x 4 + 4 = 1048580 bytes, four more
// than the 1048576 of a 1 MB ring. The first slice notes the need and the second one grows the
// ring.
TEST_F(AsyncUploadManagerTest, ATextureLargerThanTheRingWaitsThenTheRingGrowsToThePowerOfTwoOfItsReservation)
{
    std::vector<uint8_t> pixels;
    const AsyncFence fence = Queue(512, 101, &pixels);
    EXPECT_EQ(512u * 512u * 4u + 4u, AsyncUploadManager::CalculateReservationSize(*fence.instruction));

    // This slice makes the ring at the requested 1 MB, finds that the reservation does not fit,
    // and leaves the texture pending with its size kept as the required capacity. Nothing is
    // issued yet.
    m_Manager.AsyncResourceUpload(&m_Timed, 2, 1, TextureID());
    ASSERT_NE(nullptr, m_Manager.GetRing());
    EXPECT_EQ(1u << 20, m_Manager.GetRing()->GetSize());
    EXPECT_TRUE(m_Manager.HasPendingRead());
    EXPECT_EQ(0, m_Manager.GetIssuedCount());
    EXPECT_EQ(int(512 * 512 * 4 + 4), m_Manager.GetRequiredCapacity());

    // The same 1 MB is asked for again, yet the noted requirement wins: 1048580 rounds up to
    // 2097152. The read can then be issued.
    m_Manager.AsyncResourceUpload(&m_Timed, 2, 1, TextureID());
    ASSERT_NE(nullptr, m_Manager.GetRing());
    EXPECT_EQ(2u << 20, m_Manager.GetRing()->GetSize()) << "the smallest power of two not below the reservation";
    EXPECT_FALSE(m_Manager.HasPendingRead());
    EXPECT_EQ(1, m_Manager.GetIssuedCount());

    // Later slices go on passing 1 MB, which must not shrink the ring under the read that is using
    // it.
    ASSERT_TRUE(RunUntilCompleted(fence, 1));
    ASSERT_EQ(1u, m_Timed.GetTextureUploads().size());
    EXPECT_EQ(101u, m_Timed.GetTextureUploads()[0].id);
    EXPECT_TRUE(m_Timed.GetTextureUploads()[0].bytes == pixels) << "the file's bytes reach the device unchanged";
}

// The small texture needs 16 x 16 x 4 + 4 = 1028 bytes and would fit into the empty 1 MB ring at
// once. It is held back purely because the larger one is ahead of it.
TEST_F(AsyncUploadManagerTest, TexturesQueuedWhileTheRingIsFullKeepTheirOrder)
{
    const AsyncFence big = Queue(512, 201);
    const AsyncFence small = Queue(16, 202);
    m_Manager.AsyncResourceUpload(&m_Timed, 2, 1, TextureID());
    EXPECT_TRUE(m_Manager.HasPendingRead());
    EXPECT_EQ(0, m_Manager.GetIssuedCount()) << "the small texture does not pass the waiting one";
    ASSERT_TRUE(RunUntilCompleted(big, 1));
    ASSERT_TRUE(RunUntilCompleted(small, 1));
    EXPECT_EQ((std::vector<uint32_t>{ 201, 202 }), UploadedIDs());
}

TEST_F(AsyncUploadManagerTest, AWaitEndsOnlyOnceTheReadAtTheCursorHasEndedWhetherItPollsOrSleeps)
{
    struct Case
    {
        const char* what;
        // How long a wait polls before it goes to sleep. The three values cover no polling, the
        // default, and a window so long that it does not run out before the read ends.
        uint64_t pollNanoseconds;
    };
    const Case cases[] = {
        { "sleeping at once", 0 },
        { "polling for the default window", AsyncUploadManager::kDefaultReadPollNanoseconds },
        { "polling until the read ends", ~uint64_t(0) },
    };
    uint32_t id = 1101;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Manager.SetReadPollNanoseconds(c.pollNanoseconds);
        std::vector<uint8_t> pixels;
        const AsyncFence fence = Queue(512, id, &pixels);
        // Issues the read. The wait below needs an issued read at the cursor to wait for.
        m_Manager.AsyncResourceUpload(&m_Timed, 1000, 4, TextureID());
        ASSERT_EQ(1, m_Manager.GetIssuedCount());
        m_Manager.WaitForActiveAsyncRead();
        EXPECT_EQ(0, m_Manager.CountReadsInProgress());
        m_Manager.AsyncResourceUpload(&m_Timed, 1000, 4, TextureID());
        // One slice has to be enough here. A second try, as in RunUntilCompleted, would hide a
        // wait that came back too early.
        ASSERT_TRUE(AsyncUploadManager::HasCompleted(fence)) << "the slice after the wait uploads without waiting";
        ASSERT_FALSE(m_Timed.GetTextureUploads().empty());
        EXPECT_EQ(id, m_Timed.GetTextureUploads().back().id);
        EXPECT_TRUE(m_Timed.GetTextureUploads().back().bytes == pixels);
        // Nothing is queued any more, so this slice leaves the manager idle with its counters
        // reset. The next case relies on that when it expects an issued count of exactly 1.
        m_Manager.AsyncResourceUpload(&m_Timed, 1000, 4, TextureID());
        id++;
    }
}

namespace
{
    // A clock on which every yield of a poll takes longer than another
    // task's time slice would; counted, so a test can tell that a wait polls.
    std::atomic<uint64_t> s_SliceThiefNanoseconds{0};
    // Atomic because the helper thread of the test below reads it while the waiting thread is
    // counting it up.
    std::atomic<int> s_SliceThiefReads{0};
    uint64_t SliceThiefClock()
    {
        // fetch_add returns the value before the addition, so the step is added once more to
        // return the new time. Two calls in a row therefore differ by twice
        // kContendedYieldNanoseconds, enough for the yield between them to count as late.
        s_SliceThiefReads++;
        return s_SliceThiefNanoseconds.fetch_add(2 * AsyncUploadManager::kContendedYieldNanoseconds) +
            2 * AsyncUploadManager::kContendedYieldNanoseconds;
    }
}

TEST_F(AsyncUploadManagerTest, AYieldThatComesBackLateEndsThePollAndTheWaitStillLastsUntilTheReadHasEnded)
{
    // A named pipe holds the read thread at this read until the helper
    // opens its other end, which it does only once the wait has polled.
    const core::string pipe = AppendPathName(m_Folder.Root(), "held.resS");
    // Opening a pipe for reading blocks until someone opens it for writing, so the read stays in
    // progress for as long as the test needs.
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    // The manual clock stands still during a wait and could not show a late yield.
    m_Manager.SetClock(&SliceThiefClock);
    const AsyncFence fence = m_Manager.UploadStreamingTexture(
        MakePlainInstruction(m_Manager, pipe, 0, 8, 8, kTexFormatRGBA32, TextureID(1201), "held"));
    m_Manager.AsyncResourceUpload(&m_Timed, 1000, 4, TextureID());
    ASSERT_EQ(1, m_Manager.GetIssuedCount());
    ASSERT_EQ(1, m_Manager.CountReadsInProgress());

    // Taken after the slice, which may have read the clock itself, so that the difference counts
    // the wait's own reads.
    const int readsBefore = s_SliceThiefReads.load();
    std::thread release([&] {
        // Two clock reads mean that the wait has polled: one before its yield and one after it.
        // Releasing the pipe earlier could let the read end before any yield was judged.
        WaitUntil([&] { return s_SliceThiefReads.load() >= readsBefore + 2; });
        // Opening the writing end lets the blocked open of the read thread return. Closing it at
        // once, with nothing written, leaves the read without data.
        const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    });
    m_Manager.WaitForActiveAsyncRead();
    // The helper uses the pipe's path and readsBefore by reference, so it has to end before they
    // go out of scope. A std::thread destroyed without a join would also end the program.
    release.join();
    EXPECT_EQ(0, m_Manager.CountReadsInProgress());
    EXPECT_EQ(readsBefore + 2, s_SliceThiefReads.load()) << "one late yield ends the poll";
    // The late yield is remembered beyond this wait: the next kFewestWaitsAsleep waits are to
    // sleep without polling.
    EXPECT_EQ(int(ReadWaitBackoff::kFewestWaitsAsleep), m_Manager.GetReadWaitBackoff().GetWaitsAsleepLeft());

    // A pipe has no positions: the read fails, and its fence still completes.
    m_Manager.AsyncResourceUpload(&m_Timed, 1000, 4, TextureID());
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(fence));
    AsyncReadForceCloseFile(pipe);
    m_Manager.SetClock(&ManualUploadClock::Read);
}

// Plays strings of events against the backoff alone, with no manager or threads. Each late yield
// in a row doubles the number of waits that sleep, up to kMostWaitsAsleep, and a clean poll sets
// the series back to its start.
TEST(ReadWaitBackoff, AfterALateYieldWaitsSleepForLongerEachTimeUntilAPollRunsClean)
{
    // Events: 'L' a wait polls and a yield comes back late, 'C' a wait polls
    // and runs clean; each is preceded by as many sleeping waits as the
    // backoff asks for, which are counted.
    struct Case
    {
        const char* events;
        // Needs one entry for each character of events, as both are read with the same index.
        std::vector<int> sleepingWaitsBefore;   // before each event
        int waitsAsleepAfter;
    };
    const int f = ReadWaitBackoff::kFewestWaitsAsleep;
    // In "LLCL" the two late yields ask for f and then 2 * f sleeping waits. The clean poll after
    // those clears the count, so the last late yield follows 0 sleeping waits and asks for f
    // again, not 4 * f.
    const Case cases[] = {
        { "CCC", { 0, 0, 0 }, 0 },
        { "L", { 0 }, f },
        { "LL", { 0, f }, 2 * f },
        { "LLL", { 0, f, 2 * f }, 4 * f },
        { "LLCL", { 0, f, 2 * f, 0 }, f },
        { "LLLLLLLLL", { 0, f, 2 * f, 4 * f, 8 * f, 16 * f, 32 * f, int(ReadWaitBackoff::kMostWaitsAsleep), int(ReadWaitBackoff::kMostWaitsAsleep) },
            int(ReadWaitBackoff::kMostWaitsAsleep) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.events);
        ReadWaitBackoff backoff;
        for (size_t i = 0; c.events[i] != 0; i++)
        {
            int sleeping = 0;
            // A false result means that this wait sleeps, and it uses up one of the waits asked
            // for. The call that returns true is the polling wait to which the event belongs.
            while (!backoff.BeginWait())
                sleeping++;
            EXPECT_EQ(c.sleepingWaitsBefore[i], sleeping) << "event " << i;
            if (c.events[i] == 'L')
                backoff.LateYield();
            else
                backoff.CleanPoll();
        }
        // What the last event asked for, still whole because no wait has begun since.
        EXPECT_EQ(c.waitsAsleepAfter, backoff.GetWaitsAsleepLeft());
    }
}

TEST_F(AsyncUploadManagerTest, AFailedReadIsReportedAndItsFenceCompletesWithoutUpload)
{
    struct Case
    {
        const char* what;
        bool missingFile;
    } cases[] = { { "a missing file", true }, { "a range past the end of the file", false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both cases use the same device, and each expects exactly one upload.
        m_Timed.ClearCalls();
        const core::string path = c.missingFile ? AppendPathName(m_Folder.Root(), "missing.resS") : m_Folder.AbsolutePath();
        // The record asks for 64 x 64 x 4 = 16384 bytes from this offset, where the file holds
        // just these 100 and the 256 of the good texture appended next. The file opens, but the
        // range runs past its end.
        const uint32_t offset = c.missingFile ? 0 : m_Folder.Append(PatternBytes(100, 1));
        // A good texture queued before the failing one keeps its bytes: the
        // failed reservation is given back only after it.
        std::vector<uint8_t> pixels;
        const AsyncFence good = Queue(8, 301, &pixels);
        const AsyncFence lost = m_Manager.UploadStreamingTexture(
            MakePlainInstruction(m_Manager, path, offset, 64, 64, kTexFormatRGBA32, TextureID(302), "lost"));
        LogCapture log;
        // The failed texture was queued last, so waiting for it takes the good one along. The wait
        // for the good fence then has nothing left to do.
        ASSERT_TRUE(RunUntilCompleted(lost));
        ASSERT_TRUE(RunUntilCompleted(good));
        // Exactly one report: a failed read must not be reported again by later slices.
        EXPECT_EQ(1u, CountText(log.Text(), "async texture load: failed to load lost from " + std::string(path.c_str()) + "\n"))
            << log.Text();
        EXPECT_EQ((std::vector<uint32_t>{ 301 }), UploadedIDs());
        ASSERT_EQ(1u, m_Timed.GetTextureUploads().size());
        EXPECT_TRUE(m_Timed.GetTextureUploads()[0].bytes == pixels);
        // An idle slice must find the failed reservation given back as well. If it were still
        // held, the ring could not be freed.
        m_Manager.AsyncResourceUpload(&m_Timed, 2, 4, TextureID());
        EXPECT_EQ(nullptr, m_Manager.GetRing());
    }
}

TEST_F(AsyncUploadManagerTest, TheSliceStopsRightAfterTheUploadThatOverranItsBudget)
{
    const AsyncFence first = Queue(8, 401);
    const AsyncFence second = Queue(8, 402);
    const AsyncFence third = Queue(8, 403);
    // No time for uploads: the reads are only issued.
    m_Manager.AsyncResourceUpload(&m_Timed, 0, 4, TextureID());
    EXPECT_EQ(3, m_Manager.GetIssuedCount());
    // All three textures must be ready before the timed slices, or a slow read could end a slice
    // instead of the budget.
    WaitForReads();

    // Each upload takes 3 ms of a 2 ms budget checked before each upload.
    m_Manager.AsyncResourceUpload(&m_Timed, 2, 4, TextureID());
    // The check before the first upload sees 0 ms of 2 spent and lets it through. The next one
    // sees 3 ms and stops, so a slice may overrun by one upload but still makes progress.
    EXPECT_EQ((std::vector<uint32_t>{ 401 }), UploadedIDs());
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(first));
    EXPECT_FALSE(AsyncUploadManager::HasCompleted(second));
    m_Manager.AsyncResourceUpload(&m_Timed, 7, 4, TextureID());
    EXPECT_EQ((std::vector<uint32_t>{ 401, 402, 403 }), UploadedIDs()) << "3 ms and 6 ms are below 7 ms: two more";
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(third));
}

TEST_F(AsyncUploadManagerTest, AnIdleSliceFreesTheRingAndResetsTheCounters)
{
    const AsyncFence fence = Queue(8, 501);
    ASSERT_TRUE(RunUntilCompleted(fence));
    // The slice that finished the upload found nothing left to read.
    EXPECT_EQ(nullptr, m_Manager.GetRing());
    EXPECT_EQ(0, m_Manager.GetRingCapacity());
    EXPECT_EQ(0, m_Manager.GetIssuedCount());
    EXPECT_EQ(0, m_Manager.GetCompletedCount());
    EXPECT_EQ(0, m_Manager.GetRequestCount());
    // The peak is a record of the largest ring so far and outlives both the ring and the reset of
    // the counters: 4 MB, the size RunUntilCompleted asks for by default.
    EXPECT_EQ(4 << 20, m_Manager.GetPeakCapacity());
}

// Both fences point to the same record, so the pointer alone cannot tell them apart. The old one
// must go on reading completed while the record is in use again, or its holder would wait for a
// stranger's upload.
TEST_F(AsyncUploadManagerTest, AFenceTakenBeforeItsRecordWasRecycledReadsCompleted)
{
    const AsyncFence old = Queue(8, 601);
    ASSERT_TRUE(RunUntilCompleted(old));
    const AsyncFence next = Queue(8, 602);
    // A precondition of the test: with two different records the checks below would say nothing
    // about recycling.
    ASSERT_EQ(old.instruction, next.instruction) << "the record came back from the free list";
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(old));
    EXPECT_FALSE(AsyncUploadManager::HasCompleted(next));
    ASSERT_TRUE(RunUntilCompleted(next));
}

TEST_F(AsyncUploadManagerTest, SizesThatDoNotDescribeTheirDataAreRefusedBeforeAnythingIsReserved)
{
    struct Case
    {
        const char* what;
        // Changes a record that is valid until then, so that each case is refused for its own
        // fault.
        void (*spoil)(FileTextureUploadInstruction&);
    } cases[] = {
        { "a reservation above the largest buffer", [](FileTextureUploadInstruction& i) {
             i.width = i.height = 16384;
             // This is 2^30 bytes, which still fits into 32 bits. The refusal has to come from the
             // limit on the buffer, not from an overflow.
             i.dataSize = 16384u * 16384u * 4u;
         } },
        { "bytes per image times images beyond 32 bits", [](FileTextureUploadInstruction& i) {
             // Times 4 images this is 2^33, which is 0 when cut to 32 bits. A product computed in
             // 32 bits would pass for a tiny reservation.
             i.dataSize = 0x80000000u;
             i.imageCount = 4;
         } },
        { "more mips than the data holds", [](FileTextureUploadInstruction& i) { i.mipCount = 7; } },
        { "more mips than the chain", [](FileTextureUploadInstruction& i) { i.mipCount = 9; } },
        { "no data", [](FileTextureUploadInstruction& i) { i.dataSize = 0; } },
        { "a side of 0", [](FileTextureUploadInstruction& i) { i.width = 0; } },
        { "an invalid format", [](FileTextureUploadInstruction& i) { i.format = 25; } },
        { "a padded copy smaller than its mips", [](FileTextureUploadInstruction& i) {
             i.needsScaledPadded = 1;
             TextureOp<TextureData>::SetSize(&i.scaled, kTexFormatRGBA32, false, 64, 64);
             TextureOp<TextureData>::SetSize(&i.padded, kTexFormatRGBA32, false, 64, 64);
             i.scaled.format = i.padded.format = kTexFormatRGBA32;
             i.scaled.imageCount = i.padded.imageCount = 1;
             i.scaled.mipCount = i.padded.mipCount = 1;
             // Set after SetSize so that 16 is the value that stands, where a 64 x 64 RGBA32 image
             // needs 16384. Copying into it would write far beyond its share.
             i.padded.imageSize = 16;
         } },
    };
    // The data for a plain 64 x 64 texture is really there, so no case can fail for lack of a
    // file. Its 16384 bytes hold the first level, while the full chain of 7 levels would need
    // 21844.
    const uint32_t offset = m_Folder.Append(PatternBytes(64 * 64 * 4, 7));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileTextureUploadInstruction* instruction =
            MakePlainInstruction(m_Manager, m_Folder.AbsolutePath(), offset, 64, 64, kTexFormatRGBA32, TextureID(701), "hostile");
        // Has to happen before the record is queued, since the manager owns its progress from then
        // on.
        c.spoil(*instruction);
        const AsyncFence fence = m_Manager.UploadStreamingTexture(instruction);
        // Capturing starts after the record is queued and still finds the message, so the refusal
        // comes from a slice and not from UploadStreamingTexture.
        LogCapture log;
        // A refused record still completes its fence, otherwise whoever waits for the texture
        // would hang.
        ASSERT_TRUE(RunUntilCompleted(fence));
        EXPECT_EQ(1u, CountText(log.Text(), "async texture load: refused hostile from ")) << log.Text();
        EXPECT_TRUE(m_Timed.GetTextureUploads().empty());
        EXPECT_LE(m_Manager.GetPeakCapacity(), 4 << 20) << "no ring was grown for it";
        m_Manager.AsyncResourceUpload(&m_Timed, 2, 4, TextureID());
        EXPECT_EQ(nullptr, m_Manager.GetRing());
    }
}

TEST_F(AsyncUploadManagerTest, AnUnknownDimensionFailsItsUploadAndStillCompletes)
{
    const uint32_t offset = m_Folder.Append(PatternBytes(64, 3));
    FileTextureUploadInstruction* instruction =
        MakePlainInstruction(m_Manager, m_Folder.AbsolutePath(), offset, 4, 4, kTexFormatRGBA32, TextureID(801));
    // The 64 bytes match a 4 x 4 RGBA32 texture, so the read goes well and the record is not
    // refused. The fault shows up later, when the upload is chosen by dimension.
    instruction->dimension = 3;
    const AsyncFence fence = m_Manager.UploadStreamingTexture(instruction);
    LogCapture log;
    ASSERT_TRUE(RunUntilCompleted(fence));
    EXPECT_EQ(1u, CountText(log.Text(), "AsyncResourceUpload failed.")) << log.Text();
    EXPECT_TRUE(m_Timed.GetTextureUploads().empty());
}

TEST_F(AsyncUploadManagerTest, ScaledAndPaddedCopiesAreMadeInTheReservationAndUploadedToBothTextures)
{
    // 6 x 5 on a device without non-power-of-two support: scaled to 8 x 8 in
    // the main texture, padded (last column and row repeated) in the second.
    m_Caps.SetNPOT(kNPOTNone);
    std::vector<uint8_t> pixels = PatternBytes(6 * 5 * 4, 9);
    const uint32_t offset = m_Folder.Append(pixels);
    FileTextureUploadInstruction* instruction =
        MakePlainInstruction(m_Manager, m_Folder.AbsolutePath(), offset, 6, 5, kTexFormatRGBA32, TextureID(901));
    instruction->needsScaledPadded = 1;
    instruction->uploadUnscaled = 1;
    instruction->unscaledTextureID = TextureID(902);
    // Both copies are described by the source's 6 x 5. The restriction set on the caps above is
    // what makes them 8 x 8, so it has to be in place before this loop.
    for (TextureData* copy : { &instruction->scaled, &instruction->padded })
    {
        TextureOp<TextureData>::SetSize(copy, kTexFormatRGBA32, false, 6, 5);
        copy->format = kTexFormatRGBA32;
        copy->imageCount = 1;
        copy->mipCount = 1;
    }
    const AsyncFence fence = m_Manager.UploadStreamingTexture(instruction);
    // Three parts with 4 extra bytes each: 124 + 260 + 260 = 644. Rounding up to a multiple of 4
    // leaves it at 644.
    EXPECT_EQ(((6 * 5 * 4 + 4) + (8 * 8 * 4 + 4) + (8 * 8 * 4 + 4) + 3) / 4 * 4, int(AsyncUploadManager::CalculateReservationSize(*instruction)));
    ASSERT_TRUE(RunUntilCompleted(fence));
    ASSERT_EQ((std::vector<uint32_t>{ 901, 902 }), UploadedIDs());
    const GfxDeviceNull::TextureUpload& scaled = m_Timed.GetTextureUploads()[0];
    const GfxDeviceNull::TextureUpload& padded = m_Timed.GetTextureUploads()[1];
    EXPECT_EQ(8, scaled.width);
    EXPECT_EQ(8, padded.height);
    // Stops the test before the loop below indexes into a buffer of another size.
    ASSERT_EQ(size_t(8 * 8 * 4), padded.bytes.size());
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            // Clamps to the last source column and row. For x = 7, y = 6 this gives pixel (5, 4),
            // index 4 * 6 + 5 = 29, the last of the 30 source pixels.
            const int sx = std::min(x, 5), sy = std::min(y, 4);
            EXPECT_EQ(0, memcmp(&padded.bytes[(y * 8 + x) * 4], &pixels[(sy * 6 + sx) * 4], 4)) << x << "," << y;
        }
}

// Through the engine's manager and the devices.
namespace
{
    // Uses the engine's manager, which these tests share, so each one has to leave it empty.
    // Textures are queued by their own loading calls and not by hand-made records.
    class StreamedTextureTest : public TextureDeviceTest
    {
    protected:
        void SetUp() override
        {
            TextureDeviceTest::SetUp();
            ASSERT_NE(nullptr, GetAsyncUploadManagerPtr());
            m_Device.SetKeepTextureBytes(true);
        }
        void TearDown() override
        {
            // Nothing of these tests stays queued in the engine's manager.
            for (int i = 0; i < 100000 && (GetAsyncUploadManager().GetRequestCount() != 0 || GetAsyncUploadManager().GetRing() != nullptr); i++)
            {
                GetAsyncUploadManager().AsyncResourceUpload(&m_Device, 1000, 4, TextureID());
                GetAsyncUploadManager().WaitForActiveAsyncRead();
            }
            EXPECT_EQ(0, GetAsyncUploadManager().GetRequestCount());
            // Comes last because draining the queue still uploads to m_Device, which belongs to
            // the base fixture.
            TextureDeviceTest::TearDown();
        }
        // A texture of the given size whose pixels are written to the
        // resource file, stored with its stream reference and read back
        // into a fresh texture, as a built game's loader gets it.
        Texture2D* LoadStreamed(int width, int height, int format, int flags, std::vector<uint8_t>* pixels, uint32_t streamSizeCut = 0,
            const char* streamPath = nullptr)
        {
            Texture2D* source = MakeFilled(width, height, format, flags);
            source->SetName("streamed");
            const SharedTextureData* data = source->GetTextureData();
            pixels->assign(data->GetData(), data->GetData() + data->GetDataSize());
            StreamingInfo info;
            info.offset = m_Folder.Append(*pixels);
            // The cut shortens the stated size alone. The file itself receives all the pixels.
            info.size = static_cast<uint32_t>(pixels->size()) - streamSizeCut;
            info.path = streamPath != nullptr ? core::string(streamPath) : m_Folder.FileName();
            // The stream reference must be set before the texture is written, as the stored form
            // is what carries it to the loaded one.
            source->SetStreamData(info);
            dynamic_array<uint8_t> stored = WriteTexture<false>(*source);
            Texture2D* loaded = Make();
            ReadTexture<false>(stored, *loaded);
            return loaded;
        }

        ScopedAsyncReadManager m_Reads;
        StreamedResourceFolder m_Folder;
    };
}

TEST_F(StreamedTextureTest, AStreamedTextureIsUploadedFromItsResourceFileWhenItAwakes)
{
    std::vector<uint8_t> pixels;
    Texture2D* t = LoadStreamed(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask, &pixels);
    EXPECT_FALSE(t->GetTextureData()->HasData()) << "no inline pixels";
    t->AwakeFromLoadThreaded();
    const AsyncFence fence = AsyncUploadManager::GetAsyncFence(t);
    ASSERT_FALSE(fence.IsNull());
    // Queueing alone uploads nothing, and no slice has run yet.
    EXPECT_FALSE(AsyncUploadManager::HasCompleted(fence));
    // From here on the recorded calls are those of AwakeFromLoad, which has to force the upload
    // because nothing else has driven the manager.
    m_Device.ClearCalls();
    t->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(fence));
    EXPECT_FALSE(t->HasTextureData());
    EXPECT_EQ(1, CountCalls("SyncAsyncResourceUpload(" + std::to_string(t->GetTextureID().m_ID) + ",4)"));
    ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
    const GfxDeviceNull::TextureUpload& upload = m_Device.GetTextureUploads()[0];
    EXPECT_EQ(t->GetTextureID().m_ID, upload.id);
    // The full chain of a 16 x 16 texture: 16, 8, 4, 2, 1.
    EXPECT_EQ(5, upload.mipCount);
    EXPECT_EQ(unsigned(Texture2D::kUploadCreate), upload.flags);
    EXPECT_TRUE(upload.bytes == pixels);
    EXPECT_EQ(t, Texture::FindTextureByID(t->GetTextureID()));
    EXPECT_EQ(nullptr, AsyncUploadManager::GetAsyncFence(nullptr).instruction);
}

TEST_F(StreamedTextureTest, TimeSlicedUpdateRunsOneSliceOnTheDeviceWithTheQualityLevelsValues)
{
    std::vector<uint8_t> pixels;
    Texture2D* t = LoadStreamed(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, &pixels);
    t->AwakeFromLoadThreaded();
    const AsyncFence fence = t->GetAsyncFence();
    m_Device.ClearCalls();
    GetAsyncUploadManager().TimeSlicedUpdate();
    EXPECT_EQ(1, CountCalls("AsyncResourceUpload(2,4,0)")) << "the default level: 2 ms, 4 MB";
    // A slice has already run, so each round waits for its read first and then runs the next
    // slice.
    for (int i = 0; i < 100000 && !AsyncUploadManager::HasCompleted(fence); i++)
    {
        GetAsyncUploadManager().WaitForActiveAsyncRead();
        GetAsyncUploadManager().TimeSlicedUpdate();
    }
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(fence));
    ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
    t->AwakeFromLoad(kDidLoadFromDisk);
    // The slices have already done the work, so AwakeFromLoad has no reason to force an upload.
    EXPECT_EQ(0, CountCalls("SyncAsyncResourceUpload")) << "a completed fence is not waited for";
}

TEST_F(StreamedTextureTest, AForcedUploadStopsRightAfterItsTextureAndKeepsTheOthersQueued)
{
    std::vector<uint8_t> pixels;
    Texture2D* textures[3];
    for (Texture2D*& t : textures)
    {
        t = LoadStreamed(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, &pixels);
        t->AwakeFromLoadThreaded();
    }
    // Every read done and every texture ready to upload, before the forced one.
    GetAsyncUploadManager().AsyncResourceUpload(&m_Device, 0, 4, TextureID());
    // With every read ended, the forced upload could go on to the third texture without waiting.
    // That it stops is then a decision and not a lack of data.
    while (GetAsyncUploadManager().CountReadsInProgress() != 0)
        GetAsyncUploadManager().WaitForActiveAsyncRead();
    AsyncFence fence = textures[1]->GetAsyncFence();
    // Uploads follow the queue, so the first texture goes up on the way to the second. The third
    // stays queued and is drained by TearDown.
    m_Device.SyncAsyncResourceUpload(textures[1]->GetTextureID(), &fence, 4);
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(textures[0]->GetAsyncFence()));
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(textures[1]->GetAsyncFence()));
    EXPECT_FALSE(AsyncUploadManager::HasCompleted(textures[2]->GetAsyncFence()));
    EXPECT_EQ(2u, m_Device.GetTextureUploads().size());
}

TEST_F(StreamedTextureTest, StreamsThatCannotHoldTheStoredPixelsAreRefusedWithoutAFence)
{
    // Each case has a single fault. The short stream states 255 bytes for 8 x 8 x 4 = 256, and the
    // two bad paths come with the full size.
    struct Case
    {
        const char* what;
        uint32_t cut;
        const char* path;
        const char* message;
    } cases[] = {
        { "a stream one byte short", 1, nullptr, "its stream is shorter than its pixels" },
        { "a stream outside the data folder", 0, "../elsewhere.resS", "its stream lies outside the data folder" },
        { "an absolute stream path", 0, "/etc/passwd", "its stream lies outside the data folder" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels;
        Texture2D* t = LoadStreamed(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, &pixels, c.cut, c.path);
        LogCapture log;
        t->AwakeFromLoadThreaded();
        // With no fence there is nothing to wait for, so AwakeFromLoad below returns without an
        // upload instead of blocking on one.
        EXPECT_TRUE(t->GetAsyncFence().IsNull());
        EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
        EXPECT_EQ(0, GetAsyncUploadManager().GetRequestCount());
        t->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(m_Device.GetTextureUploads().empty());
    }
}

TEST_F(StreamedTextureTest, ARestrictedDeviceGetsTheScaledCopyAndThePaddedOneInTheUnscaledTexture)
{
    // Set before the texture is made and loaded, so that the whole path sees the restricted
    // device.
    m_Caps.SetNPOT(kNPOTNone);
    std::vector<uint8_t> pixels;
    Texture2D* t = LoadStreamed(6, 5, kTexFormatRGBA32, Texture2D::kNoMipmap, &pixels);
    t->AwakeFromLoadThreaded();
    t->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(2u, m_Device.GetTextureUploads().size());
    EXPECT_EQ(t->GetTextureID().m_ID, m_Device.GetTextureUploads()[0].id);
    EXPECT_EQ(8, m_Device.GetTextureUploads()[0].width);
    EXPECT_TRUE(t->IsUnscaledTextureUploaded());
    EXPECT_EQ(t->GetUnscaledTextureID().m_ID, m_Device.GetTextureUploads()[1].id);
    // The second texture id leads back to the same Texture2D as the main one.
    EXPECT_EQ(t, Texture::FindTextureByID(t->GetUnscaledTextureID()));
}

TEST(StreamedTextureThreadedDevice, TheSliceRequestIsOneRecordedCommandWithItsThreeValues)
{
    // The factory must be in place before the client is created, since it supplies the real device
    // behind it.
    SetGLESGfxDeviceFactory(&CreateTestRealDevice);
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
    TestRealDevice* real = LastTestRealDevice();
    client->AsyncResourceUpload(3, 5, TextureID(77));
    // The client just records commands. They have to have run on the real device before its calls
    // are read.
    client->FinishRendering();
    int requests = 0;
    // Compares the first 20 characters, the length of the name with its bracket, so
    // SyncAsyncResourceUpload does not count as a request.
    for (const std::string& call : real->GetCalls())
        requests += call.compare(0, 20, "AsyncResourceUpload(") == 0 ? 1 : 0;
    const bool once = CountText([&] {
        std::string all;
        for (const std::string& call : real->GetCalls())
            all += call + "\n";
        return all;
    }(), "AsyncResourceUpload(3,5,77)\n") == 1;
    // Both results are taken from the real device before this point, and it is not touched once
    // the client is gone.
    KORVI_DELETE(client, kMemGfxDevice);
    SetGLESGfxDeviceFactory(nullptr);
    // The threading mode is global, like the factory, and is put back for the tests that run after
    // this one.
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    EXPECT_EQ(1, requests);
    EXPECT_TRUE(once);
}
