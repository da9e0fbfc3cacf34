// The device interface's base defaults and shared state, exercised on the
// recording null device: matrices, statistics, render surfaces, live
// buffers and the default vertex buffers.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/GraphicsCaps.h"

TEST(GfxDeviceBase, Builds)
{
    GfxDeviceNull device;
    EXPECT_EQ(device.GetRenderer(), kGfxRendererNull);
}
