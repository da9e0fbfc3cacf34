/*
 * Runs the immediate-mode, matrix and clear calls of scripts on the current graphics device. The
 * device holds the matrices in use and three static stacks hold the saved ones, so a push reads
 * from the device and a pop writes back to it. Drawing uses the channels left by an earlier
 * material pass, and a clear needs the shared pass context to exist.
 */
#include "Runtime/Export/GLBindings.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace GLBindings
{
    // Built on first use and returned by reference, so a change made through the result reaches
    // every later push and pop.
    MatrixStack& WorldStack()
    {
        static MatrixStack s_Stack;
        return s_Stack;
    }
    MatrixStack& ViewStack()
    {
        static MatrixStack s_Stack;
        return s_Stack;
    }
    MatrixStack& ProjectionStack()
    {
        static MatrixStack s_Stack;
        return s_Stack;
    }

    void BeginInternal(int mode, ScriptingExceptionRecord& exception)
    {
        // Left unset by the default case, which therefore has to return before the device call.
        GfxPrimitiveType type;
        switch (mode)
        {
        case kGLLines: type = kPrimitiveLines; break;
        case kGLTriangles: type = kPrimitiveTriangles; break;
        case kGLTriangleStrip: type = kPrimitiveTriangleStrip; break;
        case kGLQuads: type = kPrimitiveQuads; break;
        default:
            exception.Korvi("Invalid mode for GL.Begin");
            return;
        }
        GetGfxDevice().ImmediateBegin(type, s_ScriptingCurrentChannels);
    }

    void PushMatrix()
    {
        GfxDevice& device = GetGfxDevice();
        ViewStack().Push(device.GetViewMatrix());
        WorldStack().Push(device.GetWorldMatrix());
        ProjectionStack().Push(device.GetProjectionMatrix());
    }

    void PopMatrix()
    {
        // Popping comes first because each top is then the matrix its matching push stored. At the
        // bottom a pop changes nothing, and the bottom matrices are loaded again.
        WorldStack().Pop();
        ViewStack().Pop();
        ProjectionStack().Pop();
        GfxDevice& device = GetGfxDevice();
        device.SetProjectionMatrix(ProjectionStack().GetMatrix());
        // The world matrix has to follow the view, since setting the view resets it.
        device.SetViewMatrix(ViewStack().GetMatrix());
        device.SetWorldMatrix(WorldStack().GetMatrix());
    }

    void InvalidateState()
    {
        // Uses the shared stacks for the round trip, so each needs a free level.
        PushMatrix();
        GetGfxDevice().InvalidateState();
        PopMatrix();
    }

    void LoadPixelMatrix()
    {
        Camera* camera = GetRenderManager().GetCurrentCamera();
        if (camera == nullptr)
            return;
        ::LoadPixelMatrix(camera->GetCameraRect(true), GetGfxDevice(), true, true);
    }

    // Turns edges into origin and size: 0, 640, 0, 480 becomes a rectangle at 0, 0 that is 640
    // wide and 480 high.
    void LoadPixelMatrixArgs(float left, float right, float bottom, float top)
    {
        ::LoadPixelMatrix(Rectf(left, bottom, right - left, top - bottom), GetGfxDevice(), true, true);
    }

    void GetGPUProjectionMatrix(Matrix4x4f& projection, bool renderIntoTexture, Matrix4x4f& value, ScriptingExceptionRecord&)
    {
        // The conversion works in place, so a copy keeps the script's own matrix unchanged.
        Matrix4x4f copy = projection;
        const bool openGLClipSpace = GetGraphicsCaps().usesOpenGLDepthRange;
        GetUncheckedRealGfxDevice().CalculateDeviceProjectionMatrix(copy, openGLClipSpace, renderIntoTexture && !openGLClipSpace);
        value = copy;
    }

    void Clear(bool clearDepth, bool clearColor, ColorRGBAf& color, float depth, ScriptingExceptionRecord&)
    {
        // Both requests together give 1 | 6 = 7. With neither, 0 is still passed on.
        uint32_t flags = clearColor ? kClearColor : 0;
        if (clearDepth)
            flags |= kClearDepthAndStencil;
        GraphicsHelper::Clear(flags, color, depth, 0, *g_SharedPassContext);
    }

    void IssuePluginEventInternal(void* callback, int eventID, ScriptingExceptionRecord& exception)
    {
        if (callback == nullptr)
        {
            exception.ArgumentNull("callback");
            return;
        }
        // The pointer must be a function that takes one int, as the cast cannot check it.
        GetGfxDevice().InsertCustomMarkerCallback(reinterpret_cast<void (*)(int)>(callback), eventID);
    }
}
