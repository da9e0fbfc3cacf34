/*
 * Skins meshes on the GPU by drawing their vertices as points through a generated vertex shader
 * and capturing the transformed outputs in a buffer. Update rounds the bone count up, picks a way
 * for the matrices to reach the shader (uniform array, uniform block or texture) and uploads them.
 * SkinMesh finds or builds the matching program and queues a request; a call with flush set runs
 * the whole queue with rasterization off. Programs and queue are file-wide state without a lock,
 * and a pose must be updated before it is skinned and must outlive the flush.
 */
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include <map>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GpuProgramParamsGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    // Vertex uniform vectors the driver keeps beside the bone rows.
    enum { kReservedUniformVectors = 10, kBytesPerBone = 48 };
    // Attribute locations of the generated shaders.
    enum { kLocationPosition = 0, kLocationNormal = 2, kLocationTangent = 3, kLocationIndices = 4, kLocationWeights = 5 };
    const gl::TexFormat kBoneTextureFormat = 25;   // GL_RGBA32F
    // A bone is one texture row of three RGBA texels, one texel for each matrix row: 3 * 16 bytes
    // gives the 48 of kBytesPerBone.
    enum { kBoneTexelsPerRow = 3, kBoneTextureCount = 3, kNoBuiltinSampler = 4 };

    bool UniformsHoldBones(int bones)
    {
        // The limit counts single floats, so four make a vector, and a bone takes three vectors.
        // With 1024 floats there are 256 vectors; (256 - 10) / 3 is 82, and the strict comparison
        // accepts up to 81 bones.
        const int vectors = GetGraphicsCaps().gles.maxVertexUniforms / 4;
        return bones < (vectors - kReservedUniformVectors) / 3;
    }
    bool UniformBlockHoldsBones(int bones)
    {
        // The block holds nothing but the bone rows, so the whole block size counts: 16384 bytes /
        // 48 allows 341 bones.
        const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
        return g.hasUniformBuffer && bones <= g.maxUniformBlockSize / kBytesPerBone;
    }
    // Bones are stacked one to a row, so the texture's height is the limit.
    bool TextureHoldsBones(int bones) { return bones <= GetGraphicsCaps().maxTextureSize; }

    // Keeps the matrices in CPU memory and sends them with every draw, because uniform values
    // belong to a program and the same pose may be drawn with several.
    class UniformTFMethod : public TFMethod
    {
    public:
        UniformTFMethod() : TFMethod(kUniform), m_Floats(kMemGfxDevice) {}
        float* MapBoneBuffer(unsigned int floats) override
        {
            // The size is set exactly, not just grown, because BindForRendering derives the number
            // of vectors to upload from it.
            m_Floats.resize_uninitialized(floats);
            return m_Floats.data();
        }
        void UnmapBoneBuffer() override {}
        void BindForRendering(unsigned int location) override
        {
            // glUniform4fv writes to the program in use, so the caller must have made the skinning
            // program current. 768 floats go up as 192 vectors, which is 64 bones.
            gGL->glUniform4fv(static_cast<GLint>(location), static_cast<GLsizei>(m_Floats.size() / 4), m_Floats.data());
        }
        void DoneRendering() override {}
        bool IsBoneCountSupported(int bones) const override { return UniformsHoldBones(bones); }

    private:
        dynamic_array<float> m_Floats;
    };

    // Keeps the matrices in a buffer from the buffer manager. RecordUpdate and RecordRender note
    // its use, and the stall test in MapBoneBuffer decides whether it can be written again.
    class UniformBufferTFMethod : public TFMethod
    {
    public:
        UniformBufferTFMethod() : TFMethod(kUniformBuffer) {}
        ~UniformBufferTFMethod() override
        {
            if (m_Buffer != nullptr)
                m_Buffer->Release();
        }
        float* MapBoneBuffer(unsigned int floats) override
        {
            const int bytes = static_cast<int>(floats * sizeof(float));
            // Takes another buffer when there is none, when the present one is too small, or when
            // writing to it would make the CPU wait for draws that still read it.
            if (m_Buffer == nullptr || m_Buffer->GetSize() < bytes || BufferUpdateCausesStallGLES(m_Buffer))
            {
                if (m_Buffer != nullptr)
                    m_Buffer->Release();
                m_Buffer = GetBufferManagerGLES()->AcquireBuffer(bytes, DataBufferGLES::kConstantBuffer, false);
            }
            m_Buffer->EnsureStorage(bytes);
            // The old contents are invalidated, so the caller has to write every bone the shader
            // will read; nothing carries over from the previous update.
            return static_cast<float*>(m_Buffer->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
        }
        void UnmapBoneBuffer() override
        {
            m_Buffer->Unmap();
            m_Buffer->RecordUpdate();
        }
        // Binding point 0 is the one BuildShader ties MtxBlock to. The location is not needed
        // here, since the link between block and buffer is the binding point.
        void BindForRendering(unsigned int) override { gGL->BindUniformBuffer(0, m_Buffer->GetBuffer()); }
        void DoneRendering() override { m_Buffer->RecordRender(); }
        bool IsBoneCountSupported(int bones) const override { return UniformBlockHoldsBones(bones); }

    private:
        DataBufferGLES* m_Buffer = nullptr;
    };

    // Keeps the matrices in a small ring of textures, one row for each bone. The floats are
    // collected in CPU memory and uploaded on unmap.
    class TextureTFMethod : public TFMethod
    {
    public:
        TextureTFMethod() : TFMethod(kTexture), m_Floats(kMemGfxDevice)
        {
            gGL->glGenTextures(kBoneTextureCount, m_Textures);
        }
        ~TextureTFMethod() override
        {
            // The device may already be gone (its context with it).
            if (gGL != nullptr)
                for (GLuint& texture : m_Textures)
                    gGL->DeleteTexture(texture);
        }
        float* MapBoneBuffer(unsigned int floats) override
        {
            // Kept for UnmapBoneBuffer, which needs the height of this update. The float array
            // only grows, so its size may stand for an earlier, larger pose.
            m_Bones = static_cast<int>(floats / TransformFeedbackSkinPoseBuffer::kFloatsPerBone);
            if (m_Floats.size() < floats)
                m_Floats.resize_uninitialized(floats);
            return m_Floats.data();
        }
        void UnmapBoneBuffer() override
        {
            // Each texture is as tall as the bones it holds: the shader
            // addresses rows by 1 / bone count, so another height misreads.
            GLuint& texture = m_Textures[m_Current];
            // The allocated counts start at 0, so the first upload into each slot replaces the
            // name made in the constructor with a texture that has storage.
            if (m_AllocatedBones[m_Current] != m_Bones)
            {
                // The state cache drops the name before it is deleted: GL may hand the same number
                // out again, and a stale record would then match the new texture.
                gles::ForgetTexture(*g_DeviceStateGLES, texture);
                gGL->DeleteTexture(texture);
                texture = gGL->CreateTexture(kTexDim2D, kBoneTextureFormat, kBoneTexelsPerRow, m_Bones, 1);
                // The shader reads a texel at 1/6, 1/2 and 5/6 across: near,
                // not on, the first and last centres, so filtering would blend.
                // Bound on the unit it is drawn from, through the device's
                // unit cache: bound behind it, the active unit would keep a
                // record of the material texture the bones replaced there.
                gles::SetTexture(*g_DeviceStateGLES, texture, kTexDim2D, 0, kNoBuiltinSampler);
                // glTexParameteri acts on the bound texture, so the bind above has to come first.
                // GL's default minifying filter also expects mipmaps, which this texture is not
                // given.
                gGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                gGL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                m_AllocatedBones[m_Current] = m_Bones;
            }
            // The byte count comes from m_Bones, not from the array, which may be longer. 64 bones
            // are 64 rows and 3072 bytes.
            gGL->TextureSubImage(texture, kTexDim2D, kBoneTextureFormat, 0, 0, 0, 0, kBoneTexelsPerRow, m_Bones, 1,
                m_Bones * kBytesPerBone, m_Floats.data());
        }
        void BindForRendering(unsigned int) override
        {
            // Through the device's unit cache, so its later binds stay right.
            gles::SetTexture(*g_DeviceStateGLES, m_Textures[m_Current], kTexDim2D, 0, kNoBuiltinSampler);
        }
        void DoneRendering() override
        {
            gles::SetTexture(*g_DeviceStateGLES, 0, kTexDim2D, 0, kNoBuiltinSampler);
            // Moving on after the draw sends the next upload to a different texture from the one
            // the GPU was just told to read; the slots run 0, 1, 2, 0.
            m_Current = (m_Current + 1) % kBoneTextureCount;
        }
        bool IsBoneCountSupported(int bones) const override { return TextureHoldsBones(bones); }

    private:
        dynamic_array<float> m_Floats;
        GLuint m_Textures[kBoneTextureCount] = {};
        int m_AllocatedBones[kBoneTextureCount] = {};
        int m_Current = 0;
        int m_Bones = 0;
    };

    // A linked skinning program with what is needed to feed it. The vertex shader's name is kept
    // so that cleanup can delete it along with the program.
    struct TFShader
    {
        GLuint program = 0;
        GLuint vertexShader = 0;
        // The location of "bones" (uniforms, texture) or the index of "MtxBlock".
        GLint bones = -1;
    };

    // One queued draw. All pointers are borrowed, so the buffers, the method and the cached shader
    // must stay alive until the flush. The matrices are not copied either: the method is asked for
    // them when the draw runs, so an update between queueing and flushing changes what is drawn.
    struct DeferredSkinningOperation
    {
        GfxBuffer* source;
        uint32_t sourceStride;
        const TFShader* shader;
        GfxBuffer* output;
        TFMethod* method;
        GfxBuffer* skinData;
        int vertexCount;
        int bonesPerVertex;
        unsigned int channels;
    };

    typedef std::map<uint64_t, TFShader> ShaderMap;
    // Queued requests point at the entries. Adding to a std::map leaves them in place, but erasing
    // does not, so the queue is emptied whenever this map is.
    ShaderMap s_Shaders;
    GLuint s_FragmentShader = 0;
    // By program, so that one flush runs each program's requests together.
    std::multimap<GLuint, DeferredSkinningOperation> s_Queue;

    uint64_t ShaderKey(unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount)
    {
        // Packs everything that changes the generated source: channels in bits 0 to 15, bones per
        // vertex in 16 to 18, kind from 19 and bone count from 25. Four bones per vertex add 4 <<
        // 16 and 64 bones add 64 << 25. Kind must stay below 64 or it would run into the bone
        // count.
        return uint64_t(channels & 0xFFFF) | (uint64_t(bonesPerVertex & 7) << 16) | (uint64_t(kind) << 19) | (uint64_t(uint32_t(boneCount)) << 25);
    }

    bool IsESLevel() { return IsGfxLevelES(GetGraphicsCaps().gles.featureLevel); }

    bool EnsureFragmentShader()
    {
        // One fragment shader serves all skinning programs. It exists only because an ES program
        // does not link without one; with rasterization off it never runs. After a failure the
        // name stays 0, so the next build tries again.
        if (s_FragmentShader != 0)
            return true;
        std::string text = std::string("#version ") + (IsESLevel() ? "300 es" : "150") + "\n" + "\n";
        // ES fragment shaders have no default precision for floats, so outcol would not compile
        // without this line.
        if (IsESLevel())
            text += "precision lowp float;\n";
        text += "out vec4 outcol;\n";
        text += "void main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";
        GLuint shader = gGL->CreateShader(gl::kFragmentShaderStage, text.c_str());
        if (!gGL->CheckShader(shader))
        {
            printf_console("ERROR: Unable to compile Transform Feedback fragment shader!\n");
            return false;
        }
        s_FragmentShader = shader;
        return true;
    }

    // Compiles, links and caches the program for a key. Null means a step failed; nothing is
    // cached then, and the next request with that key builds again.
    const TFShader* BuildShader(uint64_t key, unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount)
    {
        if (!EnsureFragmentShader())
            return nullptr;
        const std::string text = TransformFeedbackSkinning::GenerateVertexShaderSource(channels, bonesPerVertex, kind, boneCount, IsESLevel());
        TFShader shader;
        shader.vertexShader = gGL->CreateShader(gl::kVertexShaderStage, text.c_str());
        if (!gGL->CheckShader(shader.vertexShader))
        {
            printf_console("ERROR: Unable to compile Transform Feedback vertex shader!\n");
            return nullptr;
        }
        shader.program = gGL->CreateGraphicsProgram(shader.vertexShader, 0, 0, 0, s_FragmentShader);
        // The order here is the layout of the output buffer: position, normal, tangent, without
        // gaps. CapturedStride must count the same channels.
        const char* varyings[3];
        int count = 0;
        if (channels & TransformFeedbackSkinning::kChannelPosition)
            varyings[count++] = "out_pos";
        if (channels & TransformFeedbackSkinning::kChannelNormal)
            varyings[count++] = "out_normal";
        if (channels & TransformFeedbackSkinning::kChannelTangent)
            varyings[count++] = "out_tangent";
        // GL takes the list of captured outputs into account at the next link, so this must come
        // before LinkProgram.
        gGL->glTransformFeedbackVaryings(shader.program, count, varyings, GL_INTERLEAVED_ATTRIBS);
        gGL->LinkProgram(shader.program);
        if (!gGL->CheckProgram(shader.program))
        {
            printf_console("ERROR: Unable to link Transform Feedback shader!\n");
            gGL->DeleteShader(shader.vertexShader);
            return nullptr;
        }
        if (kind == TFMethod::kUniformBuffer)
        {
            // The block is tied to binding point 0, where UniformBufferTFMethod binds its buffer.
            // An absent block gives GL_INVALID_INDEX, which is stored as -1 and is not bound.
            const GLuint block = gGL->glGetUniformBlockIndex(shader.program, "MtxBlock");
            shader.bones = static_cast<GLint>(block);
            if (block != GL_INVALID_INDEX)
                gGL->glUniformBlockBinding(shader.program, block, 0);
        }
        else
        {
            shader.bones = gGL->glGetUniformLocation(shader.program, "bones");
            if (kind == TFMethod::kTexture)
            {
                // glUniform1i changes the current program, so it is made current first, through
                // the device state so that its record stays right. The sampler then reads unit 0,
                // where TextureTFMethod binds.
                gles::UseGLSLProgram(*g_DeviceStateGLES, shader.program, false, 0);
                gGL->glUniform1i(shader.bones, 0);
            }
        }
        // The returned pointer stays valid while later programs are added, which the queue relies
        // on.
        return &(s_Shaders[key] = shader);
    }

    // The bytes one vertex's captured outputs take.
    unsigned int CapturedStride(unsigned int channels)
    {
        // With all three channels this is 12 + 12 + 16 = 40 bytes, so 1000 vertices need 40000
        // bytes of output.
        return ((channels & TransformFeedbackSkinning::kChannelPosition) ? 12u : 0u) + ((channels & TransformFeedbackSkinning::kChannelNormal) ? 12u : 0u)
            + ((channels & TransformFeedbackSkinning::kChannelTangent) ? 16u : 0u);
    }

    void ExecuteOperation(const DeferredSkinningOperation& op)
    {
        ApiGLES& api = *gGL;
        DrawBufferGLES& output = *static_cast<DrawBufferGLES*>(op.output);
        const unsigned int bytes = unsigned(op.vertexCount) * CapturedStride(op.channels);
        // The output must have its buffer and enough storage before it is bound, as the capture
        // writes straight into it and cannot make it grow.
        output.EnsureBuffer(bytes);
        output.GetBuffer()->EnsureStorage(static_cast<int>(bytes));
        api.BindTransformFeedbackBuffer(0, output.GetGLName());
        // The program has to be current before BindForRendering, because the uniform method writes
        // its matrices into the current program.
        gles::UseGLSLProgram(*g_DeviceStateGLES, op.shader->program, false, 0);
        op.method->BindForRendering(static_cast<unsigned int>(op.shader->bones));

        // The mesh stream: position, then normal, then tangent, packed.
        const GLuint mesh = static_cast<DrawBufferGLES*>(op.source)->GetGLName();
        const GLuint skin = static_cast<DrawBufferGLES*>(op.skinData)->GetGLName();
        // The attributes go on the vertex array the device draws through,
        // the one the wrapper's attribute records describe.
        const GLsizei stride = static_cast<GLsizei>(op.sourceStride);
        api.EnableVertexArrayAttrib(kLocationPosition, mesh, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, stride, nullptr);
        // Follows the packed layout: normals start at 12, and tangents at 24 with normals or at 12
        // without.
        uintptr_t offset = 12;
        if (op.channels & TransformFeedbackSkinning::kChannelNormal)
        {
            api.EnableVertexArrayAttrib(kLocationNormal, mesh, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, stride,
                reinterpret_cast<const void*>(offset));
            offset += 12;
        }
        if (op.channels & TransformFeedbackSkinning::kChannelTangent)
            api.EnableVertexArrayAttrib(kLocationTangent, mesh, gl::kVertexArrayAttribFloat, 4, kChannelFormatFloat, stride,
                reinterpret_cast<const void*>(offset));
        // The influences: an index (1 bone), or the weights then the indices.
        if (op.bonesPerVertex == 1)
            api.EnableVertexArrayAttrib(kLocationIndices, skin, gl::kVertexArrayAttribInteger, 1, kChannelFormatUInt32, 4, nullptr);
        else
        {
            const int n = op.bonesPerVertex;
            // A vertex has n weights and n indices of 4 bytes each. For 4 bones the stride is 32
            // and the indices start at byte 16.
            const GLsizei influenceStride = static_cast<GLsizei>(n * 8);
            api.EnableVertexArrayAttrib(kLocationWeights, skin, gl::kVertexArrayAttribFloat, n, kChannelFormatFloat, influenceStride, nullptr);
            api.EnableVertexArrayAttrib(kLocationIndices, skin, gl::kVertexArrayAttribInteger, n, kChannelFormatUInt32, influenceStride,
                reinterpret_cast<const void*>(uintptr_t(n * 4)));
        }
        // Points give exactly one captured vertex for each input vertex, in the same order, so the
        // output keeps the mesh's vertex numbering.
        api.DrawCapture(kPrimitivePoints, static_cast<GLsizei>(op.vertexCount));
        op.method->DoneRendering();
        output.GetBuffer()->RecordUpdate();
        // All five are switched off, whichever were used, so that no array of this request stays
        // enabled for the next one or for the device's own draws.
        for (int attrib : { kLocationPosition, kLocationNormal, kLocationTangent, kLocationIndices, kLocationWeights })
            api.DisableVertexArrayAttrib(static_cast<GLuint>(attrib));
    }

    // Runs and empties the queue. Requests of one program keep the order they were queued in, but
    // programs run in the order of their GL names, so a request must not rely on the output of one
    // queued under another program.
    void Flush()
    {
        ApiGLES& api = *gGL;
        api.Enable(gl::kRasterizerDiscard);
        for (const std::multimap<GLuint, DeferredSkinningOperation>::value_type& entry : s_Queue)
            ExecuteOperation(entry.second);
        s_Queue.clear();
        api.Disable(gl::kRasterizerDiscard);
        // Binding points are left empty, so that the captured buffer can serve as a vertex source
        // and later draws do not see the bones. Without uniform buffer support there is no binding
        // point 0 to clear.
        if (GetGraphicsCaps().gles.maxUniformBufferBindings > 0)
            api.BindUniformBuffer(0, 0);
        api.BindTransformFeedbackBuffer(0, 0);
    }
}

