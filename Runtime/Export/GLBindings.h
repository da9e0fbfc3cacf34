#pragma once
// The hand-written bodies of KorviEngine.GL's native calls (rows of
// artifacts/generated/common/runtime/GraphicsBindings.table): immediate-mode
// primitives on the current device with the channels of the last
// Material.SetPass, and the three matrix stacks (world, view, projection)
// that PushMatrix and PopMatrix save the device's matrices on. The stacks
// live for the whole run and are shared by every script; their depth is
// never reset between frames. Main thread only (the thunks check).
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/MatrixStack.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace GLBindings
{
    // Script modes of GL.Begin: lines, triangles, triangle strip and quads.
    enum { kGLLines = 1, kGLTriangles = 4, kGLTriangleStrip = 5, kGLQuads = 7 };
    // The device clear flags a script clear asks for.
    enum { kClearColor = 1, kClearDepthAndStencil = 6 };

    // The stacks PushMatrix and PopMatrix use (tests look at their depths).
    MatrixStack& WorldStack();
    MatrixStack& ViewStack();
    MatrixStack& ProjectionStack();

    // An unknown mode raises KorviException "Invalid mode for GL.Begin"
    // before the device is touched.
    void BeginInternal(int mode, ScriptingExceptionRecord& exception);
    void PushMatrix();
    void PopMatrix();
    // The device forgets its cached state; its three matrices survive.
    void InvalidateState();
    // Without a current camera nothing happens.
    void LoadPixelMatrix();
    void LoadPixelMatrixArgs(float left, float right, float bottom, float top);
    void GetGPUProjectionMatrix(Matrix4x4f& projection, bool renderIntoTexture, Matrix4x4f& value, ScriptingExceptionRecord& exception);
    void Clear(bool clearDepth, bool clearColor, ColorRGBAf& color, float depth, ScriptingExceptionRecord& exception);
    // A null callback is refused (nothing is called).
    void IssuePluginEventInternal(void* callback, int eventID, ScriptingExceptionRecord& exception);
}
