// Uniform reflection and parameter application on Mesa: what a linked
// program reports (types, shapes, arrays, renamed and matrix-row names,
// texture units, built-in matrices), parameter buffers prepared from
// property sheets applied through glUniform with the uniform cache, the
// bounds on record counts and constant-buffer writes, and textures handed to
// the device. Run in both Mesa modes.
#include <cmath>
#include <limits>
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GpuProgramParamsGLES.h"
#include "Runtime/GfxDevice/opengles/UniformCacheGLES.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // Both stages share one source, split by the VERTEX and FRAGMENT defines. The last elements of
    // _Arr and _Big are read on purpose: a driver may report an array only up to its highest used
    // element, and the tests expect sizes 3 and 20. _Big is 20 x 4 = 80 words, more than the
    // uniform cache compares.
    const char kReflectionProgram[] =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "uniform float _F;\nuniform vec2 _V2;\nuniform vec4 _V;\nuniform vec4 _Arr[3];\nuniform ivec3 _I3;\nuniform bool _B;\n"
        "uniform mat4 _M;\nuniform mat3 _M3;\nuniform vec4 hlslcc_mtx4glstate_matrix_mvp[4];\nuniform float hlslcc_zcmp_Depth;\n"
        "uniform vec4 _Big[20];\n"
        "void main() {\n"
        "  vec4 p = _glesVertex * _F + vec4(_V2, 0.0, 0.0) + _V + _Arr[0] + _Arr[2] + vec4(_I3, 0.0) + _M * _glesVertex;\n"
        "  p.xyz += _M3 * p.xyz + _Big[19].xyz + _Big[0].xyz;\n"
        "  if (_B) p.x += hlslcc_zcmp_Depth;\n"
        "  gl_Position = hlslcc_mtx4glstate_matrix_mvp[0] * p.x + hlslcc_mtx4glstate_matrix_mvp[3] * p.y;\n"
        "}\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nuniform sampler2D _MainTex;\nuniform sampler2D _Second;\n"
        "void main() { gl_FragColor = texture2D(_MainTex, vec2(0.5)) + texture2D(_Second, vec2(0.5)); }\n#endif\n";

    // Searches the plain uniforms only; members of constant buffers live in their own valueParams
    // lists. The name is the one after remapping, and the pointer refers into params, so it must
    // not outlive them.
    const GpuProgramParameters::ValueParameter* FindValue(const GpuProgramParameters& params, const char* name)
    {
        for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
            if (strcmp(p.name.GetName(), name) == 0)
                return &p;
        return nullptr;
    }

    // glGetActiveUniform as a driver that leaves "[0]" off array names.
    decltype(GLESFunctions::glGetActiveUniform) s_RealGetActiveUniform = nullptr;
    // Lets the driver answer first, then cuts the suffix and corrects the length to match:
    // "_Arr[0]" with 7 characters becomes "_Arr" with 4. s_RealGetActiveUniform has to be set
    // before this is installed, and length must not be null, since it is written for array names.
    void GL_APIENTRY GetActiveUniformWithoutSuffix(GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type, GLchar* name)
    {
        s_RealGetActiveUniform(program, index, bufSize, length, size, type, name);
        const size_t n = strlen(name);
        if (n > 3 && strcmp(name + n - 3, "[0]") == 0)
        {
            name[n - 3] = '\0';
            *length = static_cast<GLsizei>(n - 3);
        }
    }

    // The last glUniform4fv count, and how many calls.
    int s_Uniform4Calls = 0;
    GLsizei s_LastUniform4Count = 0;
    decltype(GLESFunctions::glUniform4fv) s_RealUniform4fv = nullptr;
    // Stands in for glUniform4fv and still forwards the call, so values read back from the program
    // stay real. The count is in vec4 elements, not floats: _Big arrives as 20.
    void GL_APIENTRY RecordUniform4fv(GLint location, GLsizei count, const GLfloat* value)
    {
        s_Uniform4Calls++;
        s_LastUniform4Count = count;
        s_RealUniform4fv(location, count, value);
    }

    // Swaps the entry in the shared function table for its own lifetime and starts the call count
    // at zero. One at a time: a second one alive would save the recorder as the real function, and
    // the hook would then call itself.
    struct ScopedUniform4Recorder
    {
        ScopedUniform4Recorder() { s_RealUniform4fv = gGL->glUniform4fv; gGL->glUniform4fv = RecordUniform4fv; s_Uniform4Calls = 0; }
        ~ScopedUniform4Recorder() { gGL->glUniform4fv = s_RealUniform4fv; }
    };

    // Asks the driver for the value the program really holds, so a wrongly skipped upload shows
    // up. out needs room for the whole uniform, 16 floats for a mat4. The entry point is looked up
    // on the first call.
    void GetUniformFloats(GLuint program, const char* name, float* out)
    {
        typedef void (GL_APIENTRYP GetUniformfv)(GLuint, GLint, GLfloat*);
        static GetUniformfv get = reinterpret_cast<GetUniformfv>(gles::GetProcAddress("glGetUniformfv"));
        get(program, gGL->glGetUniformLocation(program, name), out);
    }

    // One write as the target received it. buffer is the handle that FindAndBindCB answered, which
    // in the recorder below is the size of the constant buffer.
    struct RecordedCBWrite
    {
        int buffer, offset, size;
        std::vector<uint8_t> bytes;
    };
    class RecordingConstantBuffers : public ConstantBufferTargetGLES
    {
    public:
        void ResetBinds() override {}
        // Answers the size as the handle. It is not negative, so the values go to the buffer and
        // not to plain uniforms, and a test can tell buffers of different sizes apart in the
        // recorded writes.
        int FindAndBindCB(int nameIndex, int bindIndex, int size) override { (void)nameIndex; (void)bindIndex; return size; }
        bool SetCBConstant(int buffer, int offset, const void* data, int size) override
        {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            // The bytes are copied, so a record can be examined after the caller's memory has been
            // reused.
            writes.push_back({ buffer, offset, size, std::vector<uint8_t>(bytes, bytes + size) });
            return true;
        }
        std::vector<RecordedCBWrite> writes;
    };

    template<typename T> void Put(dynamic_array<uint8_t>& out, T value)
    {
        // The old size is kept as an offset, because resizing may move the storage; the address is
        // taken afterwards. memcpy is used as a value may land at an offset that does not suit the
        // alignment of T.
        const size_t at = out.size();
        out.resize_uninitialized(at + sizeof(T));
        memcpy(&out[at], &value, sizeof(T));
    }
    // Appends a value record: a 16-bit index, a 16-bit count and then the payload, here all zeros.
    // The payload size is passed separately from the count, so the caller must keep them
    // consistent. Index -1 with no payload ends a run.
    void PutRecord(dynamic_array<uint8_t>& out, int16_t index, uint16_t count, size_t bytes)
    {
        Put(out, index);
        Put(out, count);
        out.resize_initialized(out.size() + bytes, 0);
    }
}

