#pragma once
// A camera's image filters: the full-screen effects scripts attach to it,
// in two ordered lists, those run after the opaque geometry and those run
// at the end of the render, and the chain that runs one list. A filter is
// identified by its component and callback; within a list filters keep the
// order of their components on the game object.
//
// A camera render takes its intermediate textures in Prepare (the target
// the camera renders into before the opaque filters and the one receiving
// their output) and gives them back at the end of the final stage of
// DoRender; all come from the render buffer manager, named "ImageEffects
// Temp". A chain's own temporaries come from an ImageFilterTargets (the
// render buffer manager's unless a caller brings its own). Main thread only.
#include <cstdint>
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
    // A texture without depth, HDR as asked, for an intermediate output.
    virtual RenderTexture* GetTemporary(bool hdr) = 0;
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

    // Takes the camera's intermediate textures for this render when there
    // are filters or a render texture is needed: the before-opaque target
    // (with depth, HDR and anti-aliasing as given) and the after-opaque one
    // (no depth, HDR unless an opaque filter transforms to LDR). A device
    // without non-power-of-two render textures gets none, with one error
    // per run.
    void Prepare(bool needsRenderTexture, bool hdr, int antiAliasing);
    RenderTexture* GetTargetBeforeOpaque() const { return m_TargetBeforeOpaque; }
    // Where the camera goes on drawing after the opaque stage.
    RenderTexture* GetTargetAfterOpaque(bool needsRenderTexture, bool usesScreenForCompositing) const;
    RenderTexture* GetTargetFinal() const { return m_FinalTarget; }

    // One stage of the camera's chain: after opaque, from the before-opaque
    // target to the after-opaque one (or destination); at the end, from
    // where the opaque stage left the image to destination (null: the
    // screen), copying it there when there are no filters but a render
    // texture is needed. The final stage gives the camera's intermediate
    // textures back. Nothing on a device without non-power-of-two render
    // textures.
    void DoRender(ShaderPassContext& passContext, RenderTexture* destination, bool needsRenderTexture, bool afterOpaque,
                  bool usesScreenForCompositing, bool usingHDR);
    // Runs one list from source to destination: each filter reads the
    // previous one's output; the last writes destination, the others a
    // temporary texture of targets (released afterwards; source stays the
    // caller's). The list is copied first, so filters may add or remove
    // filters while it runs.
    void DoRender(RenderTexture* source, RenderTexture* destination, bool afterOpaque, ImageFilterTargets& targets);

    // An LDR temporary in place of texture (null for null): an intermediate
    // target of this render is replaced in its member, anything else given
    // back.
    RenderTexture* SwitchTargetToLDR(RenderTexture* texture);
    // Gives texture back (clearing the member that held it) and nulls it.
    void ReleaseTargetForLDR(RenderTexture*& texture);
    // A full-size temporary of the render buffer manager for the chain.
    static RenderTexture* GetTemporaryRT(bool depth, bool hdr, int antiAliasing);

    // Activates texture (null: the back buffer) for drawing. While a filter
    // of a chain runs, drawing into the chain's destination at the source's
    // size keeps the source's depth, so the effect can depth-test against
    // the scene it processes.
    static bool SetCurrentRenderTarget(RenderTexture* texture, uint32_t flags, int cubemapFace);
    // The device can run filters at all: render textures of any size.
    static bool DeviceSupportsImageFilters();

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
    // Steps 4 and 5 of a stage: runs filters from source, leaving in source
    // the last output and in spare a texture free for reuse; whether any
    // filter ran (or the image was carried past a vanished last filter).
    // Only a camera stage touches the textures themselves (discarding an
    // output's old contents, the source's texel orientation).
    bool RunChain(const FilterList& filters, RenderTexture*& source, RenderTexture*& spare, RenderTexture* destination, bool usingHDR,
                  bool cameraStage);
    void ReleaseNullTemporaries();
    // Gives back a texture the chain took, leaving the intermediate targets
    // and the caller's textures alone.
    void ReleaseChainTexture(RenderTexture* texture);
    // The member holding texture when it is one of this render's
    // intermediate targets; null otherwise (and for null).
    RenderTexture** FindIntermediateTarget(RenderTexture* texture);
    void ReleaseMemberTarget(RenderTexture*& member);

    FilterList m_OpaqueFilters;
    FilterList m_FinalFilters;
    RenderTexture* m_TargetBeforeOpaque = nullptr;
    RenderTexture* m_TargetAfterOpaque = nullptr;
    RenderTexture* m_FinalTarget = nullptr;
    // While a chain runs: where its temporaries come from and which it holds.
    ImageFilterTargets* m_Targets = nullptr;
    std::vector<RenderTexture*> m_Taken;
    int m_NullTemporaries = 0;
};