TransformFeedbackSkinPoseBuffer::~TransformFeedbackSkinPoseBuffer()
{
    // The method is made by the first Update that has matrices, so a pose that was never updated
    // has none.
    if (m_Method != nullptr)
        KORVI_DELETE(m_Method, kMemGfxDevice);
}

void TransformFeedbackSkinPoseBuffer::Update(const Matrix4x4f* matrices, int count)
{
    if (matrices == nullptr || count <= 0)
        return;
    // Rounds up to a whole number of steps: with a step of S, 1 to S matrices give S and S + 1
    // give 2S. The count is compiled into the shader, so rounding lets poses of similar size share
    // a program.
    const int capacity = (count + kBoneCapacityStep - 1) / kBoneCapacityStep * kBoneCapacityStep;
    // A method is kept as long as it can hold the new capacity, even if a preferred one would fit
    // again after shrinking. An unchanged capacity needs no new check.
    if (capacity != m_BoneCount && m_Method != nullptr && !m_Method->IsBoneCountSupported(capacity))
        KORVI_DELETE(m_Method, kMemGfxDevice);
    if (m_Method == nullptr)
    {
        // Tried in order of preference: plain uniforms for small poses, then a uniform block, then
        // the texture.
        if (UniformsHoldBones(capacity))
            m_Method = KORVI_NEW(UniformTFMethod, kMemGfxDevice)();
        else if (UniformBlockHoldsBones(capacity))
            m_Method = KORVI_NEW(UniformBufferTFMethod, kMemGfxDevice)();
        else
            m_Method = KORVI_NEW(TextureTFMethod, kMemGfxDevice)();
    }
    // SkinMesh builds the shader for this rounded count, which has to match the array size or
    // texture height the method uses.
    m_BoneCount = capacity;
    float* out = m_Method->MapBoneBuffer(unsigned(capacity) * kFloatsPerBone);
    if (out == nullptr)
        return;
    // Slots from count up to the capacity are not written, so the mesh's bone indices must stay
    // below count.
    const int bones = count < capacity ? count : capacity;
    // Stores the top three rows of each matrix, row after row, and the shader adds the fourth.
    // With 12 floats a bone, row 1, column 3 of bone 2 lands at 2 * 12 + 4 + 3 = 31.
    for (int b = 0; b < bones; b++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++)
                out[b * kFloatsPerBone + r * 4 + c] = matrices[b].Get(r, c);
    m_Method->UnmapBoneBuffer();
}

