// The video texture base through a small concrete class of the test's own
// (no video class exists in the player): initial state, the image buffer one
// row into its allocation, the YUV conversion tables and both conversions,
// the device calls, the process-wide list with its broadcasts, and the
// tables' first use from two threads at once.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/BaseVideoTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // Counts the Update and Suspend calls instead of decoding anything, so a test can tell which
    // broadcasts reached it.
    class TestVideoTexture : public BaseVideoTexture
    {
    public:
        TestVideoTexture() : BaseVideoTexture(kMemTexture, kCreateObjectDefault) {}
        int GetStorageMemorySize() const override { return 0; }
        void Update() override { updates++; }
        void Suspend() override { suspends++; }
        int updates = 0;
        int suspends = 0;
        int GetWidthField() const { return m_Width; }
    };

    class VideoTextureTest : public TextureDeviceTest
    {
    protected:
        // MainThreadCleanup has to come before delete, because the destructor does not take the
        // texture off the process-wide list. The base fixture is torn down last, as the cleanup
        // may still call the graphics device.
        void TearDown() override
        {
            for (TestVideoTexture* t : m_Videos)
            {
                t->MainThreadCleanup();
                delete t;
            }
            TextureDeviceTest::TearDown();
        }
        // The fixture owns the result; a test that deletes a texture itself must also take it out
        // of m_Videos.
        TestVideoTexture* MakeVideo()
        {
            m_Videos.push_back(new TestVideoTexture());
            return m_Videos.back();
        }
        std::vector<TestVideoTexture*> m_Videos;
    };

    TEST_F(VideoTextureTest, FreshTextureIsSixteenSquareAndNotPlaying)
    {
        TestVideoTexture* t = MakeVideo();
        EXPECT_EQ(16, t->GetDataWidth());
        EXPECT_EQ(16, t->GetDataHeight());
        EXPECT_FLOAT_EQ(0.0625f, t->GetTexelSizeX());
        EXPECT_FALSE(t->IsPlaying());
        EXPECT_EQ(nullptr, t->GetImageBuffer());
        // The size is computed from width and height, 16 * 16 * 4 = 1024, although no buffer
        // exists yet.
        EXPECT_EQ(size_t(16 * 16 * 4), t->GetRuntimeMemorySize());
    }

    TEST_F(VideoTextureTest, InitVideoMemoryWarnsWithoutNPOTAndFillsOpaqueBlack)
    {
        m_Caps.SetNPOT(kNPOTNone);
        TestVideoTexture* t = MakeVideo();
        // The second round starts with a buffer in place, so it also covers freeing the old one;
        // the warning has to appear once per call, not once per run.
        for (int call = 1; call <= 2; call++)
        {
            m_Device.ClearCalls();
            LogCapture log;
            t->InitVideoMemory(320, 240);
            EXPECT_EQ(1u, CountText(log.Text(), "Warning! Video texture requires non-power-of-two-textures support in hardware."));
            ASSERT_NE(nullptr, t->GetImageBuffer());
            const uint8_t* first = reinterpret_cast<const uint8_t*>(t->GetImageBuffer());
            // The last of the 320 * 240 image pixels, so the fill is checked at both ends; byte 3
            // of a pixel is blue.
            const uint8_t* last = reinterpret_cast<const uint8_t*>(t->GetImageBuffer() + 320 * 240 - 1);
            EXPECT_EQ(255, first[0]);
            EXPECT_EQ(0, first[1]);
            EXPECT_EQ(255, last[0]);
            EXPECT_EQ(0, last[3]);
            EXPECT_FLOAT_EQ(1.0f / 320, t->GetTexelSizeX());
            EXPECT_TRUE(t->IsUploadedThisFrame());
            ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
            EXPECT_EQ(320, m_Device.GetTextureUploads()[0].width);
            EXPECT_EQ(2, int(m_Device.GetTextureUploads()[0].flags));
            EXPECT_EQ(1, CountCalls("DeleteTexture"));
        }
        // The allocation starts one row before the image (320 x 241 pixels):
        // the address checker sees both ends written.
        t->GetImageBuffer()[-320] = 1;
        t->GetImageBuffer()[320 * 240 - 1] = 255;
    }

    TEST_F(VideoTextureTest, TheTablesConvertVideoRangeLuma)
    {
        const BaseVideoTexture::YuvTables& tables = BaseVideoTexture::GetYuvTables();
        EXPECT_EQ(0, tables.y[16]);
        // Video-range white lands at 254, not 255, because the shift drops the fraction of 254.9.
        EXPECT_EQ(254, tables.y[235]);
        EXPECT_EQ(-19, tables.y[0]);
        EXPECT_EQ(0, tables.clamp[BaseVideoTexture::kClampOffset - 5]);
        EXPECT_EQ(255, tables.clamp[BaseVideoTexture::kClampOffset + 600]);
        EXPECT_EQ(&tables, &BaseVideoTexture::GetYuvTables()) << "built once";

        TestVideoTexture* t = MakeVideo();
        t->InitVideoMemory(4, 2);
        struct Case
        {
            uint8_t y;
            uint8_t r, g, b;
        };
        // Luma 0 gives -19 and luma 255 gives 278, so the last two cases go through the clamping.
        const Case cases[] = { { 16, 0, 0, 0 }, { 235, 254, 254, 254 }, { 0, 0, 0, 0 }, { 255, 255, 255, 255 } };
        for (const Case& c : cases)
        {
            // Eight luma bytes fill 4 by 2 pixels, and two chroma samples serve the two blocks of
            // 2 by 2. At 128 they add nothing, so the three colours are equal.
            std::vector<uint8_t> luma(8, c.y), chroma(2, 128);
            const YuvFrame frame = { luma.data(), chroma.data(), chroma.data(), 4, 2, 4, 2, 0, 0, 1 };
            t->YuvToRgb(&frame);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(t->GetImageBuffer());
            EXPECT_EQ(255, p[0]) << "alpha kept";
            EXPECT_EQ(c.r, p[1]) << int(c.y);
            EXPECT_EQ(c.g, p[2]) << int(c.y);
            EXPECT_EQ(c.b, p[3]) << int(c.y);
        }
        // Source row 0 (the top) lands in the buffer's last row.
        std::vector<uint8_t> luma = { 235, 235, 235, 235, 16, 16, 16, 16 }, chroma(2, 128);
        const YuvFrame frame = { luma.data(), chroma.data(), chroma.data(), 4, 2, 4, 2, 0, 0, 1 };
        t->YuvToRgb(&frame);
        // Pixel 4 opens the second of the two rows, the last in memory, and byte 1 is red.
        EXPECT_EQ(254, reinterpret_cast<const uint8_t*>(t->GetImageBuffer() + 4)[1]);
        EXPECT_EQ(0, reinterpret_cast<const uint8_t*>(t->GetImageBuffer())[1]);

        const YuvFrame noU = { luma.data(), nullptr, chroma.data(), 4, 2, 4, 2, 0, 0, 1 };
        // A missing chroma plane makes the conversion return before it writes, so all eight pixels
        // must compare equal.
        std::vector<uint32_t> before(t->GetImageBuffer(), t->GetImageBuffer() + 8);
        t->YuvToRgb(&noU);
        EXPECT_EQ(before, std::vector<uint32_t>(t->GetImageBuffer(), t->GetImageBuffer() + 8));

        // Packed 4:2:2: luma 0, U, luma 1, V per pair.
        const uint8_t packed[16] = { 235, 128, 16, 128, 235, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128 };
        // Each row is 8 bytes, or two pairs, and the one-argument form takes the stride from the
        // width of 4. The luma of the top row runs 235, 16, 235, 16.
        t->YUYVToRGBA(reinterpret_cast<const uint16_t*>(packed));
        const uint8_t* top = reinterpret_cast<const uint8_t*>(t->GetImageBuffer() + 4);
        EXPECT_EQ(255, top[0]);
        EXPECT_EQ(254, top[1]);
        EXPECT_EQ(0, top[5]);
    }

    TEST_F(VideoTextureTest, ListedOnceAndBroadcastsReachEveryTexture)
    {
        TestVideoTexture* a = MakeVideo();
        TestVideoTexture* b = MakeVideo();
        // The list is shared by the whole process, so sizes are compared with this starting value,
        // not with zero.
        const size_t before = BaseVideoTexture::GetVideoTextures().size();
        a->AwakeFromLoad(kDefaultAwakeFromLoad);
        a->AwakeFromLoad(kDefaultAwakeFromLoad);
        b->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(before + 2, BaseVideoTexture::GetVideoTextures().size());
        a->Play();
        BaseVideoTexture::UpdateVideoTextures();
        EXPECT_EQ(1, a->updates);
        EXPECT_EQ(0, b->updates) << "only playing textures update";
        BaseVideoTexture::SuspendVideoTextures();
        // b never played, yet Suspend reaches it: only the update broadcast looks at IsPlaying.
        EXPECT_EQ(1, b->suspends);
        BaseVideoTexture::PauseVideoTextures();
        EXPECT_FALSE(a->IsPlaying());
        a->MainThreadCleanup();
        // a was made first, so it is the first entry; left there, TearDown would clean it up and
        // delete it a second time.
        m_Videos.erase(m_Videos.begin());
        delete a;
        EXPECT_EQ(before + 1, BaseVideoTexture::GetVideoTextures().size());
        EXPECT_EQ(b, BaseVideoTexture::GetVideoTextures().back());
    }

    TEST_F(VideoTextureTest, UploadTextureDataSendsTheBufferAsSubData)
    {
        TestVideoTexture* t = MakeVideo();
        t->UploadTextureData();
        EXPECT_FALSE(t->IsUploadedThisFrame()) << "no buffer";
        t->InitVideoMemory(8, 8);
        // InitVideoMemory has already uploaded the whole texture; clearing leaves only the calls
        // of UploadTextureData to count.
        m_Device.ClearCalls();
        t->UploadTextureData();
        // The comma ends the number, so id 1 is not taken for id 12.
        EXPECT_EQ(1, CountCalls("UploadTextureSubData2D(" + std::to_string(t->GetTextureID().m_ID) + ","));
        EXPECT_TRUE(t->IsUploadedThisFrame());
    }
}