TEST(UniformCacheGLESTest, AValueNeverRunsPastTheWordsItsParameterReserved)
{
    GpuProgramParameters params;
    // Array size 2 with 4 components reserves 2 x 4 = 8 words. Array size 0 means no array and
    // counts as one element, so _CacheF gets 1 word. The matrix gets none.
    params.AddVectorParam("_CacheArr", 0, 2, 0, 4, -1, nullptr);
    params.AddVectorParam("_CacheF", 1, 0, 0, 1, -1, nullptr);
    params.AddMatrixParam("_CacheM", 2, 0, 0, 4, 4, -1, nullptr);
    UniformCacheGLES cache;
    cache.Create(params);
    EXPECT_EQ(cache.GetReservedWords(0), 8u);
    EXPECT_EQ(cache.GetReservedWords(1), 1u);
    EXPECT_EQ(cache.GetReservedWords(2), 0u);
    const float one = 1.0f;
    // A true answer means the value has to be sent. The first value goes out, and the same one
    // again is held back.
    EXPECT_TRUE(cache.UpdateUniform(1, &one, 1));
    EXPECT_FALSE(cache.UpdateUniform(1, &one, 1));
    float many[80];
    for (int i = 0; i < 80; i++)
        many[i] = 7.0f;
    EXPECT_TRUE(cache.UpdateUniform(0, many, 80));
    EXPECT_TRUE(cache.UpdateUniform(0, many, 80)) << "above 64 words: never compared";
    // The 80-word calls left 7.0 in the eight reserved words, so eight equal words now count as
    // unchanged. Had the long value run on, it would have overwritten the 1.0 of _CacheF, which
    // the next line checks.
    EXPECT_FALSE(cache.UpdateUniform(0, many, 8));
    EXPECT_FALSE(cache.UpdateUniform(1, &one, 1)) << "the long value stayed inside its own words";
    EXPECT_TRUE(cache.UpdateUniform(2, many, 16)) << "matrices are not cached";
    // No parameter has index 99. An unknown index answers true, so the value is sent rather than
    // lost.
    EXPECT_TRUE(cache.UpdateUniform(99, many, 4));
}

