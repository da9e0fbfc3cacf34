// Skinning through transform feedback on Mesa: a device started at ES 3.0
// skins a two-bone mesh (positions, normals and tangents; one, two and four
// bones per vertex) into a buffer that is read back and compared with the
// CPU kernels' result for the same poses (normals and tangents made unit
// length), with the bones reaching the shader as uniforms, as a uniform
// block and as a texture; pose buffers round their bones up to 8, the
// generated shader declares that count, and a mesh of positions alone
// captures only its positions. At ES 2.0 the device reports no GPU
// skinning and makes no pose buffers, so the CPU path is taken.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // Checks GPU skinning by running one small mesh and one set of poses through both the CPU
    // deformer and the device, then comparing the bytes read back. The fixture makes a fresh
    // device for each test and makes it the current one, and SkinAndCompare carries most tests: it
    // skins twice, compares, and returns the way the bones reached the shader. Tests steer that
    // choice through the bone count and the global graphics caps, so changed caps have to be put
    // back. Programs are looked up only after a skin has run, because the skin is what makes them.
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
            // The weights run from (1, 0) at vertex 0 to (0, 1) at vertex 7 and always sum to 1.
            // The bone order swaps on odd vertices, so vertex 3 has 4/7 on bone 1 and 3/7 on bone
            // 0; a path that ignored the indices and took the bones in order would give a
            // different result.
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
        // Overlapping triangles, one starting at each vertex from 0 to 5: six triangles, 18
        // indices.
        for (int v = 0; v + 2 < count; v++)
            indices.insert(indices.end(), { uint16_t(v), uint16_t(v + 1), uint16_t(v + 2) });
        mesh.SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        mesh.SetBoneWeights(influences.data(), influences.size());
        Matrix4x4f bindPoses[2];
        // SkinAndCompare hands its poses to both sides as they are, without multiplying these bind
        // poses in, so they do not shift the expected result.
        bindPoses[0].SetIdentity();
        bindPoses[1].SetTranslate(Vector3f(0, -1, 0));
        mesh.SetBindposes(bindPoses, 2);
        mesh.AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    // The vertex uniform components and the uniform-block switch the
    // bones' way into the shader depends on; put back after the test.
    struct ScopedSkinningLimits
    {
        ScopedSkinningLimits() : m_Uniforms(GetGraphicsCaps().gles.maxVertexUniforms), m_Blocks(GetGraphicsCaps().gles.hasUniformBuffer) {}
        // Being a local of the test body, this also runs when a fatal assertion returns early, and
        // it runs before the fixture's TearDown.
        ~ScopedSkinningLimits()
        {
            GetGraphicsCaps().gles.maxVertexUniforms = m_Uniforms;
            GetGraphicsCaps().gles.hasUniformBuffer = m_Blocks;
        }
        int m_Uniforms;
        bool m_Blocks;
    };

    class SkinningGLESTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fatal failure here ends SetUp; the test body is then not run, but TearDown still
            // is.
            ASSERT_TRUE(EnsureTestDisplayContext()) << "no Mesa EGL context";
            m_Device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
            LogCapture quiet;
            // The result is kept, not asserted, so that a run whose context is only ES 2.0 reaches
            // the tests and can skip them through HasES3Context.
            m_Started = m_Device->Init(kGfxLevelES3);
            SetGfxDevice(m_Device);
        }
        void TearDown() override
        {
            // The vertex formats are released while their device is still the current one, and the
            // global pointer is cleared before the delete so that it never names a destroyed
            // device.
            GetMeshVertexFormatManager().ReleaseAll();
            SetGfxDevice(nullptr);
            KORVI_DELETE(m_Device, kMemGfxDevice);
        }
        bool HasES3Context()
        {
            const char* version = reinterpret_cast<const char*>(m_Device->GetApi().glGetString(GL_VERSION));
            // The 11 characters compared end at the major version, so 3.0, 3.1 and 3.2 all pass
            // while "OpenGL ES 2.0" does not.
            return m_Started && version != nullptr && strncmp(version, "OpenGL ES 3", 11) == 0;
        }

        // Skins the mesh's first stream with the poses on the device and on
        // the CPU and compares the two; the method the pose buffer chose.
        TFMethod::Kind SkinAndCompare(Mesh& mesh, const std::vector<Matrix4x4f>& poses, int bones)
        {
            const VertexData& data = mesh.GetVertexData();
            const StreamInfo& stream = data.GetStream(0);
            const bool normals = data.GetChannel(kShaderChannelNormal).dimension != 0;
            const bool tangents = data.GetChannel(kShaderChannelTangent).dimension != 0;
            // Counts the floats of one vertex: 3 + 3 + 4 = 10 with normals and tangents (40
            // bytes), or 3 for positions alone (12 bytes). The comparison below steps through both
            // results by this count, so it holds only while the stream is packed without gaps,
            // which the stride check confirms. The checks are EXPECT because ASSERT needs a
            // function returning void.
            const size_t floats = 3 + (normals ? 3 : 0) + (tangents ? 4 : 0);
            EXPECT_EQ(floats * 4, stream.stride);
            const size_t bytes = size_t(stream.stride) * mesh.GetVertexCount();
            std::vector<uint8_t> expected(bytes);
            // Sized by the same pose count that the memcpy into cachedPose uses below; the two
            // must stay equal or the copy runs past the allocation.
            SkinMeshInfo* info = SkinMeshInfo::Allocate(int(poses.size()), 0, false);
            info->bonesPerVertex = bones;
            info->influences = mesh.GetSkinInfluence(bones);
            info->vertexCount = int32_t(mesh.GetVertexCount());
            info->source = data.GetDataPtr() + stream.offset;
            info->destination = expected.data();
            // With equal strides the CPU writes the layout it reads, which is also the layout
            // expected from the GPU capture.
            info->sourceStride = info->destinationStride = stream.stride;
            info->skinNormals = normals;
            info->skinTangents = tangents;
            info->normalOffset = data.GetChannel(kShaderChannelNormal).offset;
            info->tangentOffset = data.GetChannel(kShaderChannelTangent).offset;
            memcpy(info->cachedPose, poses.data(), poses.size() * sizeof(Matrix4x4f));
            DeformSkinnedMesh(*info);
            // The result lives in the expected vector, not in the info, so the info can go now,
            // ahead of the early return further down.
            SkinMeshInfo::Deallocate(info);

            MeshBuffers buffers;
            EXPECT_TRUE(mesh.GetMeshBuffers(buffers, stream.channelMask));
            // This goes into the argument that GfxCmdSkinOnGPU calls skinBuffer; the vertices
            // themselves come from vertexStreams[0]. It depends on the number of bones per vertex,
            // and it is obtained from the mesh, so it is not deleted at the end as the destination
            // is.
            GfxBuffer* source = mesh.QueryGpuSkinSourceBuffer(bones);
            EXPECT_NE(nullptr, source);
            GfxBuffer* destination = m_Device->CreateVertexBuffer();
            // No data is passed, only the size: the destination needs its full storage before the
            // skin captures into it, here 8 vertices of 40 bytes, 320 in all.
            m_Device->UpdateBuffer(destination, GfxBufferMode(3), kGfxBufferLabelDefault, uint32_t(bytes), nullptr, 0);
            TransformFeedbackSkinPoseBuffer* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(m_Device->CreateGPUSkinPoseBuffer());
            EXPECT_NE(nullptr, pose);
            if (source == nullptr || pose == nullptr)
                return TFMethod::kUniform;
            m_Device->UpdateSkinPoseBuffer(pose, poses.data(), int(poses.size()));
            // Read only after the update, because the way in depends on the number of bones just
            // uploaded: 80 can go as uniforms where 81 cannot.
            const TFMethod::Kind kind = pose->GetMethod()->GetKind();
            m_Device->SkinOnGPU(buffers.vertexStreams[0], source, pose, destination, int(mesh.GetVertexCount()), bones, stream.channelMask, true);

            ApiGLES& api = m_Device->GetApi();
            const GLuint name = static_cast<DrawBufferGLES*>(destination)->GetGLName();
            const void* mapped = api.MapBuffer(name, gl::kCopyReadBuffer, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT);
            EXPECT_NE(nullptr, mapped);
            // Starts as zeros, so if the mapping fails the comparison still runs on defined
            // values.
            std::vector<float> actual(bytes / sizeof(float));
            if (mapped != nullptr)
            {
                memcpy(actual.data(), mapped, bytes);
                api.UnmapBuffer(name, gl::kCopyReadBuffer);
            }
            // Positions as the CPU skins them; the GPU's normals and tangents
            // are the CPU's made unit length (the poses scale), the sign kept.
            const float* reference = reinterpret_cast<const float*>(expected.data());
            // Counts every mismatch, but only the first four are printed: with ten wrong floats
            // the log shows four messages and then a total of 10.
            int wrong = 0;
            for (size_t v = 0; v < mesh.GetVertexCount(); v++)
            {
                const float* e = reference + v * floats;
                const float* a = actual.data() + v * floats;
                std::vector<float> want(e, e + floats);
                if (normals)
                {
                    const float length = Magnitude(Vector3f(e[3], e[4], e[5]));
                    for (int i = 3; i < 6; i++)
                        want[size_t(i)] = e[i] / length;
                }
                if (tangents)
                {
                    // Tangents follow the normals at float 6, or the positions at float 3 when
                    // there are no normals. Only x, y and z are divided; the fourth float, the
                    // sign, stays as the CPU wrote it.
                    const size_t t = normals ? 6 : 3;
                    const float length = Magnitude(Vector3f(e[t], e[t + 1], e[t + 2]));
                    for (size_t i = t; i < t + 3; i++)
                        want[i] = e[i] / length;
                }
                for (size_t i = 0; i < floats; i++)
                    if (std::fabs(want[i] - a[i]) > 1e-5f && wrong++ < 4)
                        ADD_FAILURE() << "float " << i << " of vertex " << v << ": " << a[i] << " instead of " << want[i];
            }
            EXPECT_EQ(0, wrong);
            // GL keeps an error until it is asked for, so this also catches one raised by an
            // earlier call, not just by the mapping.
            EXPECT_EQ(api.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            m_Device->DeleteGPUSkinPoseBuffer(pose);
            m_Device->DeleteBuffer(destination);
            return kind;
        }

        // Needs a count of at least 2, since poses 0 and 1 are written without a check. The mesh
        // uses only those two bones; the identities after them just raise the bone count, so the
        // expected vertices are the same for 2 poses as for 81.
        std::vector<Matrix4x4f> TwoPoses(size_t count)
        {
            std::vector<Matrix4x4f> poses(count);
            for (Matrix4x4f& pose : poses)
                pose.SetIdentity();
            poses[0].SetTRS(Vector3f(1, 2, 3), Quaternionf(0.2f, 0.3f, 0.1f, 0.927f), Vector3f(1, 1, 1));
            // The uneven scale changes the length of normals and tangents, which makes the
            // unit-length step in SkinAndCompare matter; pose 0 has a scale of 1.
            poses[1].SetTRS(Vector3f(-2, 0.5f, 1), Quaternionf(-0.4f, 0.1f, 0.5f, 0.76f), Vector3f(1.5f, 0.5f, 2));
            return poses;
        }

        GfxDeviceGLES* m_Device = nullptr;
        bool m_Started = false;
    };
}

