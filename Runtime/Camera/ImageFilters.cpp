/*
 * Runs a camera's image filters as a chain of passes over temporary textures, in one stage after
 * the opaque objects and one at the end of the camera. Prepare comes first and takes the two
 * member textures that the camera draws in and the stages read. DoRender then settles the source
 * and destination of a stage and RunChain calls the filters, passing textures back and forth
 * between them. The final stage returns the member textures. While a callback runs, s_Redirect
 * lets SetCurrentRenderTarget pair the stage's destination with the depth of its source.
 */
#include "Runtime/Camera/ImageFilters.h"
#include <algorithm>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kImageEffectsMarker("Camera.ImageEffects");
    const char* const kTemporaryName = "ImageEffects Temp";

    // What SetCurrentRenderTarget redirects while a filter runs; saved and
    // restored around each stage, as a filter may render another camera.
    struct RedirectState
    {
        bool inFilter = false;
        RenderTexture* source = nullptr;
        RenderTexture* destination = nullptr;
    };
    // One state shared by all cameras. It holds the source and destination of the stage, not of
    // the single filter, so within a longer chain just a filter that writes the stage's
    // destination matches it. The pointers own nothing.
    RedirectState s_Redirect;

    // The chain's temporaries from the render buffer manager.
    class BufferManagerTargets : public ImageFilterTargets
    {
    public:
        // Chain temporaries have no depth and one sample, whatever antialiasing the camera's own
        // targets use.
        RenderTexture* GetTemporary(bool hdr) override { return ImageFilters::GetTemporaryRT(false, hdr, 1); }
        void ReleaseTemporary(RenderTexture* texture) override
        {
            if (RenderBufferManager* manager = GetRenderBufferManagerPtr())
                manager->ReleaseTempBuffer(texture);
        }
    };
    BufferManagerTargets s_BufferManagerTargets;

    // Sets the chain's temporaries for the length of a stage.
    class ChainTargetsScope
    {
    public:
        // m_Previous is read from the slot before the body overwrites it. Scopes can therefore
        // nest, as when SwitchTargetToLDR opens one inside a running stage, and each puts back
        // what it found.
        ChainTargetsScope(ImageFilterTargets*& slot, ImageFilterTargets& targets) : m_Slot(slot), m_Previous(slot) { slot = &targets; }
        ~ChainTargetsScope() { m_Slot = m_Previous; }
        ChainTargetsScope(const ChainTargetsScope&) = delete;
        ChainTargetsScope& operator=(const ChainTargetsScope&) = delete;

    private:
        ImageFilterTargets*& m_Slot;
        ImageFilterTargets* m_Previous;
    };

    // The flags take no part in the comparison, so adding a filter again with another stage or LDR
    // setting replaces the old entry.
    bool IsSameImageFilter(const ImageFilter& a, const ImageFilter& b)
    {
        return a.behaviour == b.behaviour && a.callback == b.callback;
    }

    // The index of the filter's component on its game object, -1 without one.
    int ImageFilterOrderKey(const ImageFilter& filter)
    {
        // The index is read afresh at each call. It orders filters at the moment one is added; a
        // list already built is not sorted again.
        GameObject* gameObject = filter.behaviour != nullptr ? filter.behaviour->GetGameObjectPtr() : nullptr;
        return gameObject != nullptr ? gameObject->GetComponentIndex(filter.behaviour) : -1;
    }

    // Whether the filter may still be called: a filter of no component
    // always may; a component's only while it lives on a game object.
    bool IsImageFilterAlive(const ImageFilter& filter)
    {
        if (filter.behaviour == nullptr)
            return true;
        // The stored ID is looked up before the pointer is followed, since the component may have
        // been destroyed. The pointer is just compared until the ID yields the same object, so the
        // order of these conditions matters.
        Object* object = Object::IDToPointer(filter.behaviourInstanceID);
        return object != nullptr && object == static_cast<Object*>(filter.behaviour) &&
               filter.behaviour->GetGameObjectPtr() != nullptr;
    }

    // Removes all matches and keeps the rest in order. The filter must not be a reference into the
    // list itself, as remove_if moves entries while the comparison still reads it.
    void EraseImageFilter(ImageFilters::FilterList& list, const ImageFilter& filter)
    {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const ImageFilter& f) { return IsSameImageFilter(f, filter); }),
                   list.end());
    }
}

