// Skinning on the GPU through transform feedback (OpenGL ES 3.0 and later):
// a vertex program per bone count (1, 2, 4) and channel set (positions;
// with normals; with normals and tangents) blends the bone rows of the pose
// buffer exactly as the CPU kernels do (rows 0-2 of each matrix, weights as
// stored, normals and tangents not renormalised, tangent w copied) and the
// results are captured, interleaved, into the destination buffer. The
// rasteriser is off meanwhile. Stream 0 of a skinned mesh holds its
// positions, normals and tangents packed in that order, which is the only
// layout the capture can write; any other is refused with an error.
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    // Attribute locations of the skinning programs.
    enum { kSkinPosition = 0, kSkinNormal = 1, kSkinTangent = 2, kSkinWeights = 3, kSkinIndices = 4 };
    enum { kSkinChannelPositions = 0, kSkinChannelNormals = 1, kSkinChannelTangents = 2 };
    // Vectors kept free for the driver beside the pose rows.
    enum { kReservedUniformVectors = 16, kMaxSkinBonesGLES = 1024 };

    class GPUSkinPoseBufferGLES : public GPUSkinPoseBuffer
    {
    public:
        GPUSkinPoseBufferGLES() : rows(kMemGfxDevice) {}
        // Three rows per bone.
        dynamic_array<float> rows;
    };

    int BoneSlot(int bonesPerVertex) { return bonesPerVertex == 1 ? 0 : bonesPerVertex == 2 ? 1 : 2; }

    std::string SkinningVertexSource(int bonesPerVertex, int channels, int maxBones)
    {
        std::string s = "#version 300 es\n";
        s += "#define MAX_ROWS " + std::to_string(maxBones * 3) + "\n";
        s += "layout(location = 0) in vec3 in_Position;\n";
        if (channels >= kSkinChannelNormals)
            s += "layout(location = 1) in vec3 in_Normal;\n";
        if (channels >= kSkinChannelTangents)
            s += "layout(location = 2) in vec4 in_Tangent;\n";
        if (bonesPerVertex == 1)
            s += "layout(location = 4) in int in_Indices;\n";
        else if (bonesPerVertex == 2)
            s += "layout(location = 3) in vec2 in_Weights;\nlayout(location = 4) in ivec2 in_Indices;\n";
        else
            s += "layout(location = 3) in vec4 in_Weights;\nlayout(location = 4) in ivec4 in_Indices;\n";
        s += "uniform vec4 u_Poses[MAX_ROWS];\n";
        s += "out vec3 v_Position;\n";
        if (channels >= kSkinChannelNormals)
            s += "out vec3 v_Normal;\n";
        if (channels >= kSkinChannelTangents)
            s += "out vec4 v_Tangent;\n";
        s += "void main()\n{\n";
        if (bonesPerVertex == 1)
            s += "    int b = in_Indices * 3;\n"
                 "    vec4 r0 = u_Poses[b], r1 = u_Poses[b + 1], r2 = u_Poses[b + 2];\n";
        else
        {
            s += "    vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);\n";
            for (int k = 0; k < bonesPerVertex; k++)
            {
                const std::string i = "in_Indices[" + std::to_string(k) + "] * 3";
                const std::string w = "in_Weights[" + std::to_string(k) + "]";
                s += "    r0 += u_Poses[" + i + "] * " + w + ";\n";
                s += "    r1 += u_Poses[" + i + " + 1] * " + w + ";\n";
                s += "    r2 += u_Poses[" + i + " + 2] * " + w + ";\n";
            }
        }
        s += "    vec4 p = vec4(in_Position, 1.0);\n"
             "    v_Position = vec3(dot(r0, p), dot(r1, p), dot(r2, p));\n";
        if (channels >= kSkinChannelNormals)
            s += "    v_Normal = vec3(dot(r0.xyz, in_Normal), dot(r1.xyz, in_Normal), dot(r2.xyz, in_Normal));\n";
        if (channels >= kSkinChannelTangents)
            s += "    v_Tangent = vec4(dot(r0.xyz, in_Tangent.xyz), dot(r1.xyz, in_Tangent.xyz), dot(r2.xyz, in_Tangent.xyz), in_Tangent.w);\n";
        s += "    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n";
        return s;
    }

    const char* const kSkinningFragmentSource = "#version 300 es\nprecision mediump float;\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.0); }\n";

    // Which channel set stream 0 carries; -1 for a layout the capture cannot write.
    int SkinChannelSet(unsigned int channelMask, uint32_t stride)
    {
        const unsigned int position = 1u << kShaderChannelVertex, normal = 1u << kShaderChannelNormal, tangent = 1u << kShaderChannelTangent;
        if (channelMask == position && stride == 12)
            return kSkinChannelPositions;
        if (channelMask == (position | normal) && stride == 24)
            return kSkinChannelNormals;
        if (channelMask == (position | normal | tangent) && stride == 40)
            return kSkinChannelTangents;
        return -1;
    }
}