TEST_F(SkinningGLESTest, TransformFeedbackSkinsLikeTheCPUKernels)
{
    if (!HasES3Context())
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    ASSERT_TRUE(GetGraphicsCaps().hasGPUSkinning);
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    mesh->CreateMeshIfNeeded();
    ASSERT_EQ(40u, mesh->GetVertexData().GetStream(0).stride) << "positions, normals and tangents hot";
    for (int bones : {1, 2, 4})
    {
        SCOPED_TRACE(bones);
        // Two poses round up to 8 bones, 24 vectors at three a bone, so plain uniforms are
        // expected.
        EXPECT_EQ(TFMethod::kUniform, SkinAndCompare(*mesh, TwoPoses(2), bones));
    }
}

TEST_F(SkinningGLESTest, BonesReachTheShaderByUniformsUpTo80AndThenByBlockOrTexture)
{
    if (!HasES3Context())
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    mesh->CreateMeshIfNeeded();
    ScopedSkinningLimits limits;
    // 1024 components are 256 vectors, 10 kept aside: (256 - 10) / 3 = 82.
    GetGraphicsCaps().gles.maxVertexUniforms = 1024;
    struct Case { size_t bones; bool blocks; TFMethod::Kind kind; };
    // Bone counts move in steps of 8, so 80 is the largest that fits under the limit of 82. One
    // more bone rounds to 88, which would need 264 vectors where only 256 exist.
    const Case cases[] = {
        { 80, true, TFMethod::kUniform },          // 80 fits below 82
        { 81, true, TFMethod::kUniformBuffer },    // rounded to 88
        { 81, false, TFMethod::kTexture },         // no uniform blocks
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bones << " bones, blocks " << c.blocks);
        GetGraphicsCaps().gles.hasUniformBuffer = c.blocks;
        for (int bones : {1, 2, 4})
            EXPECT_EQ(c.kind, SkinAndCompare(*mesh, TwoPoses(c.bones), bones)) << bones << " per vertex";
    }
}