// Writes the GLSL for one combination of channels, influences, bone source and bone count.
// Attribute locations come from the same constants ExecuteOperation binds with, and the output
// names must match those BuildShader captures.
std::string TransformFeedbackSkinning::GenerateVertexShaderSource(unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount,
    bool es)
{
    const bool normals = (channels & kChannelNormal) != 0;
    const bool tangents = (channels & kChannelTangent) != 0;
    const char* precision = es ? " highp " : " ";
    std::string s = std::string("#version ") + (es ? "300 es\n" : "150\n") + "\n";
    // GLSL 1.50 has no location qualifier for vertex inputs without this extension; ES 3.00 has it
    // built in.
    if (!es)
        s += "#extension GL_ARB_explicit_attrib_location : enable\n";
    // half_texel moves a lookup to the middle of its row: for bone 2 of 64, 2/64 + 0.5/64 is
    // 2.5/64, the centre of the third row.
    s += "const int max_bone_count = " + std::to_string(boneCount) + ";\nconst" + precision
        + "float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst" + precision
        + "float half_texel = 0.5 * max_bone_count_inv; \nlayout(location=" + std::to_string(kLocationPosition) + ") in vec3 in_vertex;\n";
    if (normals)
        s += "layout(location=" + std::to_string(kLocationNormal) + ") in vec3 in_normal;\n";
    if (tangents)
        s += "layout(location=" + std::to_string(kLocationTangent) + ") in vec4 in_tangent;\n";
    const std::string indices = "layout(location=" + std::to_string(kLocationIndices) + ") in ";
    const std::string weights = "layout(location=" + std::to_string(kLocationWeights) + ") in ";
    if (bonesPerVertex == 2)
        s += indices + "ivec2 in_boneIndices;\n" + weights + "vec2  in_boneWeights;\n";
    else if (bonesPerVertex == 4)
        s += indices + "ivec4 in_boneIndices;\n" + weights + "vec4  in_boneWeights;\n";
    else
        s += indices + "int in_boneIndices;\n";
    s += "out vec3 out_pos;\n";
    if (normals)
        s += "out vec3 out_normal;\n";
    if (tangents)
        s += "out vec4 out_tangent;\n";
    s += "\n";
    if (kind == TFMethod::kUniform)
        s += "uniform vec4 bones[max_bone_count*3];\n";
    else if (kind == TFMethod::kUniformBuffer)
        s += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n";
    else
        // A vertex shader's samplers default to low precision on ES, which
        // drivers may honour by reading the matrices as half floats.
        s += std::string("uniform") + precision + "sampler2D bones;\n";
    // The macro has to stay on a single line, so no piece before its closing part may contain a
    // newline. In the texture case the level is given explicitly, as a vertex shader has no
    // derivatives to choose one from.
    s += "#define GET_MATRIX(idx) ";
    if (kind == TFMethod::kUniform)
        s += "mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
    else if (kind == TFMethod::kUniformBuffer)
        s += "mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]";
    else
        s += std::string("mat4(") + "textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
            + "textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
            + "textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ";
    // The stored rows become the columns of the mat4, and the constant last one completes it. The
    // shader therefore multiplies vector * matrix, which takes the dot product of the vector with
    // each stored row.
    s += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (bonesPerVertex == 2 || bonesPerVertex == 4)
    {
        static const char* const kComponents[4] = { "x", "y", "z", "w" };
        // The first influence is always applied. The others are added only for weights above zero,
        // which spares the matrix reads of unused slots.
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n";
        for (int i = 1; i < bonesPerVertex; i++)
        {
            s += "\tif(in_boneWeights[" + std::to_string(i) + "] > 0.0)\n";
            s += std::string("\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.") + kComponents[i] + ") * in_boneWeights[" + std::to_string(i)
                + "] ;\n ";
        }
    }
    else
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    s += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // A w of 0 leaves the bone's translation out of directions, and normalizing undoes the length
    // change from blending or scale. The tangent's own w is passed on untouched.
    if (normals)
        s += "\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n";
    if (tangents)
        s += "\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, in_tangent.w);\n";
    s += "}\n";
    return s;
}