int GfxDeviceGLES::GetMaxGPUSkinBones() const
{
    const int vectors = GetGraphicsCaps().gles.maxVertexUniforms / 4;
    int bones = (vectors - kReservedUniformVectors) / 3;
    return bones > kMaxSkinBonesGLES ? kMaxSkinBonesGLES : (bones < 0 ? 0 : bones);
}

GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    // Without room for one bone's rows no renderer can be skinned here, and
    // without a pose buffer none asks to be.
    if (!GetGraphicsCaps().hasGPUSkinning || GetMaxGPUSkinBones() < 1)
        return nullptr;
    return KORVI_NEW(GPUSkinPoseBufferGLES, kMemGfxDevice)();
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    GPUSkinPoseBufferGLES* own = static_cast<GPUSkinPoseBufferGLES*>(buffer);
    KORVI_DELETE(own, kMemGfxDevice);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount)
{
    if (buffer == nullptr || poses == nullptr || boneCount < 0)
        return;
    GPUSkinPoseBufferGLES& own = *static_cast<GPUSkinPoseBufferGLES*>(buffer);
    own.rows.resize_uninitialized(size_t(boneCount) * 12);
    for (int b = 0; b < boneCount; b++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++)
                own.rows[size_t(b) * 12 + size_t(r) * 4 + size_t(c)] = poses[b].Get(r, c);
    own.m_BoneCount = boneCount;
}

unsigned int GfxDeviceGLES::GetSkinningProgram(int bonesPerVertex, int channels, int& posesLocation)
{
    const int slot = BoneSlot(bonesPerVertex) * 3 + channels;
    if (m_SkinPrograms[slot] != 0)
    {
        posesLocation = m_SkinPoseLocations[slot];
        return m_SkinPrograms[slot];
    }
    const std::string vertexSource = SkinningVertexSource(bonesPerVertex, channels, GetMaxGPUSkinBones());
    GLuint vertex = m_Api.CreateShader(gl::kVertexShaderStage, vertexSource.c_str());
    GLuint fragment = m_Api.CreateShader(gl::kFragmentShaderStage, kSkinningFragmentSource);
    if (!m_Api.CheckShader(vertex) || !m_Api.CheckShader(fragment))
    {
        m_Api.DeleteShader(vertex);
        m_Api.DeleteShader(fragment);
        return 0;
    }
    GLuint program = m_Api.CreateGraphicsProgram(vertex, 0, 0, 0, fragment);
    const char* varyings[3] = { "v_Position", "v_Normal", "v_Tangent" };
    m_Api.glTransformFeedbackVaryings(program, channels + 1, varyings, GL_INTERLEAVED_ATTRIBS);
    m_Api.LinkProgram(program);
    m_Api.DeleteShader(vertex);
    m_Api.DeleteShader(fragment);
    if (!m_Api.CheckProgram(program))
        return 0;
    m_SkinPrograms[slot] = program;
    m_SkinPoseLocations[slot] = m_Api.glGetUniformLocation(program, "u_Poses");
    posesLocation = m_SkinPoseLocations[slot];
    return program;
}

