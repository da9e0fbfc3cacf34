#pragma once
// The fixture of the mesh drawing tests on Mesa: a frame cleared with
// identity matrices to start, the back buffer's size, a scratch buffer for
// the vertex programs, the back buffer read back, and the vertex formats
// the meshes made given back at the end.
#include <vector>
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"

class MeshFrameGLESTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        GLESDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        BeginClearedIdentityFrameGLES(*m_Device);
        m_Width = m_Device->GetFramebuffer().GetBackBufferWidth();
        m_Height = m_Device->GetFramebuffer().GetBackBufferHeight();
    }
    void TearDown() override
    {
        GetMeshVertexFormatManager().ReleaseAll();
        GLESDeviceTest::TearDown();
    }
    // The back buffer's RGBA pixels, bottom row first.
    std::vector<uint8_t> ReadBack()
    {
        std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    dynamic_array<uint8_t> m_Buffer{ kMemTempAlloc };
    int m_Width = 0, m_Height = 0;
};