void TransformFeedbackSkinning::SkinMesh(const VertexStreamSource& source, GfxBuffer* skinData, GPUSkinPoseBuffer* poses, GfxBuffer* output,
    int vertexCount, int bonesPerVertex, unsigned int channels, bool flush)
{
    const TransformFeedbackSkinPoseBuffer* pose = static_cast<const TransformFeedbackSkinPoseBuffer*>(poses);
    // A request that fails these checks is dropped without a message. The cast above is unchecked,
    // so the pose must really be a TransformFeedbackSkinPoseBuffer.
    const bool valid = gGL != nullptr && g_DeviceStateGLES != nullptr && source.buffer != nullptr && skinData != nullptr && pose != nullptr
        && pose->GetMethod() != nullptr && output != nullptr && vertexCount > 0
        && (bonesPerVertex == 1 || bonesPerVertex == 2 || bonesPerVertex == 4);
    // The mesh stream must hold the channels it is read for.
    const unsigned int readStride = 12 + ((channels & kChannelNormal) ? 12u : 0u) + ((channels & kChannelTangent) ? 16u : 0u);
    // Position is always read, so the least stride is 12. With normals and tangents it is 40, and
    // a stream with a stride of 24 would be turned down because its tangents would come from the
    // next vertex.
    if (valid && source.stride >= readStride)
    {
        const int bones = pose->GetBoneCount();
        const TFMethod::Kind kind = pose->GetMethod()->GetKind();
        const uint64_t key = ShaderKey(channels, bonesPerVertex, kind, bones);
        ShaderMap::const_iterator it = s_Shaders.find(key);
        const TFShader* shader = it != s_Shaders.end() ? &it->second : BuildShader(key, channels, bonesPerVertex, kind, bones);
        if (shader != nullptr)
        {
            const DeferredSkinningOperation op = { source.buffer, source.stride, shader, output, pose->GetMethod(), skinData, vertexCount,
                bonesPerVertex, channels };
            s_Queue.insert(std::make_pair(shader->program, op));
        }
    }
    // Does not depend on this call's own request: a last call that was turned down still runs what
    // earlier calls queued.
    if (flush && !s_Queue.empty())
        Flush();
}