void GfxDeviceGLES::SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
    int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame)
{
    (void)lastThisFrame;
    if (!GetGraphicsCaps().hasGPUSkinning || source.buffer == nullptr || skinBuffer == nullptr || poses == nullptr || dest == nullptr ||
        vertexCount <= 0 || (bonesPerVertex != 1 && bonesPerVertex != 2 && bonesPerVertex != 4))
        return;
    const int channels = SkinChannelSet(channelMask, source.stride);
    if (channels < 0)
    {
        ErrorString("Skinning on the GPU needs positions, normals and tangents alone in the first vertex stream");
        return;
    }
    const GPUSkinPoseBufferGLES& pose = *static_cast<const GPUSkinPoseBufferGLES*>(poses);
    if (pose.m_BoneCount <= 0 || pose.m_BoneCount > GetMaxGPUSkinBones())
    {
        ErrorString(Format("Skinning on the GPU supports at most %d bones", GetMaxGPUSkinBones()).c_str());
        return;
    }
    const GLuint sourceName = static_cast<DrawBufferGLES*>(source.buffer)->GetGLName();
    const GLuint skinName = static_cast<DrawBufferGLES*>(skinBuffer)->GetGLName();
    DrawBufferGLES& destination = *static_cast<DrawBufferGLES*>(dest);
    const GLuint destName = destination.GetGLName();
    if (sourceName == 0 || skinName == 0 || destName == 0 || destination.GetBufferSize() < uint32_t(vertexCount) * source.stride)
        return;
    int posesLocation = -1;
    const GLuint program = GetSkinningProgram(bonesPerVertex, channels, posesLocation);
    if (program == 0)
        return;

    m_Api.BindVertexArray(0);
    for (int attrib = 0; attrib < 16; attrib++)
        m_Api.DisableVertexArrayAttrib(GLuint(attrib));
    const GLsizei stride = GLsizei(source.stride);
    m_Api.EnableVertexArrayAttrib(kSkinPosition, sourceName, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, stride, nullptr);
    if (channels >= kSkinChannelNormals)
        m_Api.EnableVertexArrayAttrib(kSkinNormal, sourceName, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, stride,
            reinterpret_cast<const void*>(uintptr_t(12)));
    if (channels >= kSkinChannelTangents)
        m_Api.EnableVertexArrayAttrib(kSkinTangent, sourceName, gl::kVertexArrayAttribFloat, 4, kChannelFormatFloat, stride,
            reinterpret_cast<const void*>(uintptr_t(24)));
    // The influences as the mesh keeps them: an index (1 bone), two weights
    // then two indices, or four weights then four indices.
    if (bonesPerVertex == 1)
        m_Api.EnableVertexArrayAttrib(kSkinIndices, skinName, gl::kVertexArrayAttribInteger, 1, kChannelFormatUInt32, 4, nullptr);
    else
    {
        const GLsizei influenceStride = GLsizei(bonesPerVertex * 8);
        m_Api.EnableVertexArrayAttrib(kSkinWeights, skinName, gl::kVertexArrayAttribFloat, bonesPerVertex, kChannelFormatFloat,
            influenceStride, nullptr);
        m_Api.EnableVertexArrayAttrib(kSkinIndices, skinName, gl::kVertexArrayAttribInteger, bonesPerVertex, kChannelFormatUInt32,
            influenceStride, reinterpret_cast<const void*>(uintptr_t(bonesPerVertex * 4)));
    }
    m_Api.BindProgram(program, false);
    m_Api.glUniform4fv(posesLocation, GLsizei(pose.m_BoneCount * 3), pose.rows.data());
    m_Api.BindTransformFeedbackBuffer(0, destName);
    m_Api.Enable(gl::kRasterizerDiscard);
    m_Api.DrawCapture(kPrimitivePoints, GLsizei(vertexCount));
    m_Api.Disable(gl::kRasterizerDiscard);
    m_Api.BindTransformFeedbackBuffer(0, 0);
    for (int attrib : { kSkinPosition, kSkinNormal, kSkinTangent, kSkinWeights, kSkinIndices })
        m_Api.DisableVertexArrayAttrib(GLuint(attrib));
    // The engine's program binding is rebound with its next pass.
    m_ActiveProgram = nullptr;
    m_ActiveParams = nullptr;
}