void ImageFilters::AddImageFilter(const ImageFilter& added)
{
    // A copy, because the instance ID is filled in here, while the component is known, and
    // replaces whatever the caller had set.
    ImageFilter filter = added;
    filter.behaviourInstanceID = filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0;
    // Makes an add a move: a filter already in either list leaves it first. It has to happen
    // before the position is searched, as erasing would invalidate the iterator.
    RemoveImageFilter(filter);
    FilterList& list = filter.afterOpaque ? m_OpaqueFilters : m_FinalFilters;
    // After the last entry whose key is not greater than its own; at the
    // front when there is none.
    const int key = ImageFilterOrderKey(filter);
    FilterList::iterator position = list.begin();
    // With keys -1, 0 and 2 in the list and a new key 0, the walk from the end passes 2, stops at
    // 0 and inserts behind it, giving -1, 0, 0, 2. Equal keys thus keep the order in which they
    // were added.
    for (FilterList::iterator i = list.end(); i != list.begin();)
    {
        --i;
        if (ImageFilterOrderKey(*i) <= key)
        {
            position = i + 1;
            break;
        }
    }
    list.insert(position, filter);
}

void ImageFilters::RemoveImageFilter(const ImageFilter& filter)
{
    EraseImageFilter(m_OpaqueFilters, filter);
    EraseImageFilter(m_FinalFilters, filter);
}

bool ImageFilters::DeviceSupportsImageFilters()
{
    return GetGraphicsCaps().SupportsNPOTRenderTextures();
}

// Returns null when there is no manager or it yields no texture. Otherwise the texture stays taken
// until it is given back to the manager. The size -1 by -1 asks for the camera's full size.
RenderTexture* ImageFilters::GetTemporaryRT(bool depth, bool hdr, int antiAliasing)
{
    RenderBufferManager* manager = GetRenderBufferManagerPtr();
    if (manager == nullptr)
        return nullptr;
    RenderTexture* texture = manager->GetTempBuffer(-1, -1, depth ? 2 : 0, hdr ? RenderTexture::kFormatDefaultHDR : RenderTexture::kFormatDefault, 0,
                                                    kRTReadWriteDefault, 0, antiAliasing);
    if (texture == nullptr)
        return nullptr;
    // Pool textures are used again, so texel size and name are set at each hand-out and not once
    // at creation.
    texture->CorrectVerticalTexelSize(true);
    texture->SetName(kTemporaryName);
    return texture;
}

void ImageFilters::Prepare(bool needsRenderTexture, bool hdr, int antiAliasing)
{
    // Comes before the device check, so a camera that needs no intermediate texture does not log
    // the refusal on a device without support.
    if (m_OpaqueFilters.empty() && m_FinalFilters.empty() && !needsRenderTexture)
        return;
    if (!DeviceSupportsImageFilters())
    {
        LogRepeatingStringWithFlags("can't use image filters (npot-RT are not supported or RT are disabled completely)", kError);
        return;
    }
    // A single LDR filter anywhere in the opaque list is enough to make the after-opaque target
    // LDR.
    bool opaqueToLDR = false;
    for (const ImageFilter& filter : m_OpaqueFilters)
        opaqueToLDR = opaqueToLDR || filter.transformsToLDR;
    // A previous render that never reached its final stage (an exception
    // of the render path, a cancelled camera) must not keep its textures.
    {
        // ReleaseMemberTarget gives a texture back through m_Targets and merely forgets it when
        // that is null. Without this scope the old textures could stay taken in the pool.
        ChainTargetsScope scope(m_Targets, s_BufferManagerTargets);
        ReleaseMemberTarget(m_TargetBeforeOpaque);
        ReleaseMemberTarget(m_TargetAfterOpaque);
    }
    // Only this target has depth. Both get the same sample count, which the depth hand-over at the
    // end of DoRender requires.
    m_TargetBeforeOpaque = GetTemporaryRT(true, hdr, antiAliasing);
    m_TargetAfterOpaque = GetTemporaryRT(false, hdr && !opaqueToLDR, antiAliasing);
}

RenderTexture* ImageFilters::GetTargetAfterOpaque(bool needsRenderTexture, bool usesScreenForCompositing) const
{
    // For a non-empty opaque list this is the exact opposite of the condition under which DoRender
    // sends the opaque stage to m_TargetAfterOpaque. The two must change together, or the final
    // stage would read a texture the opaque stage did not write.
    if (m_OpaqueFilters.empty() || (m_FinalFilters.empty() && !needsRenderTexture) || (usesScreenForCompositing && !needsRenderTexture))
        return m_TargetBeforeOpaque;
    return m_TargetAfterOpaque;
}