TEST_F(SkinningGLESTest, PoseBuffersRoundTheirBonesUpTo8AndTheShaderDeclaresThatCount)
{
    if (!HasES3Context())
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    mesh->CreateMeshIfNeeded();
    const std::vector<Matrix4x4f> poses = TwoPoses(13);
    TransformFeedbackSkinPoseBuffer* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(m_Device->CreateGPUSkinPoseBuffer());
    ASSERT_NE(nullptr, pose);
    m_Device->UpdateSkinPoseBuffer(pose, poses.data(), 13);
    EXPECT_EQ(16, pose->GetBoneCount());
    m_Device->DeleteGPUSkinPoseBuffer(pose);

    const unsigned int channels = TransformFeedbackSkinning::kChannelPosition | TransformFeedbackSkinning::kChannelNormal;
    const std::string text = TransformFeedbackSkinning::GenerateVertexShaderSource(channels, 2, TFMethod::kUniform, 16, true);
    // A find result of 0 means the text starts with this string; GLSL ES wants the version
    // directive ahead of everything else.
    EXPECT_EQ(0u, text.find("#version 300 es\n\nconst int max_bone_count = 16;\n"));
    // Each bone takes three vec4 and not four, so 16 bones fill 48 vectors.
    EXPECT_NE(std::string::npos, text.find("uniform vec4 bones[max_bone_count*3];"));
    EXPECT_NE(std::string::npos, text.find("out vec3 out_normal;"));
    EXPECT_EQ(std::string::npos, text.find("out_tangent"));
    // The skin of the 13 poses runs the program of 16 bones.
    SkinAndCompare(*mesh, poses, 2);
    // The mesh has tangents too, so its program is filed under all three channels, unlike the text
    // generated above. The lookup takes the bone count as given: 16 finds the program, and 13
    // finds nothing because no rounding happens there.
    const unsigned int meshChannels = channels | TransformFeedbackSkinning::kChannelTangent;
    EXPECT_NE(0u, TransformFeedbackSkinning::FindSkinningProgram(meshChannels, 2, TFMethod::kUniform, 16));
    EXPECT_EQ(0u, TransformFeedbackSkinning::FindSkinningProgram(meshChannels, 2, TFMethod::kUniform, 13));
}

