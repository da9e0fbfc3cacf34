// Compute buffers on a recording device: data calls move whole elements
// within the buffer (sizes from scripts in 64 bits), counter calls only for
// buffers with a counter, and unloading and reloading every live buffer
// with the device.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/ComputeBuffer.h"

namespace
{
    // Turns each buffer call into a short text such as "create 1 3x4", so a test can compare the
    // order and the arguments of calls in one step.
    class BufferRecordingDevice : public GfxDeviceNull
    {
    public:
        void CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int) override
        {
            calls.push_back("create " + std::to_string(id.m_ID) + " " + std::to_string(count) + "x" + std::to_string(stride));
        }
        void DestroyComputeBuffer(ComputeBufferID id) override { calls.push_back("destroy " + std::to_string(id.m_ID)); }
        void SetComputeBufferData(ComputeBufferID, const void*, unsigned int size) override { calls.push_back("set " + std::to_string(size)); }
        void GetComputeBufferData(ComputeBufferID, void*, unsigned int size) override { calls.push_back("get " + std::to_string(size)); }
        void SetComputeBufferCounterValue(ComputeBufferID, unsigned int value) override { calls.push_back("counter " + std::to_string(value)); }
        void CopyComputeBufferCount(ComputeBufferID, ComputeBufferID, unsigned int offset) override
        {
            calls.push_back("copy @" + std::to_string(offset));
        }
        std::vector<std::string> calls;
    };

    class ComputeBufferTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // SetGfxDevice replaces a global, so the earlier device, or null if there was none, is
            // kept for TearDown to put back.
            m_Previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
        }
        void TearDown() override { SetGfxDevice(m_Previous); }
        // Empties the record as it returns it, so each check sees only the calls made since the
        // last one.
        std::vector<std::string> TakeCalls()
        {
            std::vector<std::string> calls;
            calls.swap(m_Device.calls);
            return calls;
        }

        BufferRecordingDevice m_Device;
        GfxDevice* m_Previous = nullptr;
    };
}

TEST_F(ComputeBufferTest, DataCallsMoveWholeElementsWithinTheBuffer)
{
    struct Case { unsigned int count, stride, bytes; const char* moved; };
    // 10 x 16 holds 160 bytes, so 170 is clamped and 47 rounds down to two elements. 0x10000000 x
    // 64 is 2 to the power 34, which would be 0 in 32 bits; 1000 then gives 15 elements, or 960
    // bytes.
    const Case cases[] = {
        { 10, 16, 170, "160" },
        { 10, 16, 47, "32" },
        { 10, 16, 160, "160" },
        // count x stride beyond 32 bits: the whole request is inside the buffer.
        { 0x10000000u, 64, 1000, "960" },
        { 0x10000000u, 64, 0xFFFFFFFFu, "4294967232" },
    };
    // Sixteen bytes are enough even for the 4 GB request, because the recording device notes the
    // size and never touches the pointer.
    uint8_t data[16] = {};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        ComputeBuffer buffer(c.count, c.stride, 0);
        // Drops the create call, and from the second case on also the destroy call of the previous
        // case's buffer.
        TakeCalls();
        buffer.SetData(data, c.bytes);
        buffer.GetData(data, c.bytes);
        EXPECT_EQ((std::vector<std::string>{ std::string("set ") + c.moved, std::string("get ") + c.moved }), TakeCalls());
    }
    // Null data and a zero size must stop before the device, even though the buffer is loaded.
    ComputeBuffer buffer(4, 4, 0);
    TakeCalls();
    buffer.SetData(nullptr, 16);
    buffer.SetData(data, 0);
    buffer.GetData(nullptr, 16);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ComputeBufferTest, CounterCallsReachTheDeviceOnlyForBuffersWithACounter)
{
    struct Case { unsigned int type; bool counter; };
    // Types 2 and 4 carry the counter flags; 1 and 8 are the bits on either side and must not
    // pass.
    const Case cases[] = { { 0, false }, { 1, false }, { 2, true }, { 4, true }, { 8, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        ComputeBuffer source(4, 4, c.type), destination(4, 4, 0);
        TakeCalls();
        source.SetCounterValue(7);
        ComputeBuffer::CopyCount(&source, &destination, 8);
        // The destination has type 0, so the copy in this direction is refused in every case, as
        // is the one to a null buffer.
        ComputeBuffer::CopyCount(&destination, &source, 0);
        ComputeBuffer::CopyCount(&source, nullptr, 0);
        EXPECT_EQ(c.counter ? (std::vector<std::string>{ "counter 7", "copy @8" }) : std::vector<std::string>(), TakeCalls());
    }
}

TEST_F(ComputeBufferTest, EveryLiveBufferUnloadsAndReloadsWithTheDeviceUnderANewID)
{
    // The two shapes differ so that their create lines can be told apart.
    ComputeBuffer first(3, 4, 0), second(5, 8, 0);
    const ComputeBufferID firstID = first.GetBufferID(), secondID = second.GetBufferID();
    ASSERT_TRUE(firstID.IsValid() && secondID.IsValid());
    TakeCalls();
    ComputeBuffer::UnloadAllFromGfxDevice();
    EXPECT_FALSE(first.GetBufferID().IsValid());
    EXPECT_FALSE(second.GetBufferID().IsValid());
    // While unloaded the data calls do nothing.
    uint8_t data[12] = {};
    first.SetData(data, sizeof(data));
    // The IDs are already invalid, so this second unload must not add more destroy calls to the
    // two expected below.
    ComputeBuffer::UnloadAllFromGfxDevice();
    EXPECT_EQ((std::vector<std::string>{ "destroy " + std::to_string(firstID.m_ID), "destroy " + std::to_string(secondID.m_ID) }), TakeCalls());

    ComputeBuffer::ReloadAllToGfxDevice();
    ASSERT_TRUE(first.GetBufferID().IsValid() && second.GetBufferID().IsValid());
    // The new IDs need only differ from each other; the expected texts read them from the buffers
    // instead of assuming values.
    EXPECT_NE(first.GetBufferID().m_ID, second.GetBufferID().m_ID);
    EXPECT_EQ((std::vector<std::string>{ "create " + std::to_string(first.GetBufferID().m_ID) + " 3x4",
                  "create " + std::to_string(second.GetBufferID().m_ID) + " 5x8" }), TakeCalls());
    // A second reload drops the loaded storage before making new.
    const ComputeBufferID reloaded = first.GetBufferID();
    first.ReloadToGfxDevice();
    const std::vector<std::string> calls = TakeCalls();
    // Reloading a loaded buffer makes two calls, and the destroy of the old ID has to be the
    // first.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("destroy " + std::to_string(reloaded.m_ID), calls[0]);
}