TEST_F(GLESDeviceTest, ReflectionRecordsTypesShapesArraysAndTextureUnits)
{
    TestProgramGLES p(kReflectionProgram);
    ASSERT_TRUE(p.program->IsSupported());
    const GpuProgramParameters& params = p.Params();
    // Types are 0 for float, 1 for int and 2 for bool; array size 0 marks a uniform that is no
    // array, and flag 1 marks a matrix. _Depth is declared as hlslcc_zcmp_Depth and is recorded
    // without that prefix.
    const struct { const char* name; int type; int cols; int rows; int arraySize; int flags; } expected[] =
    {
        { "_F", 0, 1, 1, 0, 0 }, { "_V2", 0, 2, 1, 0, 0 }, { "_V", 0, 4, 1, 0, 0 }, { "_Arr", 0, 4, 1, 3, 0 },
        { "_I3", 1, 3, 1, 0, 0 }, { "_B", 2, 1, 1, 0, 0 }, { "_M", 0, 4, 4, 0, 1 }, { "_M3", 0, 3, 3, 0, 1 },
        { "_Depth", 0, 1, 1, 0, 0 }, { "_Big", 0, 4, 1, 20, 0 },
    };
    for (const auto& e : expected)
    {
        const GpuProgramParameters::ValueParameter* v = FindValue(params, e.name);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->type, e.type) << e.name;
        EXPECT_EQ(v->colCount, e.cols) << e.name;
        EXPECT_EQ(v->rowCount, e.rows) << e.name;
        EXPECT_EQ(v->arraySize, e.arraySize) << e.name;
        EXPECT_EQ(v->flags, e.flags) << e.name;
        // The location must be asked for under the GLSL name, since the driver does not know the
        // remapped "_Depth".
        EXPECT_EQ(v->gpuIndex, gGL->glGetUniformLocation(p.program->GetGLProgram(),
            strcmp(e.name, "_Depth") == 0 ? "hlslcc_zcmp_Depth" : e.name)) << e.name;
    }
    // Exactly the ten listed values: the vectorized model-view-projection matrix and the two
    // samplers must not turn up here as well.
    EXPECT_EQ(params.GetValueParams().size(), sizeof(expected) / sizeof(expected[0]));
    // The matrix stored as four rows becomes the built-in model-view-projection.
    const BuiltinMatrixParamBinding& mvp = params.GetBuiltinParams().mat[0];
    EXPECT_EQ(mvp.gpuIndex, gGL->glGetUniformLocation(p.program->GetGLProgram(), "hlslcc_mtx4glstate_matrix_mvp"));
    EXPECT_EQ(mvp.rows, 4);
    EXPECT_TRUE(mvp.isVectorized);

    ASSERT_EQ(params.GetTextureParams().size(), 2u);
    EXPECT_STREQ(params.GetTextureParams()[0].name.GetName(), "_MainTex");
    // gpuIndex of a texture is its texture unit, not a uniform location. The sampler uniform in
    // the program has to hold the same unit, which is read back below for _Second.
    EXPECT_EQ(params.GetTextureParams()[0].gpuIndex, 0);
    EXPECT_EQ(params.GetTextureParams()[1].gpuIndex, 1);
    EXPECT_EQ(params.GetTextureParams()[1].dim, 2);
    GLint unit = -1;
    gGL->glGetUniformiv(p.program->GetGLProgram(), gGL->glGetUniformLocation(p.program->GetGLProgram(), "_Second"), &unit);
    EXPECT_EQ(unit, 1);
    // The collected names hold property indices and must be sorted for the binary search. Values
    // and textures both go in, _Depth under its remapped name.
    for (const char* name : { "_F", "_Arr", "_MainTex", "_Depth" })
    {
        const uint32_t index = static_cast<uint32_t>(Prismel::FastPropertyName(name).index);
        EXPECT_TRUE(std::binary_search(p.names.names().begin(), p.names.names().end(), index)) << name;
    }
}

TEST_F(GLESDeviceTest, AnArrayReportedWithoutItsZeroIndexIsRefused)
{
    s_RealGetActiveUniform = Api().glGetActiveUniform;
    // The hook must be in place before the program is built, because reflection runs during
    // construction. It is taken out right after, so that later programs see the driver's own
    // answers.
    Api().glGetActiveUniform = GetActiveUniformWithoutSuffix;
    LogCapture log;
    TestProgramGLES p(kReflectionProgram);
    Api().glGetActiveUniform = s_RealGetActiveUniform;
    EXPECT_NE(log.Text().find("GLSL: unsupported array parameter '_Arr'"), std::string::npos) << log.Text();
    EXPECT_EQ(FindValue(p.Params(), "_Arr"), nullptr);
    // Refusing one array does not end the reflection: the other uniforms are still recorded.
    EXPECT_NE(FindValue(p.Params(), "_V"), nullptr);
}

