// Which program types a device can create, by renderer and GL level.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    // Reports the GLES 2.0 renderer on top of the null device, so the tests reach the GL type
    // rules without a GL context.
    class GLRendererDevice : public GfxDeviceNull
    {
    public:
        GLRendererDevice() { m_Renderer = kGfxRendererOpenGLES20; }
    };

    class DummyProgram : public GpuProgram
    {
    };
    // Returns a new object whatever the type, so a null from CreateGpuProgram below comes from the
    // device's own checks.
    GpuProgram* MakeDummy(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&) { return new DummyProgram(); }

    // Installs a device for one scope. Declare it after the device, so that reverse destruction
    // order uninstalls the device before it dies; zeroing glLevel keeps one test's level out of
    // the next.
    struct InstalledDevice
    {
        explicit InstalledDevice(GfxDevice* device) { SetGfxDevice(device); }
        ~InstalledDevice() { SetGfxDevice(nullptr); GetGraphicsCaps().glLevel = 0; }
    };
}

TEST(GpuProgramTypes, TheTypeAndLevelTableOnAGLDevice)
{
    GLRendererDevice device;
    InstalledDevice installed(&device);
    // An entry of 0 marks a type the device creates and 1 one it refuses: at level 1, type 5 has 0
    // and is created below, while type 4 has 1 and yields null. Index 0 is a filler, as the loop
    // starts at 1.
    struct Case { int level; int usableTypes[9]; };   // types 0..8
    const Case cases[] = {
        { 1, { 0, 1, 1, 1, 1, 0, 1, 1, 1 } },
        { 2, { 0, 1, 1, 1, 0, 0, 1, 1, 1 } },
        { 3, { 0, 1, 1, 0, 0, 0, 1, 1, 1 } },
        { 4, { 0, 1, 0, 0, 0, 0, 1, 1, 1 } },
        { 6, { 0, 1, 1, 1, 1, 1, 0, 1, 1 } },
        { 9, { 0, 1, 1, 1, 1, 1, 0, 0, 1 } },
        { 13, { 0, 1, 1, 1, 1, 1, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().glLevel = c.level;
        for (int type = 1; type <= 8; type++)
            EXPECT_EQ(CheckGpuProgramUsable(type), c.usableTypes[type]) << "level " << c.level << " type " << type;
    }
    // glLevel is still 13 from the last row. Type 25 gets 0 here, so it is CreateGpuProgram that
    // turns it down.
    EXPECT_EQ(CheckGpuProgramUsable(9), 1);
    EXPECT_EQ(CheckGpuProgramUsable(24), 1);
    EXPECT_EQ(CheckGpuProgramUsable(25), 0);

    SetGpuProgramFactory(MakeDummy);
    GetGraphicsCaps().glLevel = 1;
    dynamic_array<uint8_t> source(kMemTempAlloc);
    CreateGpuProgramOutput output;
    GpuProgram* program = device.CreateGpuProgram(5, source, output);
    EXPECT_NE(program, nullptr);
    device.DestroyGpuProgram(program);
    EXPECT_EQ(device.CreateGpuProgram(4, source, output), nullptr);
    // Type 12 must return null silently, so the log is checked before type 25 adds its message.
    LogCapture log;
    EXPECT_EQ(device.CreateGpuProgram(12, source, output), nullptr);
    EXPECT_TRUE(log.Text().empty());
    EXPECT_EQ(device.CreateGpuProgram(25, source, output), nullptr);
    EXPECT_NE(log.Text().find("GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset from an old Korvi version."), std::string::npos);
    SetGpuProgramFactory(nullptr);
}

TEST(GpuProgramTypes, TheNullDeviceAnswersUsableForEveryType)
{
    GfxDeviceNull device;
    InstalledDevice installed(&device);
    for (int type = 0; type <= 30; type++)
        EXPECT_EQ(CheckGpuProgramUsable(type), 0) << type;
    dynamic_array<uint8_t> source(kMemTempAlloc);
    CreateGpuProgramOutput output;
    // A 0 from the check does not promise a program: the null device still returns null.
    EXPECT_EQ(device.CreateGpuProgram(5, source, output), nullptr);
}