// Deletes the programs and shaders while the context is alive. The queue goes first because its
// requests point into the shader map; they are dropped, not drawn.
void TransformFeedbackSkinning::CleanupTransformFeedbackShaders()
{
    s_Queue.clear();
    if (gGL != nullptr)
    {
        gGL->DeleteShader(s_FragmentShader);
        for (ShaderMap::value_type& entry : s_Shaders)
        {
            gGL->DeleteProgram(entry.second.program);
            gGL->DeleteShader(entry.second.vertexShader);
        }
    }
    s_FragmentShader = 0;
    s_Shaders.clear();
}

// Drops the same state without any GL call, for when the context is gone and its names mean
// nothing. The next request builds its program anew.
void TransformFeedbackSkinning::ForgetTransformFeedbackShaders()
{
    s_Queue.clear();
    s_FragmentShader = 0;
    s_Shaders.clear();
}

// Only looks in the cache: 0 means that no program has been built for this combination, and none
// is built here.
GLuint TransformFeedbackSkinning::FindSkinningProgram(unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount)
{
    ShaderMap::const_iterator it = s_Shaders.find(ShaderKey(channels, bonesPerVertex, kind, boneCount));
    return it != s_Shaders.end() ? it->second.program : 0;
}

int TransformFeedbackSkinning::GetQueuedCount() { return static_cast<int>(s_Queue.size()); }