TEST_F(GLESDeviceTest, NameRemappingCoversTheFiveGLNamesAndTheComparePrefix)
{
    EXPECT_STREQ(GetGLSLPropertyNameRemapGLES("gl_ModelViewProjectionMatrix"), "glstate_matrix_mvp");
    EXPECT_STREQ(GetGLSLPropertyNameRemapGLES("gl_ProjectionMatrix"), "glstate_matrix_projection");
    // Only the prefix up to the second underscore's word is dropped; the underscore that begins
    // the property name stays. Null stands for a name that needs no change, so callers have to
    // test for it.
    EXPECT_STREQ(GetGLSLPropertyNameRemapGLES("hlslcc_zcmp_ShadowMap"), "_ShadowMap");
    EXPECT_EQ(GetGLSLPropertyNameRemapGLES("_Color"), nullptr);
}

TEST_F(GLESDeviceTest, ParameterBuffersFromSheetsSetTheUniformsOnceUntilTheyChange)
{
    TestProgramGLES p(kReflectionProgram);
    ASSERT_TRUE(p.program->IsSupported());
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetFloat(Prismel::FastPropertyName("_F"), 0.5f);
    sheet.SetVector(Prismel::FastPropertyName("_V"), Vector4f(1, 2, 3, 4));
    // Four components are stored, but the uniform is a vec2: 5 and 6 are applied, and 7 and 8 are
    // ignored.
    sheet.SetVector(Prismel::FastPropertyName("_V2"), Vector4f(5, 6, 7, 8));
    // Integer uniforms are converted from the sheet's floats, truncating toward zero: -2.7 gives
    // -2 and 3.9 gives 3. 1e20 does not fit an int, and a plain C++ cast would be undefined, so
    // the conversion has to clamp.
    sheet.SetVector(Prismel::FastPropertyName("_I3"), Vector4f(-2.7f, 3.9f, 1e20f, 0));
    const Vector4f arr[3] = { Vector4f(1, 0, 0, 1), Vector4f(0, 1, 0, 1), Vector4f(0, 0, 1, 1) };
    sheet.SetArrayProperty(Prismel::FastPropertyName("_Arr"), ShaderPropertySheet::kPropertyVector, arr, sizeof(Vector4f), 3);
    Matrix4x4f m;
    // Every element holds its own index, so reading 7 back at position 7 shows that the matrix was
    // not transposed on the way.
    for (int i = 0; i < 16; i++)
        m[i] = static_cast<float>(i);
    sheet.SetMatrix(Prismel::FastPropertyName("_M"), m);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    p.Params().PrepareValues(&sheet, nullptr, buffer);

    ScopedUniform4Recorder recorder;
    p.program->ApplyGpuProgramGLES(p.Params(), buffer.data());
    const GLuint program = p.program->GetGLProgram();
    EXPECT_EQ(Api().GetBoundProgram(), program);
    float values[16] = {};
    GetUniformFloats(program, "_F", values);
    EXPECT_EQ(values[0], 0.5f);
    GetUniformFloats(program, "_V", values);
    EXPECT_EQ(values[2], 3.0f);
    GetUniformFloats(program, "_V2", values);
    EXPECT_EQ(values[1], 6.0f);
    GetUniformFloats(program, "_Arr[2]", values);
    EXPECT_EQ(values[2], 1.0f);
    GetUniformFloats(program, "_M", values);
    EXPECT_EQ(values[7], 7.0f);
    GLint ints[3] = {};
    Api().glGetUniformiv(program, Api().glGetUniformLocation(program, "_I3"), ints);
    EXPECT_EQ(ints[0], -2);
    EXPECT_EQ(ints[1], 3);
    EXPECT_EQ(ints[2], 2147483647) << "out of range saturates";
    // Kept as the base for the later counts, so the test does not depend on the exact number of
    // first uploads.
    const int firstCalls = s_Uniform4Calls;
    EXPECT_GE(firstCalls, 3);   // _V, _Arr, _Big (and the vectorised built-in is not in the buffer)

    // The same buffer again: only the 80-word array, which is never compared, goes out.
    p.program->ApplyGpuProgramGLES(p.Params(), buffer.data());
    EXPECT_EQ(s_Uniform4Calls, firstCalls + 1);
    EXPECT_EQ(s_LastUniform4Count, 20);

    sheet.SetVector(Prismel::FastPropertyName("_V"), Vector4f(9, 9, 9, 9));
    buffer.clear();
    p.Params().PrepareValues(&sheet, nullptr, buffer);
    p.program->ApplyGpuProgramGLES(p.Params(), buffer.data());
    // One call came from the second application (_Big alone) and two from this one: _V because it
    // changed, and _Big again. _Arr holds the same 12 words as before and is skipped.
    EXPECT_EQ(s_Uniform4Calls, firstCalls + 3);
    GetUniformFloats(program, "_V", values);
    EXPECT_EQ(values[0], 9.0f);
}

