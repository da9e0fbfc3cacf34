#pragma once
// What a test that renders scenes on the OpenGL ES device needs beside the
// device: the asynchronous reads textures stream through, the render-texture
// map and the temporary pool (made only when none is running), a screen the
// size it renders at, and the shared pass context. The scope starts them in
// that order; it empties its own pool first, while the pass context and the
// render-texture map its textures were made with still run, then stops the
// rest in reverse, leaving them as it found them.
// Test code only.
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/ShaderPassContext.h"

class GLESRenderScopeForTests
{
public:
    GLESRenderScopeForTests(int screenWidth, int screenHeight)
    {
        InitializeAsyncReadManager();
        RenderTextureMap::Initialize();
        m_OwnPool = GetRenderBufferManagerPtr() == nullptr;
        if (m_OwnPool)
            InitRenderBufferManager();
        UseFixedSizeScreenForTests(screenWidth, screenHeight);
        ShaderPassContextInitialize();
    }
    ~GLESRenderScopeForTests()
    {
        if (m_OwnPool)
            CleanupRenderBufferManager();
        ShaderPassContextCleanup();
        RestoreScreenManagerForTests();
        RenderTextureMap::Cleanup();
        CleanupAsyncReadManager();
    }
    GLESRenderScopeForTests(const GLESRenderScopeForTests&) = delete;
    GLESRenderScopeForTests& operator=(const GLESRenderScopeForTests&) = delete;

private:
    bool m_OwnPool = false;
};

// Destroys the engine's built-in textures (named "Korvi..."), so a later device
// of another level makes them again for itself instead of reloading these.
inline void DestroyBuiltinTexturesForTests()
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    Object::FindObjectsOfType(Texture::GetClassIDStatic(), textures);
    for (Object* o : textures)
        if (strncmp(static_cast<Texture*>(o)->GetName(), "Korvi", 5) == 0)
            DestroySingleObject(o);
}
