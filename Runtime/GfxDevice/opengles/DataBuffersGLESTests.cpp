// The buffer pool, the vertex and index buffers over it and the constant
// buffers, on Mesa. The pool's frame rules (reuse up to 1.5x, pending while
// the GPU may read, pruning by idle age and size) are checked with the fence
// path switched off, where frames alone decide; GL calls are counted or
// recorded through shims. Uniform-buffer binding runs on the ES 3 device.
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"

namespace
{
    // The bytes are copied, because the uploader's pointer is only good for the duration of the
    // call.
    struct SubDataCall { GLintptr offset; GLsizeiptr size; std::vector<uint8_t> bytes; };
    std::vector<SubDataCall> s_SubDataCalls;
    // Must hold the driver entry before the recording function is installed, since that function
    // calls it without a check.
    decltype(GLESFunctions::glBufferSubData) s_RealBufferSubData = nullptr;
    void RecordingBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        s_SubDataCalls.push_back(SubDataCall{ offset, size, std::vector<uint8_t>(bytes, bytes + size) });
        s_RealBufferSubData(target, offset, size, data);
    }

    // The pool is process-wide and outlives a single test, so it is emptied once the device is up.
    // Without that, free and pending counts would include buffers of earlier tests, and an acquire
    // could return one of them.
    class BufferPoolTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            GLESDeviceTest::SetUp();
            GetBufferManagerGLES()->Clear();
        }
        BufferManagerGLES& Pool() { return *GetBufferManagerGLES(); }
    };
    // Only an alias, so it does not clear the pool. A test on it that counts buffers has to call
    // Clear itself.
    typedef GLESES3DeviceTest BufferPoolES3Test;
}

// A request for 1000 bytes accepts less than 1500: the free 1400 is reused, while 1600 is too
// large. Neither buffer was rendered, so both releases go straight to the free list and no frame
// has to pass.
TEST_F(BufferPoolTest, AcquireReusesAFreeBufferOnlyUpToHalfAgainTheSize)
{
    DataBufferGLES* a = Pool().AcquireBuffer(1400, DataBufferGLES::kVertexDynamic, false);
    DataBufferGLES* b = Pool().AcquireBuffer(1600, DataBufferGLES::kVertexDynamic, false);
    Pool().ReleaseBuffer(b);
    Pool().ReleaseBuffer(a);
    EXPECT_EQ(Pool().GetFreeCount(), 2u);
    DataBufferGLES* reused = Pool().AcquireBuffer(1000, DataBufferGLES::kVertexDynamic, false);
    EXPECT_EQ(reused, a);
    // Another usage has its own free list.
    DataBufferGLES* index = Pool().AcquireBuffer(1000, DataBufferGLES::kIndexDynamic, false);
    EXPECT_NE(index, b);
    Pool().ReleaseBuffer(index);
    Pool().ReleaseBuffer(reused);

    // Clear deletes the buffers themselves, so the pointers taken above must not be used from here
    // on.
    Pool().Clear();
    // Exactly 1.5 times the request is already too large: 1500 is not handed out for 1000, so the
    // bound is exclusive.
    DataBufferGLES* big = Pool().AcquireBuffer(1500, DataBufferGLES::kVertexDynamic, false);
    Pool().ReleaseBuffer(big);
    DataBufferGLES* fresh = Pool().AcquireBuffer(1000, DataBufferGLES::kVertexDynamic, false);
    EXPECT_NE(fresh, big);
    EXPECT_EQ(fresh->GetSize(), 1000);
    // The 1500 bytes still counted as free show that the larger buffer stayed in the pool. It was
    // neither handed out nor deleted, which also makes the pointer comparison above meaningful.
    EXPECT_EQ(Pool().GetTotalFreeSize(), 1500);
    Pool().ReleaseBuffer(fresh);
}