void ImageFilters::ReleaseMemberTarget(RenderTexture*& member)
{
    if (member != nullptr && m_Targets != nullptr)
        m_Targets->ReleaseTemporary(member);
    member = nullptr;
}

// Returns the address of the member and not the texture, so that a caller can replace or clear the
// member in place.
RenderTexture** ImageFilters::FindIntermediateTarget(RenderTexture* texture)
{
    // Null is turned away first, because it would otherwise match a member that is empty.
    if (texture == nullptr)
        return nullptr;
    if (texture == m_TargetBeforeOpaque)
        return &m_TargetBeforeOpaque;
    if (texture == m_TargetAfterOpaque)
        return &m_TargetAfterOpaque;
    return nullptr;
}

// Gives back just what the chain itself took. The two members wait for the end of the final stage,
// and a texture not in m_Taken, such as the caller's destination, is left alone, so a second
// release of the same texture does nothing.
void ImageFilters::ReleaseChainTexture(RenderTexture* texture)
{
    if (texture == nullptr || FindIntermediateTarget(texture) != nullptr)
        return;
    std::vector<RenderTexture*>::iterator it = std::find(m_Taken.begin(), m_Taken.end(), texture);
    if (it == m_Taken.end())
        return;
    m_Taken.erase(it);
    m_Targets->ReleaseTemporary(texture);
}

RenderTexture* ImageFilters::SwitchTargetToLDR(RenderTexture* texture)
{
    // Null stays null; RunChain then takes a fresh temporary, which is already LDR.
    if (texture == nullptr)
        return nullptr;
    ChainTargetsScope scope(m_Targets, m_Targets != nullptr ? *m_Targets : s_BufferManagerTargets);
    // Taken before the old texture is released, so for a moment both are handed out and the pool
    // cannot answer with the one being replaced.
    RenderTexture* ldr = m_Targets->GetTemporary(false);
    if (RenderTexture** member = FindIntermediateTarget(texture))
    {
        // The new texture takes the member's place and is given back with it.
        ReleaseMemberTarget(*member);
        *member = ldr;
    }
    else
    {
        ReleaseChainTexture(texture);
        if (ldr != nullptr)
            m_Taken.push_back(ldr);
    }
    return ldr;
}

// Clears the caller's pointer too. In RunChain this leaves the source null, so the released
// texture cannot come back as the spare.
void ImageFilters::ReleaseTargetForLDR(RenderTexture*& texture)
{
    ChainTargetsScope scope(m_Targets, m_Targets != nullptr ? *m_Targets : s_BufferManagerTargets);
    if (RenderTexture** member = FindIntermediateTarget(texture))
        ReleaseMemberTarget(*member);
    else
        ReleaseChainTexture(texture);
    texture = nullptr;
}

