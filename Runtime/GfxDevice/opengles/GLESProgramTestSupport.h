#pragma once
// What the program, parameter and drawing tests share: GLSL ES 1.00 programs
// made from one code text, a device buffer over a raw GL buffer object (the
// drawing code reads buffers by their GL names), and a temporary folder for
// the program-binary cache. Test code only.
#include <string>
#include <vector>
#include <unistd.h>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include "Runtime/GfxDevice/opengles/VertexInputGLES.h"
#include "Runtime/Misc/SystemInfo.h"

// The GLSL ES program type of the ES 2.0 player.
const ShaderGpuProgramType kTestProgramTypeGLES2 = 5;

inline dynamic_array<uint8_t> CodeBytes(const std::string& code)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.resize_uninitialized(code.size());
    if (!code.empty())
        memcpy(bytes.data(), code.data(), code.size());
    return bytes;
}

// A program with its output; both freed together.
struct TestProgramGLES
{
    explicit TestProgramGLES(const std::string& code, ShaderGpuProgramType type = kTestProgramTypeGLES2, const char* shaderName = nullptr)
    {
        output.shaderName = shaderName;
        output.propertyNames = &names;
        program = static_cast<GlslGpuProgramGLES*>(CreateGlslGpuProgramGLES(type, CodeBytes(code), output));
    }
    ~TestProgramGLES() { delete_internal(program, kMemGfxDevice); }
    GpuProgramParameters& Params() { return output.CreateParams(); }
    ChannelAssigns& Channels() { return output.CreateChannelAssigns(); }

    CreateGpuProgramOutput output;
    PropertyNamesSet names;
    GlslGpuProgramGLES* program = nullptr;
};

// Makes the program's vertex stage current with the values the sheet gives,
// prepared into buffer (which must outlive the draws that use them).
inline void UseVertexProgram(GfxDeviceGLES& device, TestProgramGLES& p, const ShaderPropertySheet* sheet, dynamic_array<uint8_t>& buffer)
{
    buffer.clear();
    p.Params().PrepareValues(sheet, nullptr, buffer);
    GpuProgram* programs[kShaderTypeCount] = {};
    const GpuProgramParameters* params[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = p.program;
    params[kShaderVertex] = &p.Params();
    buffers[kShaderVertex] = buffer.data();
    device.SetShadersThreadable(programs, params, buffers);
}

// Starts a frame in which every draw lands: depth test passes always and
// writes nothing, no face is culled.
inline void BeginUnculledFrameGLES(GfxDeviceGLES& device)
{
    device.BeginFrame();
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = 8;   // always
    device.SetDepthState(device.CreateDepthState(depth));
    GfxRasterState raster;
    raster.cullMode = kCullOff;
    device.SetRasterState(device.CreateRasterState(raster));
}

// The same, on a black screen with identity view, projection and world
// matrices, so clip-space vertices land where they say.
inline void BeginClearedIdentityFrameGLES(GfxDeviceGLES& device)
{
    BeginUnculledFrameGLES(device);
    device.Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetViewMatrix(identity);
    device.SetProjectionMatrix(identity);
    device.SetWorldMatrix(identity);
}

// A vertex of PositionColorLayoutGLES.
struct PositionColorVertexGLES
{
    float x, y, z;
    uint8_t rgba[4];
};

// Draws its vertices through the built-in model-view-projection matrix in
// their own colours.
const char kVertexColorProgramGLES[] =
    "#ifdef VERTEX\nattribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nuniform mat4 glstate_matrix_mvp;\nvarying lowp vec4 c;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; c = _glesColor; }\n#endif\n"
    "#ifdef FRAGMENT\nvarying lowp vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n";

// One stream of float3 positions, each followed by a 4-byte colour.
inline VertexChannelsInfo PositionColorLayoutGLES()
{
    VertexChannelsInfo layout;
    layout.channels[kShaderChannelVertex].stream = 0;
    layout.channels[kShaderChannelVertex].offset = 0;
    layout.channels[kShaderChannelVertex].format = kChannelFormatFloat;
    layout.channels[kShaderChannelVertex].dimension = 3;
    layout.channels[kShaderChannelColor].stream = 0;
    layout.channels[kShaderChannelColor].offset = 12;
    layout.channels[kShaderChannelColor].format = kChannelFormatColor;
    layout.channels[kShaderChannelColor].dimension = 4;
    return layout;
}

// A device buffer that is one raw GL buffer object.
class TestBufferGLES : public GfxBuffer
{
public:
    TestBufferGLES(GfxBufferTarget target, const void* data, size_t size) : GfxBuffer(target)
    {
        const gl::BufferTarget bufferTarget = target == kGfxBufferTargetIndex ? gl::kElementArrayBuffer : gl::kArrayBuffer;
        name = gGL->CreateBuffer(bufferTarget, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
        SetDescription(kGfxBufferModeImmutable, kGfxBufferLabelDefault, static_cast<uint32_t>(size));
    }
    ~TestBufferGLES() override { gGL->DeleteBuffer(name); }
    static GLuint Resolve(const GfxBuffer* buffer) { return static_cast<const TestBufferGLES*>(buffer)->name; }

    GLuint name = 0;
};

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempFolderForTests
{
    TempFolderForTests()
    {
        char pattern[] = "/tmp/korvi-gles-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolderForTests() { shadercache::RemoveTree(path); }
    std::string path;
};

// Replaces the test's device by one started at another level (the ES 3.x
// paths are reached only this way; the player always starts at ES 2.0).
inline bool RestartDeviceAtLevel(GfxDeviceGLES*& device, GfxDeviceLevelGL level)
{
    SetGfxDevice(nullptr);
    delete_internal(device, kMemGfxDevice);
    device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
    LogCapture quiet;
    const bool ok = device->Init(level);
    SetGfxDevice(device);
    return ok;
}

// Records every glMemoryBarrier the device issues in its scope (one at a
// time).
struct BarrierRecorderGLES
{
    explicit BarrierRecorderGLES(ApiGLES& api) : m_Api(api)
    {
        Recorded().clear();
        Real() = api.glMemoryBarrier;
        api.glMemoryBarrier = &Record;
    }
    ~BarrierRecorderGLES() { m_Api.glMemoryBarrier = Real(); }
    int Count(GLbitfield bit) const
    {
        int n = 0;
        for (GLbitfield b : Recorded())
            n += (b & bit) != 0 ? 1 : 0;
        return n;
    }
    size_t Calls() const { return Recorded().size(); }

    static std::vector<GLbitfield>& Recorded()
    {
        static std::vector<GLbitfield> s_Barriers;
        return s_Barriers;
    }
    static decltype(GLESFunctions::glMemoryBarrier)& Real()
    {
        static decltype(GLESFunctions::glMemoryBarrier) s_Real = nullptr;
        return s_Real;
    }
    static void GL_APIENTRY Record(GLbitfield bits)
    {
        Recorded().push_back(bits);
        Real()(bits);
    }
    ApiGLES& m_Api;
};