// A buffer rendered in frame 4, for example, is still pending in frames 5, 6 and 7 and becomes
// free on the advance to frame 8.
TEST_F(BufferPoolTest, ABufferRenderedThisFrameIsPendingUntilFourFramesLaterWithoutFences)
{
    ScopedCap<bool> noFences(GetGraphicsCaps().gles.hasFenceSync, false);
    DataBufferGLES* buffer = Pool().AcquireBuffer(64, DataBufferGLES::kVertexStream, false);
    buffer->RecordRender();
    EXPECT_TRUE(buffer->UpdateCausesStall());
    // Because a write would stall at this point, the release parks the buffer in the pending list
    // instead of the free one.
    Pool().ReleaseBuffer(buffer);
    EXPECT_EQ(Pool().GetPendingCount(), 1u);
    for (int frame = 1; frame <= 3; frame++)
    {
        Pool().AdvanceFrame();
        EXPECT_EQ(Pool().GetPendingCount(), 1u) << "after " << frame << " frames";
    }
    Pool().AdvanceFrame();
    EXPECT_EQ(Pool().GetPendingCount(), 0u);
    EXPECT_EQ(Pool().GetFreeCount(), 1u);
    EXPECT_FALSE(buffer->UpdateCausesStall());
}

// With fences the GPU's real progress decides, so two advances are enough here where the fixed
// delay needs four.
TEST_F(BufferPoolES3Test, WithFencesAFinishedFrameFreesItsBuffersAtTheNextAdvance)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasFenceSync);
    GetBufferManagerGLES()->Clear();
    BufferManagerGLES& pool = *GetBufferManagerGLES();
    DataBufferGLES* buffer = pool.AcquireBuffer(64, DataBufferGLES::kVertexStream, false);
    buffer->RecordRender();
    pool.ReleaseBuffer(buffer);
    pool.AdvanceFrame();
    EXPECT_EQ(pool.GetPendingCount(), 1u);
    // Waits until the GPU has finished everything issued so far, including the fence of the frame
    // just closed. Without this wait the next count would depend on how fast the driver happens to
    // be.
    Api().Submit(gl::kSubmitFinish);
    pool.AdvanceFrame();
    EXPECT_EQ(pool.GetPendingCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
}

// Ages count from the render stamp. The one-byte buffer gets 1 / 6000 = 0 from its size and must
// reach age 59. For 400000 bytes the quotient 66 is capped at 50, so age 9 is enough. Both exceed
// the four pending frames, so the wait for the GPU does not delay the pruning.
TEST_F(BufferPoolTest, IdleFreeBuffersArePrunedByAgeAndSize)
{
    ScopedCap<bool> noFences(GetGraphicsCaps().gles.hasFenceSync, false);
    struct Case { int size; uint32_t minimumAge; };
    // Age plus min(size / 6000, 50) must reach 59, checked on frames that are multiples of 10.
    const Case cases[] = { { 1, 59 }, { 400000, 9 } };
    for (const Case& c : cases)
    {
        Pool().Clear();
        DataBufferGLES* buffer = Pool().AcquireBuffer(c.size, DataBufferGLES::kVertexDynamic, false);
        buffer->RecordRender();
        // The expected frame is computed from this stamp, so the test does not depend on the frame
        // number the pool has reached by the second case.
        const uint32_t renderFrame = Pool().GetFrame();
        Pool().ReleaseBuffer(buffer);
        uint32_t prunedAt = 0;
        // The limit lets a buffer that is never pruned fail the comparison below with prunedAt
        // still 0, instead of looping forever.
        for (int i = 0; i < 200 && prunedAt == 0; i++)
        {
            Pool().AdvanceFrame();
            // Both counts are needed: while the buffer is pending the free list is empty too, and
            // the free count alone would report the first advance as the pruning.
            if (Pool().GetFreeCount() == 0 && Pool().GetPendingCount() == 0)
                prunedAt = Pool().GetFrame();
        }
        // Rendered in frame 4, the small buffer is due at 63 and goes at 70, and the large one is
        // due at 13 and goes at 20.
        uint32_t expected = renderFrame + c.minimumAge;
        while (expected % 10 != 0)
            expected++;
        EXPECT_EQ(prunedAt, expected) << "size " << c.size;
    }
}

