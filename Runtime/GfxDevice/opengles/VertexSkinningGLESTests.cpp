// Skinning through transform feedback on Mesa: a device started at ES 3.0
// skins a two-bone mesh (positions, normals and tangents; one, two and four
// bones per vertex) into a buffer that is read back and compared with the
// CPU kernels' result for the same poses. At ES 2.0 the device reports no
// GPU skinning and makes no pose buffers, so the CPU path is taken.
#include <cstring>
#include <vector>
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    testing::Environment* const s_SkinMeshEnvironment = AddMeshTestEnvironmentOnce();

    // Eight vertices over two bones with every pair of weights different.
    void BuildTwoBoneMesh(Mesh& mesh)
    {
        const int count = 8;
        std::vector<Vector3f> positions, normals;
        std::vector<Vector4f> tangents;
        std::vector<BoneInfluence> influences(count);
        for (int v = 0; v < count; v++)
        {
            positions.push_back(Vector3f(float(v) * 0.5f, float(v % 3), -float(v) * 0.25f));
            normals.push_back(Vector3f(0, float(v % 2), 1 - float(v % 2)));
            tangents.push_back(Vector4f(1, 0, 0, v % 2 == 0 ? 1.0f : -1.0f));
            const float w = float(v) / float(count - 1);
            influences[size_t(v)].weight[0] = 1 - w;
            influences[size_t(v)].weight[1] = w;
            influences[size_t(v)].boneIndex[0] = v % 2;
            influences[size_t(v)].boneIndex[1] = 1 - v % 2;
        }
        mesh.SetVertices(positions.data(), size_t(count));
        mesh.SetNormals(normals.data(), size_t(count));
        mesh.SetTangents(tangents.data(), size_t(count));
        std::vector<uint16_t> indices;
        for (int v = 0; v + 2 < count; v++)
            indices.insert(indices.end(), { uint16_t(v), uint16_t(v + 1), uint16_t(v + 2) });
        mesh.SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        mesh.SetBoneWeights(influences.data(), influences.size());
        Matrix4x4f bindPoses[2];
        bindPoses[0].SetIdentity();
        bindPoses[1].SetTranslate(Vector3f(0, -1, 0));
        mesh.SetBindposes(bindPoses, 2);
        mesh.AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    class SkinningGLESTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(EnsureTestDisplayContext()) << "no Mesa EGL context";
            m_Device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
            LogCapture quiet;
            m_Started = m_Device->Init(kGfxLevelES3);
            SetGfxDevice(m_Device);
        }
        void TearDown() override
        {
            GetMeshVertexFormatManager().ReleaseAll();
            SetGfxDevice(nullptr);
            KORVI_DELETE(m_Device, kMemGfxDevice);
        }
        GfxDeviceGLES* m_Device = nullptr;
        bool m_Started = false;
    };
}

TEST_F(SkinningGLESTest, TransformFeedbackSkinsLikeTheCPUKernels)
{
    const char* version = reinterpret_cast<const char*>(m_Device->GetApi().glGetString(GL_VERSION));
    if (!m_Started || version == nullptr || strncmp(version, "OpenGL ES 3", 11) != 0)
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    ASSERT_TRUE(GetGraphicsCaps().hasGPUSkinning);
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    mesh->CreateMeshIfNeeded();
    const VertexData& data = mesh->GetVertexData();
    const StreamInfo& stream = data.GetStream(0);
    ASSERT_EQ(40u, stream.stride) << "positions, normals and tangents hot";

    Matrix4x4f poses[2];
    poses[0].SetTRS(Vector3f(1, 2, 3), Quaternionf(0.2f, 0.3f, 0.1f, 0.927f), Vector3f(1, 1, 1));
    poses[1].SetTRS(Vector3f(-2, 0.5f, 1), Quaternionf(-0.4f, 0.1f, 0.5f, 0.76f), Vector3f(1.5f, 0.5f, 2));
    for (int bones : {1, 2, 4})
    {
        SCOPED_TRACE(bones);
        // The CPU kernels' result.
        const size_t bytes = size_t(stream.stride) * mesh->GetVertexCount();
        std::vector<uint8_t> expected(bytes);
        SkinMeshInfo* info = SkinMeshInfo::Allocate(2, 0, false);
        info->bonesPerVertex = bones;
        info->influences = mesh->GetSkinInfluence(bones);
        info->vertexCount = int32_t(mesh->GetVertexCount());
        info->source = data.GetDataPtr() + stream.offset;
        info->destination = expected.data();
        info->sourceStride = info->destinationStride = stream.stride;
        info->skinNormals = info->skinTangents = true;
        info->normalOffset = data.GetChannel(kShaderChannelNormal).offset;
        info->tangentOffset = data.GetChannel(kShaderChannelTangent).offset;
        memcpy(info->cachedPose, poses, sizeof(poses));
        DeformSkinnedMesh(*info);
        SkinMeshInfo::Deallocate(info);

        // The device's.
        MeshBuffers buffers;
        ASSERT_TRUE(mesh->GetMeshBuffers(buffers, stream.channelMask));
        GfxBuffer* source = mesh->QueryGpuSkinSourceBuffer(bones);
        ASSERT_NE(nullptr, source);
        GfxBuffer* destination = m_Device->CreateVertexBuffer();
        m_Device->UpdateBuffer(destination, GfxBufferMode(3), kGfxBufferLabelDefault, uint32_t(bytes), nullptr, 0);
        GPUSkinPoseBuffer* pose = m_Device->CreateGPUSkinPoseBuffer();
        ASSERT_NE(nullptr, pose);
        m_Device->UpdateSkinPoseBuffer(pose, poses, 2);
        m_Device->SkinOnGPU(buffers.vertexStreams[0], source, pose, destination, int(mesh->GetVertexCount()), bones, stream.channelMask, true);

        ApiGLES& api = m_Device->GetApi();
        const GLuint name = static_cast<DrawBufferGLES*>(destination)->GetGLName();
        const void* mapped = api.MapBuffer(name, gl::kCopyReadBuffer, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT);
        ASSERT_NE(nullptr, mapped);
        std::vector<float> actual(bytes / sizeof(float));
        memcpy(actual.data(), mapped, bytes);
        api.UnmapBuffer(name, gl::kCopyReadBuffer);
        const float* reference = reinterpret_cast<const float*>(expected.data());
        for (size_t i = 0; i < actual.size(); i++)
            ASSERT_NEAR(reference[i], actual[i], 1e-5f) << "float " << i << " of vertex " << i / 10;
        m_Device->DeleteGPUSkinPoseBuffer(pose);
        m_Device->DeleteBuffer(destination);
    }
}

TEST_F(SkinningGLESTest, AtES2TheDeviceOffersNoSkinning)
{
    GfxDeviceGLES* device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
    {
        LogCapture quiet;
        ASSERT_TRUE(device->Init(kGfxLevelES2));
    }
    SetGfxDevice(device);
    EXPECT_FALSE(GetGraphicsCaps().hasGPUSkinning);
    EXPECT_EQ(nullptr, device->CreateGPUSkinPoseBuffer());
    SetGfxDevice(m_Device);
    KORVI_DELETE(device, kMemGfxDevice);
}