TEST_F(SkinningGLESTest, AMeshOfPositionsAloneCapturesOnlyItsPositions)
{
    if (!HasES3Context())
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    // The channels go before the buffers are made, so the stream is laid out without them and its
    // stride drops from 40 to 12.
    mesh->RemoveChannel(kShaderChannelNormal);
    mesh->RemoveChannel(kShaderChannelTangent);
    mesh->CreateMeshIfNeeded();
    ASSERT_EQ(12u, mesh->GetVertexData().GetStream(0).stride);
    SkinAndCompare(*mesh, TwoPoses(2), 4);
    // The key repeats the skin just run: positions only, 4 bones per vertex, and 2 poses rounded
    // up to 8.
    const GLuint program = TransformFeedbackSkinning::FindSkinningProgram(TransformFeedbackSkinning::kChannelPosition, 4, TFMethod::kUniform, 8);
    ASSERT_NE(0u, program);
    GLint varyings = 0;
    m_Device->GetApi().glGetProgramiv(program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    EXPECT_EQ(1, varyings);
    char name[32] = {};
    GLsizei length = 0, size = 0;
    GLenum type = 0;
    // The wrapper has no use for this query: the test loads it itself.
    typedef void (GL_APIENTRY *GetVaryingFunction)(GLuint, GLuint, GLsizei, GLsizei*, GLsizei*, GLenum*, GLchar*);
    const GetVaryingFunction getVarying = reinterpret_cast<GetVaryingFunction>(gles::GetProcAddress_core("glGetTransformFeedbackVarying"));
    ASSERT_NE(nullptr, getVarying);
    getVarying(program, 0, sizeof(name), &length, &size, &type, name);
    EXPECT_STREQ("out_pos", name);
    EXPECT_EQ(static_cast<GLenum>(GL_FLOAT_VEC3), type);
}

TEST_F(SkinningGLESTest, BonesInATextureLeaveTheDeviceTexturesOnTheirUnits)
{
    if (!HasES3Context())
        GTEST_SKIP() << "no ES 3.x context (the ES 2.0 run)";
    ScopedSkinningLimits limits;
    // Both settings are needed to force the texture path: the low limit rules out uniforms for 88
    // and 104 bones, and the next line rules out blocks.
    GetGraphicsCaps().gles.maxVertexUniforms = 1024;
    GetGraphicsCaps().gles.hasUniformBuffer = false;
    // A material's texture on unit 2, the unit active when the bones are written.
    const TextureID id = m_Device->CreateTextureID();
    const uint8_t texel[4] = { 10, 20, 30, 255 };
    m_Device->UploadTexture2D(id, kTexDim2D, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    GfxTextureParam param;
    param.gpuIndex = 2;
    param.textureID = id;
    m_Device->SetTextures(kShaderFragment, 1, &param);
    const GLuint name = TextureIdMapGLES_Query(id)->texture;
    // 81 and then 97 bones: each pose makes a texture of its height.
    for (size_t bones : { size_t(81), size_t(97) })
    {
        SCOPED_TRACE(bones);
        TransformFeedbackSkinPoseBuffer* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(m_Device->CreateGPUSkinPoseBuffer());
        ASSERT_NE(nullptr, pose);
        const std::vector<Matrix4x4f> poses = TwoPoses(bones);
        m_Device->UpdateSkinPoseBuffer(pose, poses.data(), int(bones));
        EXPECT_EQ(TFMethod::kTexture, pose->GetMethod()->GetKind());
        // The material's next draw binds the same texture on the same unit.
        m_Device->SetTextures(kShaderFragment, 1, &param);
        ApiGLES& api = m_Device->GetApi();
        GLint active = 0, bound = 0;
        // The binding query answers for the active unit only, so the test switches to unit 2 and
        // then puts the earlier unit back, leaving the next round with the state the device left.
        api.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        api.glActiveTexture(GL_TEXTURE2);
        api.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        api.glActiveTexture(GLenum(active));
        EXPECT_EQ(GLint(name), bound) << "unit 2 holds another texture than the device's record of it";
        m_Device->DeleteGPUSkinPoseBuffer(pose);
    }
    m_Device->DeleteTexture(id);
}

// At ES 3.1 the device draws through the context's own vertex array, whose
// attributes the wrapper's records describe: a skin after a draw (here the
// position attribute left enabled on another buffer) still reads the mesh.
TEST_F(SkinningGLESTest, ASkinAfterADrawAtES31ReadsItsMesh)
{
    // Replaces the fixture's ES 3.0 device with an ES 3.1 one in the same member, so TearDown
    // deletes the new device.
    SetGfxDevice(nullptr);
    KORVI_DELETE(m_Device, kMemGfxDevice);
    m_Device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
    {
        LogCapture quiet;
        m_Started = m_Device->Init(kGfxLevelES31);
    }
    SetGfxDevice(m_Device);
    if (!HasES3Context() || !GetGraphicsCaps().gles.usesDefaultVertexArray)
        GTEST_SKIP() << "no ES 3.1 context";
    MeshHolder mesh;
    BuildTwoBoneMesh(*mesh);
    mesh->CreateMeshIfNeeded();
    const float other[16] = {};
    GfxBuffer* drawn = m_Device->CreateVertexBuffer();
    m_Device->UpdateBuffer(drawn, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(other), other, 0);
    for (int bones : { 1, 4 })
    {
        SCOPED_TRACE(bones);
        // Repeated for each bone count so that every skin starts with attribute 0 pointing at the
        // other buffer. That buffer holds only zeros, so a skin that read it in place of the mesh
        // would show up as wrong positions.
        m_Device->GetApi().EnableVertexArrayAttrib(0, static_cast<DrawBufferGLES*>(drawn)->GetGLName(), gl::kVertexArrayAttribFloat, 3,
            kChannelFormatFloat, 12, nullptr);
        SkinAndCompare(*mesh, TwoPoses(2), bones);
    }
    m_Device->DeleteBuffer(drawn);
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
    // The fixture's device becomes current again before the ES 2.0 one is deleted, so TearDown
    // finds the state it expects.
    SetGfxDevice(m_Device);
    KORVI_DELETE(device, kMemGfxDevice);
}