TEST_F(BufferPoolTest, TargetsFollowTheUsageAndAnInvalidOneIsMarked)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    // Usages without a target of their own in this test go to the copy-write target where the
    // context has one, and otherwise share the array target.
    const gl::BufferTarget other = g.hasCopyBuffer ? gl::kCopyWriteBuffer : gl::kArrayBuffer;
    EXPECT_EQ(translateToBufferTarget(DataBufferGLES::kConstantBuffer), other);
    EXPECT_EQ(translateToBufferTarget(DataBufferGLES::kVertexStaticCopy), other);
    {
        ScopedCap<bool> own(GetGraphicsCaps().gles.bindBuffersToOwnTarget, true);
        EXPECT_EQ(translateToBufferTarget(DataBufferGLES::kIndexStream), gl::kElementArrayBuffer);
        EXPECT_EQ(translateToBufferTarget(DataBufferGLES::kVertexStatic), gl::kArrayBuffer);
    }
    // 11 equals kBufferUsageCount, the first value past the real usages.
    EXPECT_EQ(static_cast<uint32_t>(translateToBufferTarget(static_cast<DataBufferGLES::BufferUsage>(11))), 0xDEADDEADu);
    // Has to exist before the constructor below runs, because the error is logged there.
    LogCapture log;
    // Built directly and not acquired: the pool keeps one list per usage, and 12 lies outside that
    // array. The object still comes out usable, with the dynamic hint as its fallback.
    DataBufferGLES invalid(Pool(), 16, static_cast<DataBufferGLES::BufferUsage>(12), false);
    EXPECT_EQ(invalid.GetUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    EXPECT_NE(log.Text().find("ERROR: Invalid DataBufferGLES usage: 12"), std::string::npos) << log.Text();
}

TEST_F(BufferPoolTest, AWholeUploadIntoAFreshBufferSpecifiesItWithTheDataInOneCall)
{
    // The shims are in place before the acquire, so the single glBufferData call counted below
    // also proves that acquiring allocated no storage. That holds for a new buffer, which the
    // emptied pool guarantees; a reused one could bring storage along.
    GLES_COUNTING_SHIM(bufferData, Api(), glBufferData);
    GLES_COUNTING_SHIM(subData, Api(), glBufferSubData);
    DataBufferGLES* buffer = Pool().AcquireBuffer(256, DataBufferGLES::kVertexStatic, false);
    EXPECT_FALSE(buffer->HasStorage());
    const std::vector<uint8_t> bytes(256, 7);
    buffer->Upload(0, 256, bytes.data());
    EXPECT_EQ(bufferData.Calls(), 1);
    EXPECT_EQ(subData.Calls(), 0);
    EXPECT_TRUE(buffer->HasStorage());
    // Bytes 16 to 47 lie inside the existing 256, so only that range is sent and the storage is
    // not specified again.
    buffer->Upload(16, 32, bytes.data());
    EXPECT_EQ(bufferData.Calls(), 1);
    EXPECT_EQ(subData.Calls(), 1);
    Pool().ReleaseBuffer(buffer);
}

TEST_F(BufferPoolTest, AShadowWriteUploadsWhatWasWrittenAtItsOffset)
{
    // Without range mapping the write goes to a CPU-side shadow, and EndBufferWrite has to upload
    // it with glBufferSubData, which is what gets recorded.
    ScopedCap<bool> noMapping(GetGraphicsCaps().gles.hasMapBufferRange, false);
    GfxBuffer* vb = m_Device->CreateVertexBuffer();
    m_Device->UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 1024, nullptr, 0);
    uint8_t* p = static_cast<uint8_t*>(m_Device->BeginBufferWrite(vb, 256, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        p[i] = uint8_t(i + 1);
    // The list is static, so entries from an earlier recording would spoil the count.
    s_SubDataCalls.clear();
    s_RealBufferSubData = Api().glBufferSubData;
    Api().glBufferSubData = &RecordingBufferSubData;
    m_Device->EndBufferWrite(vb, 64);
    // Restored before the first ASSERT, which leaves the test on failure and would otherwise keep
    // the recorder installed.
    Api().glBufferSubData = s_RealBufferSubData;
    ASSERT_EQ(s_SubDataCalls.size(), 1u);
    EXPECT_EQ(s_SubDataCalls[0].offset, 256);
    EXPECT_EQ(s_SubDataCalls[0].size, 64);
    EXPECT_EQ(s_SubDataCalls[0].bytes[0], 1);
    EXPECT_EQ(s_SubDataCalls[0].bytes[63], 64);
    // A write past the end is refused rather than handed a pointer outside the shadow.
    EXPECT_EQ(m_Device->BeginBufferWrite(vb, 1000, 64), nullptr);
    EXPECT_EQ(m_Device->GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetVertex), 1);
    m_Device->DeleteBuffer(vb);
    EXPECT_EQ(m_Device->GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetVertex), 0);
}

