#pragma once
// A camera's image filters: the full-screen effects scripts attach to it,
// in two ordered lists, those run after the opaque geometry and those run
// at the end of the render, and the chain that runs one list. A filter is
// identified by its component and callback; within a list filters keep the
// order of their components on the game object.
//
// The chain's intermediate render textures come from the caller's
// ImageFilterTargets (the camera's temporary textures). Main thread only.
#include <vector>
#include "Runtime/Interfaces/IRenderScripts.h"
#include "Runtime/Math/Vector2.h"

class GfxDevice;
class Material;
class Shader;
class SharedMaterialData;
class Texture;
struct ShaderPassContext;

class ImageFilterTargets
{
public:
    virtual ~ImageFilterTargets() {}
    virtual RenderTexture* GetTemporary() = 0;
    virtual void ReleaseTemporary(RenderTexture* texture) = 0;
};

class ImageFilters
{
public:
    typedef std::vector<ImageFilter> FilterList;

    // Replaces an entry with the same component and callback in either list.
    void AddImageFilter(const ImageFilter& filter);
    // Erases every entry with the same component and callback.
    void RemoveImageFilter(const ImageFilter& filter);

    // Runs one list from source to destination: each filter reads the
    // previous one's output; the last writes destination, the others a
    // temporary texture of targets (released afterwards). The list is copied
    // first, so filters may add or remove filters while it runs.
    void DoRender(RenderTexture* source, RenderTexture* destination, bool afterOpaque, ImageFilterTargets& targets);

    // ---- blits (ImageFilterBlit.cpp): a full-screen quad with a material
    // into a render texture (null: the back buffer), reading source as
    // "_MainTex" when the material has it. Pass -1 draws every pass; another
    // pass outside the shader's logs an error and draws nothing.
    static void Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination, Material* material, int pass, bool setRT,
                     int cubemapFace, const Vector2f& scale, const Vector2f& offset);
    // With already acquired material data: the passes of the shader's first
    // sub-shader, the data's keywords added to the context's for the draw.
    static void Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination, const SharedMaterialData& data, Shader* shader,
                     int pass, bool setRT, int cubemapFace, const Vector2f& scale, const Vector2f& offset);
    // A plain copy with the blit-copy material; with a destination and no
    // source the current target's pixels are grabbed into it.
    static void Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination);
    // Every pass of the material over a full-screen quad whose texture unit
    // i samples source displaced by offsets[i] texels (at most eight taps).
    static void BlitMultiTap(ShaderPassContext& context, Texture* source, RenderTexture* destination, Material* material, int offsetCount,
                             const Vector2f* offsets, int cubemapFace);
    // The material of "Hidden/BlitCopy", made on first use; null (with an
    // error, tried again next time) while that shader does not exist.
    static Material* GetBlitCopyMaterial();
    static void CleanupBlitCopyMaterial();
    // Sets "_MainTex" of material to texture with scale 1 and offset 0, when both exist and it has one.
    static void SetupMainTexForBlit(Material* material, Texture* texture);
    // Makes destination active when asked (setRT), when the device has a
    // random-write target or when the active texture is multisampled.
    static void SetupRenderTargetCommon(GfxDevice& device, Texture* source, RenderTexture* destination, bool setRT, int cubemapFace);

    const FilterList& GetOpaqueFilters() const { return m_OpaqueFilters; }
    const FilterList& GetFinalFilters() const { return m_FinalFilters; }

private:
    FilterList m_OpaqueFilters;
    FilterList m_FinalFilters;
};