TEST_F(GLESDeviceTest, ARecordCountAboveTheArraySizeAppliesOnlyTheArray)
{
    TestProgramGLES p(kReflectionProgram);
    const GpuProgramParameters& params = p.Params();
    // The index of _Arr among the vectors.
    int vectorIndex = -1;
    // A record's index counts within its group. The floats stand first in GetValueParams(), so the
    // search starts after them and keeps the position relative to the first vector.
    for (int i = 0; i < params.GetVectorCount(); i++)
        if (strcmp(params.GetValueParams()[params.GetFloatCount() + i].name.GetName(), "_Arr") == 0)
            vectorIndex = i;
    ASSERT_GE(vectorIndex, 0);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    // The record claims 1000 elements and really carries their 16000 bytes, while _Arr has 3. The
    // surplus must be stepped over: if reading went on after the third element, payload would be
    // taken for the next record.
    PutRecord(buffer, static_cast<int16_t>(vectorIndex), 1000, 1000 * 16);
    PutRecord(buffer, -1, 0, 0);
    ScopedUniform4Recorder recorder;
    // glUniform acts on the current program, so it has to be in use before the values are applied
    // directly.
    gles::UseGLSLProgram(m_Device->GetState(), p.program->GetGLProgram(), false, 0);
    // Constant buffer -1 selects the plain uniforms. The answer must lie past the payload and the
    // closing record, 4 + 16000 + 4 bytes on.
    const uint8_t* end = ApplyValueParametersGLES(params, -1, p.program->GetUniformCache(), buffer.data());
    EXPECT_EQ(end, buffer.data() + buffer.size());
    EXPECT_EQ(s_Uniform4Calls, 1);
    EXPECT_EQ(s_LastUniform4Count, 3);
}

TEST_F(GLESDeviceTest, ConstantBufferWritesStayInsideTheBuffer)
{
    GpuProgramParameters params;
    // The first buffer has 32 bytes. _CBF lies at 0, _CBArr needs 48 bytes from 16 on and so
    // passes the end, and _CBFar begins at 40, wholly outside.
    const int small = params.AddConstantBuffer("KorviTestCB", 32);
    params.AddVectorParam("_CBF", 0, 0, 0, 1, small, nullptr);
    params.AddVectorParam("_CBArr", 16, 3, 0, 4, small, nullptr);
    params.AddVectorParam("_CBFar", 40, 0, 0, 4, small, nullptr);
    const int big = params.AddConstantBuffer("KorviTestCB2", 64);
    // A float array in a constant buffer has one element per 16 bytes, so three floats take 48 of
    // the 64 bytes although their record carries just 12.
    params.AddVectorParam("_CBFArr", 0, 3, 0, 1, big, nullptr);
    params.UpdateParamBufferSize();
    UniformCacheGLES cache;
    cache.Create(params);

    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    PutRecord(buffer, 0, 1, 4);          // _CBF: 4 bytes at 0
    PutRecord(buffer, 0, 3, 48);         // _CBArr: 48 bytes at 16 in a 32-byte buffer
    PutRecord(buffer, 1, 1, 16);         // _CBFar: starts past the end
    PutRecord(buffer, -1, 0, 0);
    PutRecord(buffer, 0, 3, 12);         // _CBFArr: three floats widened to 48 bytes
    PutRecord(buffer, -1, 0, 0);
    RecordingConstantBuffers target;
    // The target is process-wide and this one is a local object, so it must be reset to null
    // before the test ends.
    SetConstantBufferTargetGLES(&target);
    // The two runs lie one after the other. The position answered for buffer 0 is where the run of
    // buffer 1 starts, so skipped bytes have to be counted as well.
    const uint8_t* at = ApplyValueParametersGLES(params, 0, cache, buffer.data());
    at = ApplyValueParametersGLES(params, 1, cache, at);
    SetConstantBufferTargetGLES(nullptr);
    EXPECT_EQ(at, buffer.data() + buffer.size());
    // _CBFar leaves no write at all. _CBArr is cut to 32 - 16 = 16 bytes, and the widened float
    // array goes out whole.
    ASSERT_EQ(target.writes.size(), 3u);
    EXPECT_EQ(target.writes[0].offset, 0);
    EXPECT_EQ(target.writes[0].size, 4);
    EXPECT_EQ(target.writes[1].offset, 16);
    EXPECT_EQ(target.writes[1].size, 16);
    EXPECT_EQ(target.writes[2].buffer, 64);
    EXPECT_EQ(target.writes[2].size, 48);
}