// The initial bytes run from 0 to 127 and the rewritten ones from 200 to 231. The ranges do not
// overlap, so each byte read back tells which write it came from.
TEST_F(BufferPoolES3Test, EveryKindOfBufferUpdateLandsInTheGLBuffer)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasMapBufferRange);
    struct Case { GfxBufferTarget target; GfxBufferMode mode; bool mapped; };
    const Case cases[] = {
        { kGfxBufferTargetVertex, kGfxBufferModeImmutable, false }, { kGfxBufferTargetVertex, kGfxBufferModeDynamic, true },
        { kGfxBufferTargetVertex, kGfxBufferModeStream, true }, { kGfxBufferTargetIndex, kGfxBufferModeImmutable, false },
        { kGfxBufferTargetIndex, kGfxBufferModeDynamic, true }, { kGfxBufferTargetIndex, kGfxBufferModeStream, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " mode " << c.mode);
        GfxBuffer* buffer = c.target == kGfxBufferTargetVertex ? m_Device->CreateVertexBuffer() : m_Device->CreateIndexBuffer();
        std::vector<uint8_t> initial(128);
        for (size_t i = 0; i < initial.size(); i++)
            initial[i] = uint8_t(i);
        m_Device->UpdateBuffer(buffer, c.mode, kGfxBufferLabelDefault, 128, initial.data(), 0);
        uint8_t* p = static_cast<uint8_t*>(m_Device->BeginBufferWrite(buffer, 0, 32));
        if (c.mapped)
        {
            ASSERT_NE(p, nullptr);
            for (int i = 0; i < 32; i++)
                p[i] = uint8_t(200 + i);
            m_Device->EndBufferWrite(buffer, 32);
        }
        else
            EXPECT_EQ(p, nullptr) << "a static buffer is not mapped";
        DataBufferGLES* data = static_cast<DrawBufferGLES*>(buffer)->GetBuffer();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetUsage(), DrawBufferGLES::UsageForMode(c.target, c.mode));
        // Reads through GL and not from a CPU copy, so the check covers what really arrived in the
        // buffer object.
        const uint8_t* read = static_cast<const uint8_t*>(data->Map(0, 128, GL_MAP_READ_BIT));
        ASSERT_NE(read, nullptr);
        for (int i = 0; i < 128; i++)
        {
            // For a stream buffer the bytes from 32 on must keep their initial values, and for an
            // immutable one all 128 must.
            const uint8_t expected = (c.mapped && i < 32) ? uint8_t(200 + i) : uint8_t(i);
            // An invalidating dynamic map leaves the rest undefined; only the written part counts there.
            if (c.mode == kGfxBufferModeDynamic && i >= 32)
                break;
            ASSERT_EQ(read[i], expected) << "byte " << i;
        }
        data->Unmap();
        EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
        m_Device->DeleteBuffer(buffer);
    }
}

// A pool buffer gets its usage when it is made and offers no call to change it, so a new mode has
// to swap the buffer underneath. The GfxBuffer the caller holds stays the same object.
TEST_F(BufferPoolTest, ChangingTheModeTakesABufferOfTheNewUsage)
{
    GfxBuffer* ib = m_Device->CreateIndexBuffer();
    const std::vector<uint8_t> bytes(64, 1);
    m_Device->UpdateBuffer(ib, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 64, bytes.data(), 0);
    DataBufferGLES* first = static_cast<DrawBufferGLES*>(ib)->GetBuffer();
    EXPECT_EQ(first->GetUsage(), DataBufferGLES::kIndexStatic);
    m_Device->UpdateBuffer(ib, kGfxBufferModeStream, kGfxBufferLabelDefault, 64, bytes.data(), 0);
    EXPECT_EQ(static_cast<DrawBufferGLES*>(ib)->GetBuffer()->GetUsage(), DataBufferGLES::kIndexStream);
    EXPECT_EQ(ib->GetMode(), kGfxBufferModeStream);
    m_Device->DeleteBuffer(ib);
}

