// Immediate drawing on the recording null device, through the device's own
// vertex buffer (draws are DrawBuffers calls) and through the dynamic VBO
// (draws are chunk draws): batch splits, strip continuation, shapes.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    // The drawer reads the capability when the device is made.
    struct OwnBufferCaps
    {
        // The capability has to be cleared before the device is constructed, so a test declares
        // this guard above its device. Declared in that order, the guard is also destroyed after
        // the device.
        OwnBufferCaps() { GetGraphicsCaps().immediateUsesDynamicVBO = false; }
        // Sets true rather than a saved value, so the tests that follow start on the dynamic VBO
        // path again.
        ~OwnBufferCaps() { GetGraphicsCaps().immediateUsesDynamicVBO = true; }
    };

}

// The draw comes from the vertex that fills the batch, not from End: 767 vertices leave the count
// at 0 and the 768th makes it 1. End then finds nothing pending and adds no empty draw.
TEST(DrawImmediate, SevenHundredSixtyEightTrianglesDrawOnceAtTheLastVertex)
{
    OwnBufferCaps caps;
    GfxDeviceNull device;
    device.ImmediateBegin(kPrimitiveTriangles, nullptr);
    for (int i = 0; i < 767; i++)
        device.ImmediateVertex(static_cast<float>(i), 0, 0);
    EXPECT_EQ(device.GetDrawCount(), 0);
    device.ImmediateVertex(767, 0, 0);
    EXPECT_EQ(device.GetDrawCount(), 1);
    ASSERT_EQ(device.GetDrawRanges().size(), 1u);
    EXPECT_EQ(device.GetDrawRanges()[0].vertexCount, 768u);
    device.ImmediateEnd();
    EXPECT_EQ(device.GetDrawCount(), 1);
}

TEST(DrawImmediate, ALongStripContinuesFromItsLastTwoVertices)
{
    {
        // The inner scope ends the guard's life, so the second device below is made with the
        // capability back at true and draws through the dynamic VBO.
        OwnBufferCaps caps;
        GfxDeviceNull device;
        device.ImmediateBegin(kPrimitiveTriangleStrip, nullptr);
        for (int i = 0; i < 1000; i++)
            device.ImmediateVertex(static_cast<float>(i), 0, 0);
        device.ImmediateEnd();
        ASSERT_EQ(device.GetDrawCount(), 2);
        EXPECT_EQ(device.GetDrawRanges()[0].vertexCount, 768u);
        // Vertices 0 to 767 fill the first batch. The second starts with copies of the last two,
        // then takes the remaining 232, which makes 234.
        EXPECT_EQ(device.GetDrawRanges()[1].vertexCount, 2u + (1000u - 768u));
    }
    // The second batch's storage begins with the 767th and 768th vertices.
    GfxDeviceNull device;
    device.ImmediateBegin(kPrimitiveTriangleStrip, nullptr);
    for (int i = 0; i < 1000; i++)
        device.ImmediateVertex(static_cast<float>(i), 0, 0);
    device.ImmediateEnd();
    // The storage is read as raw ImmediateVert records. Each x is the loop index, so x shows which
    // vertex landed in which slot.
    const DrawImmediate::ImmediateVert* second =
        reinterpret_cast<const DrawImmediate::ImmediateVert*>(device.GetDynamicVBO().GetVertexData());
    EXPECT_EQ(second[0].vertex.x, 766.0f);
    EXPECT_EQ(second[1].vertex.x, 767.0f);
    EXPECT_EQ(second[2].vertex.x, 768.0f);
    // No Color call was made, so alpha 1 comes from the default white and shows that a carried
    // vertex keeps its other attributes besides position.
    EXPECT_EQ(second[0].color[3], 1.0f);
}