// Two textures are enough for a long camera chain. With source S and four filters, filter 1 writes
// a temporary T, filter 2 writes S, filter 3 writes T and filter 4 the destination. On return,
// source and spare hold what is left, and the caller has to give both back.
bool ImageFilters::RunChain(const FilterList& filters, RenderTexture*& source, RenderTexture*& spare, RenderTexture* destination, bool usingHDR,
                            bool cameraStage)
{
    bool hdrStill = usingHDR;
    bool anyRan = false;
    for (size_t i = 0; i < filters.size(); i++)
    {
        const ImageFilter& filter = filters[i];
        // Judged by the place in the list and not by which filters are still alive. A dead filter
        // in the middle is simply passed over, while a dead last one needs the copy below.
        const bool last = i + 1 == filters.size();
        if (!IsImageFilterAlive(filter))
        {
            // Gone since the chain began: the filter is left out; when it
            // was the last, the image still reaches the destination.
            if (last && source != destination && g_SharedPassContext != nullptr)
            {
                Blit(*g_SharedPassContext, source, destination);
                anyRan = true;
            }
            continue;
        }
        RenderTexture* output = destination;
        if (!last)
        {
            // The spare may still be HDR, so it is exchanged before this filter writes it, and
            // later temporaries are LDR as well. The last filter writes the destination and needs
            // no exchange.
            if (filter.transformsToLDR && hdrStill)
            {
                spare = SwitchTargetToLDR(spare);
                hdrStill = false;
            }
            if (spare == nullptr)
            {
                spare = m_Targets->GetTemporary(hdrStill);
                if (spare != nullptr)
                    m_Taken.push_back(spare);
                else
                    m_NullTemporaries++;
            }
            output = spare;
            // The texture is now the output and soon the next source. Left as the spare as well,
            // it could be read and written by the same filter.
            spare = nullptr;
        }

        s_Redirect.inFilter = true;
        PROFILER_AUTO(kImageEffectsMarker, filter.behaviour);
        AutoGfxEventMainThread event(kImageEffectsMarker.name);
        // An intermediate output is written whole: what it held is not needed.
        if (cameraStage && output != nullptr && output != destination && output->IsCreated())
            RenderTextureDiscardContents(output, true, true);
        filter.callback(filter.behaviour, source, output);
        s_Redirect.inFilter = false;
        anyRan = true;

        // The HDR input has been read and goes back at once. When the LDR filter is the last one,
        // hdrStill is still true and its input is left to the cleanup after the chain.
        if (filter.transformsToLDR && usingHDR && !hdrStill && source != nullptr)
            ReleaseTargetForLDR(source);
        if (cameraStage && source != nullptr)
            source->CorrectVerticalTexelSize(true);
        // The old source may be reused as an output only when it is the
        // chain's own texture.
        RenderTexture* old = source;
        source = output;
        if (old != nullptr && old != destination &&
            (FindIntermediateTarget(old) != nullptr || std::find(m_Taken.begin(), m_Taken.end(), old) != m_Taken.end()))
        {
            // After the last filter a spare can still be set, because that filter wrote the
            // destination and did not use it up. It is given back before the pointer is
            // overwritten, or it would stay in m_Taken.
            ReleaseChainTexture(spare);
            spare = old;
        }
    }
    return anyRan;
}

// Runs a stage on a source and temporaries the caller supplies, without HDR handling, redirection
// or the two member targets. The caller's source is not in m_Taken, so it is neither reused as an
// output nor released.
void ImageFilters::DoRender(RenderTexture* source, RenderTexture* destination, bool afterOpaque, ImageFilterTargets& targets)
{
    ChainTargetsScope scope(m_Targets, targets);
    // Copied, since a callback may add or remove filters while the chain walks the list.
    const FilterList filters = afterOpaque ? m_OpaqueFilters : m_FinalFilters;
    RenderTexture* spare = nullptr;
    RunChain(filters, source, spare, destination, false, false);
    ReleaseChainTexture(spare);
    ReleaseChainTexture(source);
    ReleaseNullTemporaries();
}

// Counts m_NullTemporaries down to zero, so the next stage starts without requests from this one.
// It needs m_Targets and so must run inside a stage's scope.
void ImageFilters::ReleaseNullTemporaries()
{
    // A source that could make no texture is still told each request ended.
    for (; m_NullTemporaries > 0; m_NullTemporaries--)
        m_Targets->ReleaseTemporary(nullptr);
}