// Entries are numbered in the order they are created, which is what the lookups at the end rely
// on: (5,16) is 0, (5,32) is 1, (1,16) is 2, (0x100001,0) is 3, (7,65536) is 4 and (7,0) is 5.
TEST_F(BufferPoolTest, ConstantBufferKeysAreThePairSoPackedCollisionsStayApart)
{
    ConstantBuffersGLES cbs;
    const std::vector<uint8_t> a(16, 0xAA), b(16, 0xBB);
    cbs.UpdateCB(5, 16, a.data());
    // The same name and size again overwrites the entry in place and adds none.
    cbs.UpdateCB(5, 16, b.data());
    ASSERT_EQ(cbs.GetCount(), 1u);
    EXPECT_EQ(cbs.GetBuffer(0).data[0], 0xBB);
    cbs.UpdateCB(5, 32, nullptr);
    EXPECT_EQ(cbs.GetCount(), 2u);
    // nameIndex | size << 16 would make these one word (1 | 16 << 16 and 0x100001 | 0).
    cbs.UpdateCB(1, 16, a.data());
    cbs.UpdateCB(0x100001, 0, nullptr);
    // And a size of 65536 would wrap onto size 0.
    std::vector<uint8_t> big(65536, 3);
    cbs.UpdateCB(7, 65536, big.data());
    cbs.UpdateCB(7, 0, nullptr);
    EXPECT_EQ(cbs.GetCount(), 6u);
    EXPECT_EQ(cbs.FindAndBindCB(1, -1, 16), 2);
    EXPECT_EQ(cbs.FindAndBindCB(0x100001, -1, 0), 3);
    EXPECT_EQ(cbs.FindAndBindCB(7, -1, 65536), 4);
    EXPECT_EQ(cbs.FindAndBindCB(7, -1, 0), 5);
    // The name exists with two other sizes, but a lookup needs both halves of the key to match.
    EXPECT_EQ(cbs.FindAndBindCB(7, -1, 16), -1);
    EXPECT_EQ(cbs.GetBuffer(4).data[65535], 3);
}

// Null means "no new contents": a new entry starts as zeros, while an existing one keeps the ones
// written before.
TEST_F(BufferPoolTest, NullDataZeroFillsANewConstantBufferAndLeavesAnExistingOne)
{
    ConstantBuffersGLES cbs;
    cbs.UpdateCB(9, 8, nullptr);
    ASSERT_EQ(cbs.GetCount(), 1u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cbs.GetBuffer(0).data[i], 0);
    const std::vector<uint8_t> ones(8, 1);
    cbs.UpdateCB(9, 8, ones.data());
    cbs.UpdateCB(9, 8, nullptr);
    EXPECT_EQ(cbs.GetBuffer(0).data[7], 1);
}

