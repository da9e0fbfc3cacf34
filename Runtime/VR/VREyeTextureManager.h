#pragma once
// The eye render textures of a VR device: the device's stages (a swap chain
// of as many stages as it asks for) and, when the engine's layout differs
// from the device's or the device asks for it, a separate engine stage that
// cameras render into and that is copied into the device's current stage
// after rendering. Layouts: one texture per eye, one double-wide texture,
// or one two-slice array. The textures are engine render textures (hidden,
// not saved) made and released through the render-texture machinery on the
// current graphics device. Main thread only.
#include <vector>
#include "External/KorviVR/KorviVR.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class RenderTexture;

class VREyeTextureManager
{
public:
    struct TextureStage
    {
        RenderTexture* textures[2] = { nullptr, nullptr };   // the second empty unless separate
        RenderSurfaceBase* surfaces[2] = { nullptr, nullptr };
        int layout = kKorviVREyeTextureLayoutNone;
    };

    VREyeTextureManager();
    ~VREyeTextureManager();

    void SetKorviTextureFormat(int layout, bool sRGB, int antiAliasing);
    // Width or height 0: half the screen width and the screen height.
    void SetDeviceTextureFormat(const KorviVREyeTextureConfiguration& configuration);
    // Scale kept within 0.01 .. 10. False when a texture could not be made.
    bool CreateEyeTextures(float scale);
    bool CreateEyeTextureStages(int layout, bool forDevice, int antiAliasing);
    bool CreateEyeTextureStage(int layout, bool forDevice, int antiAliasing, int index, TextureStage& stage);
    // Once per frame before rendering: the stage of this frame.
    void UpdateFrameCount(unsigned int frame);

    // The texture cameras render eye into; null without a current stage.
    RenderTexture* GetKorviRenderTexture(int eye) const;
    int GetKorviTextureFormat() const;
    int GetDeviceTextureFormat() const;
    // After rendering: the engine stage into the device's current stage.
    void FlushToDeviceTexture(float viewportScale);
    void BlitLeftToRightForMonoscopic();
    // The eye images onto the back buffer (the device view on the screen):
    // mode 3 both side by side, 2 the right eye, any other non-zero mode the
    // left, into rect (normalised) keeping the eye image's aspect.
    void BlitToFramebuffer(int mode, const Rectf& rect, float viewportScale);
    void ClearEyeTextures(unsigned int clearFlags);
    // True when anything was destroyed.
    bool ReleaseEyeTextures();

    // Bytes of the texture made at the scale: the render-texture estimate
    // of its size and formats, times its samples; 0 when it could not be
    // allocated (empty, or beyond what 32-bit sizes hold).
    int64_t EstimateEyeTextureMemorySizeWithRenderScale(const RenderTexture& texture, float scale) const;
    // The same for an eye texture of the device's size and this manager's settings.
    int64_t EstimateEyeTextureMemorySize(float scale) const;
    int GetEyeTextureWidth() const;
    int GetEyeTextureHeight() const;
    float GetRenderScale() const { return m_RenderScale; }
    bool GetSeparateEngineStage() const { return m_SeparateEngineStage; }
    const std::vector<TextureStage, stl_allocator<TextureStage, kMemVRId, 16> >& GetDeviceStages() const { return m_DeviceStages; }
    const TextureStage* GetCurrentEngineStage() const { return m_CurrentEngineStage; }
    const TextureStage* GetCurrentDeviceStage() const { return m_CurrentDeviceStage; }

    // The device stage and eye whose texture the surface belongs to; the
    // surface is remembered in that stage. direct: textures are rendered
    // into by the engine itself (no separate engine stage).
    bool SetRenderSurface(RenderSurfaceBase* surface, int& eye, int& stage, bool& direct);
    bool HasRenderSurface(RenderSurfaceBase* surface, int& eye, int& stage) const;
    // The surface is going (its texture released): no stage remembers it,
    // so a later surface made at its address is not taken for it.
    void ForgetRenderSurface(RenderSurfaceBase* surface);

    // Texture-coordinate offset and scale that show an eye image of eyeSize
    // in rect of a screen of screenSize keeping its aspect.
    static void CalculateVRBlitTextureCoordinates(const Rectf& rect, float scale, const Vector2f& screenSize,
        const Vector2f& eyeSize, Vector2f& offsetOut, Vector2f& scaleOut);

private:
    bool CreateTexture(RenderTexture*& out, int usage, int width, int height, int antiAliasing, bool isArray, const char* name);
    void DestroyStage(TextureStage& stage, bool& destroyed);

    std::vector<TextureStage, stl_allocator<TextureStage, kMemVRId, 16> > m_DeviceStages;
    TextureStage m_EngineStage;
    const TextureStage* m_CurrentEngineStage = nullptr;
    const TextureStage* m_CurrentDeviceStage = nullptr;
    int m_EngineLayout = kKorviVREyeTextureLayoutNone;
    KorviVREyeTextureConfiguration m_Configuration;
    float m_RenderScale = 1.0f;
    int m_AntiAliasing = 1;
    bool m_SeparateEngineStage = false;
    bool m_SRGB = false;
};