namespace
{
    // Takes the place of the real texture binding and does not call the base class, so a test can
    // use a texture ID with no texture behind it. Each call replaces the recording, leaving the
    // last set handed over.
    class TextureRecordingDeviceGLES : public GfxDeviceGLES
    {
    public:
        void SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures) override
        {
            (void)shaderType;
            recorded.assign(textures, textures + count);
        }
        std::vector<GfxTextureParam> recorded;
    };
}

TEST_F(GLESDeviceTest, TexturesOfTheBufferReachTheDeviceOnTheirUnits)
{
    // The current device is cleared before the old one is deleted, so that the global pointer does
    // not refer to a destroyed object. The new device is then stored in m_Device, where the
    // fixture's other code finds it.
    SetGfxDevice(nullptr);
    delete_internal(m_Device, kMemGfxDevice);
    TextureRecordingDeviceGLES* device = KORVI_NEW_ALIGNED(TextureRecordingDeviceGLES, kMemGfxDevice, 16)();
    {
        LogCapture quiet;
        ASSERT_TRUE(device->Init(kGfxLevelES2));
    }
    m_Device = device;
    SetGfxDevice(m_Device);
    TestProgramGLES p(kReflectionProgram);
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_Second"), TextureID(77), 2);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    p.Params().PrepareValues(&sheet, nullptr, buffer);
    p.program->ApplyGpuProgramGLES(p.Params(), buffer.data());
    // Both samplers are handed over although the sheet sets only _Second; _MainTex gets some other
    // texture ID on unit 0.
    ASSERT_EQ(device->recorded.size(), 2u);
    EXPECT_EQ(device->recorded[1].gpuIndex, 1);
    EXPECT_EQ(device->recorded[1].textureID.m_ID, 77u);
    EXPECT_NE(device->recorded[0].textureID.m_ID, 77u);
}

namespace
{
    // std140 fixes the offsets: the four matrix rows take 0 to 63, _Tint is at 64 and _Scale at
    // 80. The members end at 84, and the block is rounded up to 96 bytes.
    const char kUniformBlockProgram[] =
        "#version 300 es\n"
        "#ifdef VERTEX\n"
        "in vec4 in_POSITION0;\n"
        "layout(std140) uniform KorviPerDraw { vec4 hlslcc_mtx4glstate_matrix_mvp[4]; vec4 _Tint; float _Scale; };\n"
        "layout(std140) uniform KorviPerMaterial { vec4 _Colors[2]; };\n"
        "void main() { gl_Position = (hlslcc_mtx4glstate_matrix_mvp[0] * in_POSITION0.x + hlslcc_mtx4glstate_matrix_mvp[3]) * _Scale + _Tint + _Colors[1]; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
}

TEST_F(GLESDeviceTest, UniformBlocksAreReflectedAsConstantBuffersOnTheirOwnBindings)
{
    if (IsES20OverrideMode())
        GTEST_SKIP() << "uniform blocks need an ES 3 context";
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
    ASSERT_TRUE(GetGraphicsCaps().gles.hasUniformBuffer);
    TestProgramGLES p(kUniformBlockProgram, 4);
    ASSERT_TRUE(p.program->IsSupported());
    const GpuProgramParameters& params = p.Params();
    ASSERT_EQ(params.GetConstantBuffers().size(), 2u);
    const GLuint program = p.program->GetGLProgram();
    for (size_t i = 0; i < 2; i++)
    {
        // bindIndex is the position in the engine's list, whereas the GL binding point equals the
        // block's index in the program. The block is looked up by name, so the check does not need
        // the two orders to agree.
        const GpuProgramParameters::ConstantBuffer& cb = params.GetConstantBuffers()[i];
        EXPECT_EQ(cb.bindIndex, static_cast<int>(i));
        const GLuint block = Api().glGetUniformBlockIndex(program, cb.name.GetName());
        GLint binding = -1;
        Api().glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, static_cast<GLint>(block)) << "block i on binding point i";
    }
    // The order in which the driver lists the blocks is left open, so the block is picked by name.
    const GpuProgramParameters::ConstantBuffer* perDraw = &params.GetConstantBuffers()[0];
    if (strcmp(perDraw->name.GetName(), "KorviPerDraw") != 0)
        perDraw = &params.GetConstantBuffers()[1];
    EXPECT_EQ(perDraw->size, 96);
    // Only _Tint and _Scale are values; the matrix rows go to the built-in parameters instead.
    ASSERT_EQ(perDraw->valueParams.size(), 2u);
    for (const GpuProgramParameters::ValueParameter& v : perDraw->valueParams)
        EXPECT_EQ(v.gpuIndex, strcmp(v.name.GetName(), "_Tint") == 0 ? 64 : 80) << v.name.GetName();
    const BuiltinMatrixParamBinding& mvp = params.GetBuiltinParams().mat[0];
    // In a constant buffer gpuIndex is a byte offset, not a uniform location. cbID is one-based,
    // hence the subtraction below.
    EXPECT_EQ(mvp.gpuIndex, 0);
    EXPECT_EQ(&params.GetConstantBuffers()[mvp.cbID - 1], perDraw);

    // The device stores the built-in matrix into its buffer at its offset.
    RecordingConstantBuffers target;
    SetConstantBufferTargetGLES(&target);
    ShaderPropertySheet sheet(kMemShader);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    UseVertexProgram(*m_Device, p, &sheet, buffer);
    const size_t applied = target.writes.size();
    EXPECT_EQ(applied, 3u) << "_Tint, _Scale and _Colors";
    // Applying the program writes the sheet's values; the built-in matrix follows only here, as
    // one write of 64 bytes. The recording target therefore has to stay set until after this call.
    m_Device->BeforeDrawCall();
    SetConstantBufferTargetGLES(nullptr);
    ASSERT_EQ(target.writes.size(), applied + 1);
    EXPECT_EQ(target.writes.back().offset, 0);
    EXPECT_EQ(target.writes.back().size, 64);
    EXPECT_EQ(target.writes.back().buffer, 96);
}