// Called for the opaque stage first and then for the final one. Both calls need the same
// needsRenderTexture and usesScreenForCompositing, because each works out from them where the
// image lies.
void ImageFilters::DoRender(ShaderPassContext& passContext, RenderTexture* destination, bool needsRenderTexture, bool afterOpaque,
                            bool usesScreenForCompositing, bool usingHDR)
{
    if (!DeviceSupportsImageFilters())
        return;
    PROFILER_AUTO(kImageEffectsMarker, nullptr);
    AutoGfxEventMainThread event(kImageEffectsMarker.name);
    AutoGPUSection section(kGPUSectionImageFilters);
    ChainTargetsScope scope(m_Targets, s_BufferManagerTargets);

    GfxDevice& device = GetGfxDevice();
    // The starting value for a stage in which nothing runs: the image is then still in the target
    // that was active.
    m_FinalTarget = RenderTexture::GetActive(0);
    RenderTexture* source;
    if (afterOpaque)
    {
        source = m_TargetBeforeOpaque;
        const bool finalFilters = !m_FinalFilters.empty();
        // With no final filters and no render texture needed, the opaque stage writes the caller's
        // destination directly. With final filters it does so just when the screen composes and no
        // render texture is needed.
        if ((!finalFilters && needsRenderTexture) || (finalFilters && (!usesScreenForCompositing || needsRenderTexture)))
            destination = m_TargetAfterOpaque;
    }
    else
        source = GetTargetAfterOpaque(needsRenderTexture, usesScreenForCompositing);

    // A filter that renders another camera comes through here again. The copy also holds inFilter,
    // so the outer filter finds it true once the inner stage has ended.
    const RedirectState saved = s_Redirect;
    s_Redirect.destination = destination;
    s_Redirect.source = source;
    s_Redirect.inFilter = false;

    const FilterList filters = afterOpaque ? m_OpaqueFilters : m_FinalFilters;
    RenderTexture* spare = nullptr;
    const bool anyRan = RunChain(filters, source, spare, destination, usingHDR, true);

    bool copied = false;
    // Without final filters the image still sits in an intermediate texture and has to be brought
    // to the destination. A list whose filters have all died is not empty, and RunChain makes the
    // copy for it.
    if (!afterOpaque && needsRenderTexture && filters.empty())
    {
        Blit(passContext, source, destination);
        copied = true;
    }

    // Drawing after the opaque effects keeps depth testing against the
    // scene: the source's depth goes with the active color when the two
    // match in size and samples.
    if (s_Redirect.source != nullptr && s_Redirect.destination != nullptr)
    {
        // Taken from s_Redirect, as RunChain has moved the local source on to the last output.
        RenderTexture* depthSource = s_Redirect.source;
        RenderSurfaceHandle depth = depthSource->GetDepthSurfaceHandle();
        RenderSurfaceHandle activeDepth = device.GetActiveRenderDepthSurface();
        RenderSurfaceHandle activeColor = device.GetActiveRenderColorSurface(0);
        if (depth.IsValid() && activeDepth.IsValid() && activeColor.IsValid() && depth.object != activeDepth.object &&
            depth.object->samples == activeDepth.object->samples && depth.object->width == activeDepth.object->width &&
            depth.object->height == activeDepth.object->height)
        {
            RenderTexture* textures[1] = { RenderTexture::GetActive(0) };
            // Sets the same color surface again and changes just the depth. The flag keeps the
            // viewport the camera had.
            RenderTexture::SetActive(1, &activeColor, depth, textures, 0, -1, 0, RenderTexture::kFlagDontSetViewport);
        }
    }

    if (anyRan || copied)
        m_FinalTarget = destination;

    ReleaseChainTexture(spare);
    ReleaseChainTexture(source);
    ReleaseNullTemporaries();
    if (!afterOpaque)
    {
        // The final target must not name a texture given back to the pool.
        if (FindIntermediateTarget(m_FinalTarget) != nullptr)
            m_FinalTarget = nullptr;
        // Done in the final stage alone, since the opaque stage leaves its result here for it. It
        // has to follow the check above, which can no longer recognise the textures once the
        // members are cleared.
        ReleaseMemberTarget(m_TargetBeforeOpaque);
        ReleaseMemberTarget(m_TargetAfterOpaque);
    }
    s_Redirect = saved;
}

bool ImageFilters::SetCurrentRenderTarget(RenderTexture* texture, uint32_t flags, int cubemapFace)
{
    // Fails before anything is bound, so the active target stays as it was. A null texture means
    // the back buffer.
    if (texture != nullptr && EnsureRenderTextureIsCreated(texture) == nullptr)
        return false;
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color = texture != nullptr ? texture->GetColorSurfaceHandle() : device.GetBackBufferColorSurface();
    RenderSurfaceHandle depth = texture != nullptr ? texture->GetDepthSurfaceHandle() : device.GetBackBufferDepthSurface();
    RenderTexture* source = s_Redirect.source;
    // A filter writing the stage's destination gets the depth of the stage's source, if both have
    // the same size: 200 by 100 into 200 by 100 shares it, into 100 by 50 keeps its own. Creating
    // the source comes last in the condition, so it is not attempted when the sharing is ruled out
    // anyway.
    if (s_Redirect.inFilter && texture != nullptr && texture == s_Redirect.destination && source != nullptr &&
        texture->GetWidth() == source->GetWidth() && texture->GetHeight() == source->GetHeight() && EnsureRenderTextureIsCreated(source) != nullptr)
        depth = source->GetDepthSurfaceHandle();
    RenderTexture* textures[1] = { texture };
    return RenderTexture::SetActive(1, &color, depth, textures, 0, cubemapFace, 0, flags);
}