TEST(DrawImmediate, QuadsAreDrawnAsIndexedTrianglesWithoutNativeQuads)
{
    OwnBufferCaps caps;
    GfxDeviceNull device;
    // Six faces of 4 vertices give 24 vertices, and two triangles a face give 36 indices.
    device.ImmediateShape(0, 0, 0, 1, GfxDevice::kShapeCube);
    ASSERT_EQ(device.GetDrawCount(), 1);
    EXPECT_EQ(device.GetDrawRanges()[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(device.GetDrawRanges()[0].indexCount, 36u);
    EXPECT_EQ(device.GetDrawRanges()[0].vertexCount, 24u);
    bool quadIndices = false;
    // The shared quad index buffer is sized for a full batch, not for this cube: 768 / 4 = 192
    // quads, times 6 is 1152 indices, and at 2 bytes each that is 2304 bytes.
    for (const std::string& call : device.GetCalls())
        quadIndices |= call == "UpdateBuffer(ptr,0,1,2304,0)";
    EXPECT_TRUE(quadIndices);
}

TEST(DrawImmediate, TheDodecahedronHasOneHundredEightVertices)
{
    OwnBufferCaps caps;
    GfxDeviceNull device;
    device.ImmediateShape(0, 0, 0, 1, GfxDevice::kShapeDodecahedron);
    ASSERT_EQ(device.GetDrawCount(), 1);
    // Twelve pentagons, cut into 3 triangles of 3 vertices each, give 108.
    EXPECT_EQ(device.GetDrawRanges()[0].vertexCount, 108u);
    LogCapture log;
    // The value 2 names no known shape, so the call logs a message and the draw count stays at 1.
    device.ImmediateShape(0, 0, 0, 1, static_cast<GfxDevice::ImmediateShapeType>(2));
    EXPECT_NE(log.Text().find("Unknown ImmediateShape"), std::string::npos);
    EXPECT_EQ(device.GetDrawCount(), 1);
}

TEST(DrawImmediate, EndWithoutBeginAndAFifthTexCoordChangeNothing)
{
    GfxDeviceNull device;
    // Drops what was recorded while the device was set up, so an empty list afterwards speaks for
    // the two calls below.
    device.ClearCalls();
    device.ImmediateEnd();
    device.ImmediateVertex(1, 2, 3);
    EXPECT_TRUE(device.GetCalls().empty());
    DrawImmediate drawer(device);
    // The valid units are 0 to 3, the size of texCoords. Unit 4 is one past the end and must be
    // ignored.
    drawer.TexCoord(4, 9, 9, 9);
    drawer.Begin(kPrimitiveTriangles, nullptr);
    EXPECT_TRUE(drawer.IsOpen());
    drawer.End();
    EXPECT_FALSE(drawer.IsOpen());
}

TEST(DrawImmediate, TheDynamicVBOPathDrawsOneChunkPerBatch)
{
    GfxDeviceNull device;
    device.ImmediateBegin(kPrimitiveTriangles, nullptr);
    for (int i = 0; i < 768 + 3; i++)
        device.ImmediateVertex(static_cast<float>(i), 0, 0);
    device.ImmediateEnd();
    const DynamicVBO& vbo = device.GetDynamicVBO();
    EXPECT_EQ(vbo.GetDrawCount(), 2);
    ASSERT_EQ(vbo.GetChunkRecords().size(), 2u);
    // 12 bytes of position, 12 of normal, 16 of colour and 4 * 12 of texture coordinates make 88.
    EXPECT_EQ(vbo.GetChunkRecords()[0].stride, 88u);
    EXPECT_EQ(vbo.GetChunkRecords()[0].actualVertices, 768u);
    EXPECT_EQ(vbo.GetChunkRecords()[1].actualVertices, 3u);
}

TEST(DrawImmediate, DefaultAssignsFollowTheGenericAttributeCapability)
{
    GfxDeviceNull device;
    const ChannelAssigns& fixed = device.GetImmediate()->GetDefaultChannels();
    EXPECT_EQ(fixed.GetSourceForTarget(2), kShaderChannelNormal);
    EXPECT_EQ(fixed.GetSourceForTarget(1), kShaderChannelColor);
    EXPECT_EQ(fixed.GetTargetMap(), 0xF7u);
    // The capability is up only while the second drawer is constructed. Its default assigns are
    // read after the reset, so they must have been settled in the constructor.
    GetGraphicsCaps().immediateUsesGenericAttributes = true;
    DrawImmediate generic(device);
    GetGraphicsCaps().immediateUsesGenericAttributes = false;
    EXPECT_EQ(generic.GetDefaultChannels().GetTargetMap(), 0x7Fu << 12);
}