namespace
{
    const char kMatrix3BlockProgram[] =
        "#version 300 es\n"
        "#ifdef VERTEX\n"
        "in vec4 in_POSITION0;\n"
        "layout(std140) uniform KorviRotation { mat3 _Rot[2]; vec4 _After; };\n"
        "void main() { gl_Position = vec4(_Rot[0] * _Rot[1] * in_POSITION0.xyz, 1.0) + _After; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
}

// A block lays a 3 x 3 matrix out as three columns at the driver's matrix
// stride (16 bytes in a std140 block): each column of each element lands
// where the shader reads it.
TEST_F(GLESDeviceTest, AThreeByThreeMatrixInAUniformBlockLandsAtTheBlocksMatrixStride)
{
    if (IsES20OverrideMode())
        GTEST_SKIP() << "uniform blocks need an ES 3 context";
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
    TestProgramGLES p(kMatrix3BlockProgram, 4);
    ASSERT_TRUE(p.program->IsSupported());
    const GLuint program = p.program->GetGLProgram();
    typedef void (GL_APIENTRYP GetUniformIndices)(GLuint, GLsizei, const GLchar* const*, GLuint*);
    // An array may be known to the driver with or without its "[0]". The second name is asked for
    // only if the first gives GL_INVALID_INDEX.
    const char* names[] = { "_Rot[0]", "_Rot" };
    GLuint index = GL_INVALID_INDEX;
    for (const char* name : names)
        if (index == GL_INVALID_INDEX)
            reinterpret_cast<GetUniformIndices>(gles::GetProcAddress("glGetUniformIndices"))(program, 1, &name, &index);
    ASSERT_NE(index, GL_INVALID_INDEX);
    GLint offset = -1, matrixStride = 0, arrayStride = 0;
    // The layout is taken from the driver, so the expected positions below come from the same
    // source as those the shader reads.
    Api().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    Api().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &matrixStride);
    Api().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &arrayStride);
    ASSERT_GT(matrixStride, 0);

    Matrix4x4f matrices[2];
    // The values are distinct and none is zero (1 to 16, then 101 to 116), so a swapped column, a
    // wrong element or untouched padding cannot pass for the right value.
    for (int m = 0; m < 2; m++)
        for (int i = 0; i < 16; i++)
            matrices[m][i] = float(m * 100 + i + 1);
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetArrayProperty(Prismel::FastPropertyName("_Rot"), ShaderPropertySheet::kPropertyMatrix, matrices, sizeof(Matrix4x4f), 2);
    RecordingConstantBuffers target;
    SetConstantBufferTargetGLES(&target);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    UseVertexProgram(*m_Device, p, &sheet, buffer);
    SetConstantBufferTargetGLES(nullptr);
    const RecordedCBWrite* write = nullptr;
    for (const RecordedCBWrite& w : target.writes)
        if (w.offset == offset)
            write = &w;
    ASSERT_NE(write, nullptr) << "no write at the matrix's offset " << offset;
    for (int m = 0; m < 2; m++)
        for (int c = 0; c < 3; c++)
            for (int r = 0; r < 3; r++)
            {
                // With strides of 48 and 16 bytes, element 1, column 2, row 1 lies at 48 + 32 + 4
                // = 84. Tightly packed columns of 12 bytes would already fail at column 1.
                const size_t at = size_t(m * arrayStride + c * matrixStride + r * 4);
                ASSERT_LE(at + 4, write->bytes.size()) << "element " << m << " column " << c;
                float value;
                memcpy(&value, &write->bytes[at], 4);
                EXPECT_EQ(value, matrices[m].Get(r, c)) << "element " << m << " row " << r << " column " << c;
            }
}

