#pragma once
// The TV's display: the SDL video mode the GLES context is made on. Create
// sets the mode from the player settings (the default size, or 1280 x 720
// when the native resolution is asked for) and stores the size it set in the
// preferences; false when the mode cannot be set. Main thread only.
namespace ContextGLES
{
    enum { kNativeWidth = 1280, kNativeHeight = 720, kMaxDimension = 16384 };

    bool Create();
    void Destroy();
}
