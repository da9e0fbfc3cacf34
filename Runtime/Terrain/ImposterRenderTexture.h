#pragma once
// The imposter pictures of a tree renderer's legacy-mesh trees: one render
// texture ("Tree Imposter Texture", 256 high) in which every run-time
// prototype has a horizontal strip, and a hidden orthographic camera that
// re-renders all strips when the viewing camera turns by more than a tenth
// of a degree. Without render-texture support it stays inert: no areas, no
// camera, no texture. It owns its texture and its camera's game object.
// Main thread only.
#include <vector>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Terrain/TreeDatabase.h"

class Camera;
class RenderTexture;

class ImposterRenderTexture
{
public:
    explicit ImposterRenderTexture(const TreeDatabase& database);
    ~ImposterRenderTexture();
    ImposterRenderTexture(const ImposterRenderTexture&) = delete;
    ImposterRenderTexture& operator=(const ImposterRenderTexture&) = delete;

    // True only when the camera's target was switched (the caller rebinds
    // the texture it draws billboards with).
    bool UpdateImposters(const Camera& viewingCamera);
    void UpdateImposter(const Rectf& area, const TreeDatabase::Prototype& prototype);
    // The billboard shader's tilt and squash for the last viewing pitch.
    void GetBillboardParams(float& tilt, float& squash) const;
    bool SetUseMipmap(bool useMipmap);

    RenderTexture* GetTargetTexture() const { return m_UseMipmap ? m_MipmapTexture : m_Texture; }
    // The texture width for a total strip width in texels: the nearest
    // power of two, at most maxWidth.
    static int TextureWidthForTotal(float total, int maxWidth);

    const TreeDatabase& m_Database;
    std::vector<Rectf> m_Areas;
    Camera* m_Camera;
    RenderTexture* m_Texture;
    RenderTexture* m_MipmapTexture;
    bool m_Supported;
    float m_LastPitch;
    float m_LastYaw;
    bool m_UseMipmap;
    int m_UnchangedFrames;
    int m_AreaHeight;
    int m_MaxWidth;
    Matrix4x4f m_CameraToWorld;

private:
    // The shutdown may destroy the objects made here before this one.
    int m_CameraID = 0;
    int m_CameraObjectID = 0;
    int m_TextureID = 0;
    int m_MipmapTextureID = 0;
};