// The conversion tables are built on their first use, which may come from two
// decoding threads at once: both must get the one table, whole, and never a
// half-built one (a racy build also fails under TSan).
TEST(VideoTablesFreshProcessTest, TwoThreadsAskingFirstBothSeeTheSameCompleteTables)
{
    struct Seen
    {
        const BaseVideoTexture::YuvTables* address = nullptr;
        std::vector<uint8_t> bytes;
    };
    // Each thread writes only its own element, and the test reads them after both joins, so no
    // lock is needed.
    Seen seen[2];
    std::atomic<int> waiting(2);
    auto ask = [&](Seen& out) {
        // Both threads leave the start together, to ask as close to first as they can.
        waiting.fetch_sub(1);
        while (waiting.load() != 0)
            std::this_thread::yield();
        out.address = &BaseVideoTexture::GetYuvTables();
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.address);
        // Copied at once, inside the thread: a table still being filled could be caught here, but
        // not if it was first read after the joins.
        out.bytes.assign(bytes, bytes + sizeof(BaseVideoTexture::YuvTables));
    };
    // This is a first use only if nothing earlier in the process asked for the tables, as the
    // conversions and AwakeFromLoad do.
    std::thread first(ask, std::ref(seen[0])), second(ask, std::ref(seen[1]));
    first.join();
    second.join();

    EXPECT_EQ(seen[0].address, seen[1].address);
    EXPECT_EQ(seen[0].bytes, seen[1].bytes);
    for (const Seen& s : seen)
    {
        BaseVideoTexture::YuvTables copy;
        memcpy(&copy, s.bytes.data(), sizeof(copy));
        EXPECT_EQ(-19, copy.y[0]);
        EXPECT_EQ(0, copy.y[16]);
        EXPECT_EQ(254, copy.y[235]);
        // 298 * 239 = 71222, shifted to 278: the luma table holds values that are not yet clamped.
        EXPECT_EQ(278, copy.y[255]);
        EXPECT_EQ(0, copy.clamp[0]);
        EXPECT_EQ(255, copy.clamp[1011]);
    }
}