TEST_F(BufferPoolTest, ConstantsAreComparedBeforeStoredAndBoundedByTheShadow)
{
    ConstantBuffersGLES cbs;
    cbs.UpdateCB(3, 32, nullptr);
    // Uploads the new entry and clears its dirty mark, so the checks below start from a clean
    // buffer.
    cbs.UpdateBuffers();
    EXPECT_EQ(cbs.GetBuffer(0).dirty, 0);
    const float zero = 0.0f, one = 1.0f;
    // True means the write was accepted, not that anything changed: zero over a zero-filled shadow
    // returns true and leaves the entry clean.
    EXPECT_TRUE(cbs.SetCBConstant(0, 4, &zero, 4));
    EXPECT_EQ(cbs.GetBuffer(0).dirty, 0) << "an equal value leaves the buffer clean";
    EXPECT_TRUE(cbs.SetCBConstant(0, 4, &one, 4));
    EXPECT_EQ(cbs.GetBuffer(0).dirty, 1);
    cbs.UpdateBuffers();
    const float vector[4] = { 1, 2, 3, 4 };
    // Offset 16 plus 16 bytes ends exactly at 32, the last range that fits.
    EXPECT_TRUE(cbs.SetCBConstant(0, 16, vector, 16));
    EXPECT_EQ(cbs.GetBuffer(0).dirty, 1);
    cbs.UpdateBuffers();
    // Writes that would leave the shadow are refused whole.
    struct Bad { int index; int offset; int size; };
    // In order: 20 + 16 = 36 runs past 32, a start at the very end, a negative offset, a size
    // above the whole buffer, and two indices outside the single entry.
    const Bad bad[] = { { 0, 20, 16 }, { 0, 32, 4 }, { 0, -4, 4 }, { 0, 0, 64 }, { -1, 0, 4 }, { 1, 0, 4 } };
    const float big[16] = { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };
    for (const Bad& b : bad)
        EXPECT_FALSE(cbs.SetCBConstant(b.index, b.offset, big, b.size)) << b.offset << " " << b.size;
    EXPECT_EQ(cbs.GetBuffer(0).dirty, 0);
    float stored[4];
    std::memcpy(stored, cbs.GetBuffer(0).data + 16, 16);
    // The last float, at offset 28, would have been hit if the write at offset 20 had been clipped
    // instead of refused.
    EXPECT_EQ(stored[3], 4.0f);
}

TEST_F(BufferPoolTest, AfterResetBindsUpdateBuffersUploadsDirtyEntriesButBindsNone)
{
    ConstantBuffersGLES cbs;
    cbs.UpdateCB(1, 64, nullptr);
    cbs.UpdateCB(2, 16, nullptr);
    cbs.ResetBinds();
    // Installed after the entries are made, so only the calls of UpdateBuffers are counted.
    GLES_COUNTING_SHIM(bufferData, Api(), glBufferData);
    GLES_COUNTING_SHIM(subData, Api(), glBufferSubData);
    GLES_COUNTING_SHIM(bindBase, Api(), glBindBufferBase);
    cbs.UpdateBuffers();
    // The sum is checked because either GL call may carry the upload; what matters is one per
    // dirty entry.
    EXPECT_EQ(bufferData.Calls() + subData.Calls(), 2);
    EXPECT_EQ(bindBase.Calls(), 0);
    cbs.UpdateBuffers();
    EXPECT_EQ(bufferData.Calls() + subData.Calls(), 2) << "clean entries are not uploaded again";
}

TEST_F(BufferPoolES3Test, BoundConstantBuffersAreBoundAtTheirPointAndUploadedWhole)
{
    ConstantBuffersGLES& cbs = m_Device->GetState().constantBuffers;
    const float values[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    m_Device->UpdateConstantBuffer(11, sizeof(values), values);
    const int index = cbs.FindAndBindCB(11, 2, sizeof(values));
    ASSERT_GE(index, 0);
    cbs.UpdateBuffers();
    GLint bound = 0;
    Api().glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &bound);
    // Kept to compare with the buffer in use after the second upload.
    const DataBufferGLES* buffer = cbs.GetBuffer(index).buffer;
    EXPECT_EQ(GLuint(bound), buffer->GetBuffer());
    const float* read = static_cast<const float*>(const_cast<DataBufferGLES*>(buffer)->Map(0, sizeof(values), GL_MAP_READ_BIT));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[0], 1.0f);
    EXPECT_EQ(read[7], 8.0f);
    const_cast<DataBufferGLES*>(buffer)->Unmap();
    // A buffer the GPU may still read is swapped for another before the next upload.
    cbs.RecordRender();
    const float changed = 42.0f;
    // Dirties the entry; a clean one would not be uploaded, and so would have no reason to change
    // its buffer.
    cbs.SetCBConstant(index, 0, &changed, 4);
    cbs.UpdateBuffers();
    EXPECT_NE(cbs.GetBuffer(index).buffer, buffer);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
}