// Each program keeps its own uniform values and its own cache of them, and
// the built-in matrices follow the bound program: a value that one program
// already holds must not keep a changed value from reaching another, or the
// first one after a switch back; an unchanged world matrix still reaches a
// program that was bound after it was set.
TEST_F(GLESDeviceTest, ValuesChangedAcrossProgramSwitchesReachTheBoundProgram)
{
    // The matrix is a real mat4 here and is not sent through glUniform4fv, so the recorder counts
    // uploads of _Tint alone.
    static const char kTintProgram[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nuniform mat4 glstate_matrix_mvp;\nuniform vec4 _Tint;\nvarying lowp vec4 c;\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; c = _Tint; }\n#endif\n"
        "#ifdef FRAGMENT\nvarying lowp vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n";
    // Two programs from one source have the same uniforms, so a cache shared between them would
    // wrongly hold back values for the second.
    TestProgramGLES a(kTintProgram);
    TestProgramGLES b(kTintProgram);
    ASSERT_TRUE(a.program->IsSupported());
    ASSERT_TRUE(b.program->IsSupported());
    ASSERT_NE(a.program->GetGLProgram(), b.program->GetGLProgram());
    Matrix4x4f identity;
    identity.SetIdentity();
    // With identity view and projection, the x translation of the world matrix arrives unchanged
    // in the combined matrix.
    m_Device->SetViewMatrix(identity);
    m_Device->SetProjectionMatrix(identity);

    ShaderPropertySheet sheet(kMemShader);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    struct Step
    {
        TestProgramGLES* program;
        float tint;
        float worldX;   // translation of the world matrix set before the draw (NaN: left as it is)
        bool uploadsTint;
    };
    const float kKeep = std::numeric_limits<float>::quiet_NaN();
    TestProgramGLES* const A = &a;
    TestProgramGLES* const B = &b;
    const Step steps[] = {
        { A, 1, 1, true },        // first use of each program sends everything
        { B, 1, kKeep, true },    // same value and matrix, but B has never had them
        { A, 2, kKeep, true },    // changed after a switch: A's own cache still holds 1
        { B, 2, 3, true },        // a new world matrix while switching
        { A, 2, kKeep, false },   // A holds 2 already: no upload, and it still reads 2
        { B, 5, 4, true },
        { A, 5, kKeep, true },    // back on A: the world set while B was bound reaches A
    };
    float lastWorldX = 0;
    ScopedUniform4Recorder recorder;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++)
    {
        const Step& step = steps[i];
        // NaN is unequal even to itself, so the marker can be recognised with isnan but not by
        // comparing with kKeep.
        if (!std::isnan(step.worldX))
        {
            Matrix4x4f world;
            world.SetTranslate(Vector3f(step.worldX, 0, 0));
            // The world matrix is set before the step's program is bound, so it arrives while the
            // previous step's program is still in use.
            m_Device->SetWorldMatrix(world);
            lastWorldX = step.worldX;
        }
        sheet.SetVector(Prismel::FastPropertyName("_Tint"), Vector4f(step.tint, step.tint, step.tint, step.tint));
        const int callsBefore = s_Uniform4Calls;
        UseVertexProgram(*m_Device, *step.program, &sheet, buffer);
        // Sends the built-in matrices to the bound program; without it the matrix read back below
        // would be out of date.
        m_Device->BeforeDrawCall();
        EXPECT_EQ(s_Uniform4Calls - callsBefore, step.uploadsTint ? 1 : 0) << "step " << i;
        const GLuint program = step.program->program->GetGLProgram();
        EXPECT_EQ(Api().GetBoundProgram(), program) << "step " << i;
        float values[16] = {};
        GetUniformFloats(program, "_Tint", values);
        EXPECT_EQ(values[0], step.tint) << "step " << i;
        GetUniformFloats(program, "glstate_matrix_mvp", values);
        // GL stores matrices by column, so element 12 is column 3, row 0: the x translation. In
        // the last step A must show 4, which was set one step earlier for B.
        EXPECT_EQ(values[12], lastWorldX) << "step " << i << ": the matrix's translation";
    }
}
