/*
 * Lends pooled textures to grab passes and binds them as shader properties by two routes. A render
 * loop can prepare with Add, which takes a texture and records an entry, and later have
 * ApplyGrabPass fill and bind it; ApplyGrabPassMainThread does all of that in one call. Both
 * routes get their texture from ObtainGrabTexture, which keeps it in one static GrabFrameState, so
 * a named texture is shared between them. Entries only borrow those textures, so
 * ClearGrabPassFrameState has to come after the last application that uses them.
 */
#include "Runtime/Shaders/GrabPasses.h"
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace Prismel
{
namespace
{
    // The textures this render loop grabbed into, taken from the pool until
    // the loop's cleanup gives them back.
    struct GrabFrameState
    {
        RenderTexture* unnamed = nullptr;
        // Keyed by property name index. The texture is null when the pool could not supply one.
        std::vector<std::pair<int, RenderTexture*> > named;
        unsigned clears = 0;
    };

    GrabFrameState& FrameState()
    {
        // Built on the first call, so it does not depend on the order in which statics of other
        // files are initialised.
        static GrabFrameState state;
        return state;
    }

    const char* const kGrabTextureName = "GrabPass Temp";
    enum { kGrabFilterBilinear = 1 };

    RenderTexture* TakeGrabTexture(const RectInt& rect, bool hdr)
    {
        RenderBufferManager* pool = GetRenderBufferManagerPtr();
        if (pool == nullptr)
            return nullptr;
        RenderTexture* rt = pool->GetTempBuffer(rect.width, rect.height, RenderTexture::kDepthNone,
            hdr ? RenderTexture::kFormatDefaultHDR : RenderTexture::kFormatDefault, 0, kRTReadWriteDefault, 0, 1);
        if (rt != nullptr)
            rt->SetName(kGrabTextureName);
        return rt;
    }

    void ReleaseGrabTexture(RenderTexture* rt)
    {
        // Accepts null, so callers can pass slots that were never filled; without a pool there is
        // nothing to give the texture back to.
        if (rt != nullptr && GetRenderBufferManagerPtr() != nullptr)
            GetRenderBufferManager().ReleaseTempBuffer(rt);
    }

    // The texture a grab of name copies into this render loop; existed tells
    // that a named grab had already taken (and filled) it.
    RenderTexture* ObtainGrabTexture(Camera& camera, FastPropertyName name, bool unnamed, bool grabNow, bool& existed)
    {
        // An active render texture is grabbed whole: a 512x256 target gives (0, 0, 512, 256)
        // whatever the camera's rectangle is.
        RectInt rect;
        if (RenderTexture* active = RenderTexture::GetActive())
            rect = RectInt(0, 0, active->GetWidth(), active->GetHeight());
        else
            rect = RectfToRectInt(camera.GetCameraRect(true));
        existed = false;

        GrabFrameState& state = FrameState();
        RenderTexture* rt = nullptr;
        if (unnamed)
        {
            // The previous unnamed texture goes back first, so a grab of the
            // same size gets it again from the pool.
            ReleaseGrabTexture(state.unnamed);
            state.unnamed = nullptr;
            rt = TakeGrabTexture(rect, camera.GetUsingHDR());
            // Stored even when null, so a failed take leaves no pointer to the texture already
            // given back.
            state.unnamed = rt;
        }
        else
        {
            auto it = state.named.begin();
            while (it != state.named.end() && it->first != name.index)
                ++it;
            // A pair with a null texture counts as not taken, so the name is tried again.
            if (it != state.named.end() && it->second != nullptr)
            {
                existed = true;
                rt = it->second;
            }
            else
            {
                rt = TakeGrabTexture(rect, camera.GetUsingHDR());
                // A name whose earlier try got no texture keeps one pair, so
                // repeated tries do not pile up entries.
                if (it != state.named.end())
                    it->second = rt;
                else
                    state.named.push_back(std::make_pair(name.index, rt));
            }
        }
        if (rt == nullptr)
            return nullptr;
        // A shared named texture keeps the size and format of its first grab; the rectangle worked
        // out above is not used for it.
        if (!existed)
        {
            rt->Create();
            rt->CorrectVerticalTexelSize(false);
            // Add passes false here and leaves the copy to ApplyGrabPass, at the pass's place in
            // the draw order.
            if (grabNow)
                rt->GrabPixels(rect.x, rect.y, rect.width, rect.height);
            rt->SetFilterMode(kGrabFilterBilinear);
        }
        return rt;
    }

    FastPropertyName NameOrGrabTexture(FastPropertyName name, bool& unnamed)
    {
        // A pass that spells out "_GrabTexture" has a real index and counts as named, though it
        // sets the same property: applied twice it copies once, where an unnamed grab copies
        // twice.
        unnamed = name.index == -1;
        return unnamed ? GetGrabTexturePropertyName() : name;
    }
}

FastPropertyName GetGrabTexturePropertyName()
{
    static const FastPropertyName kSLPropGrabTexture("_GrabTexture");
    return kSLPropGrabTexture;
}

GrabPasses::GrabPasses(const MemLabelId& label) : m_Label(label)
{
}

GrabPasses::~GrabPasses()
{
    // Frees the entries and their sheets but not the textures, which stay in the frame state until
    // it is cleared.
    for (auto& it : m_Entries)
    {
        Entry* entry = it.second;
        KORVI_DELETE(entry->properties, m_Label);
        KORVI_DELETE(entry, m_Label);
    }
    m_Entries.clear();
}

bool GrabPasses::Add(Pass* pass, Camera* camera, int passType)
{
    if (pass == nullptr || passType != Pass::kPassGrab)
        return false;
    return Add(pass, camera);
}

bool GrabPasses::Add(Pass* pass, Camera* camera)
{
    if (pass == nullptr || camera == nullptr)
        return false;
    bool unnamed = false;
    const FastPropertyName name = NameOrGrabTexture(pass->GetGrabTextureName(), unnamed);
    // An unnamed grab and one naming "_GrabTexture" share this key, so whichever is added first
    // decides the flags for both.
    if (m_Entries.find(name.index) != m_Entries.end())
        return true;
    bool existed = false;
    RenderTexture* rt = ObtainGrabTexture(*camera, name, unnamed, false, existed);
    if (rt == nullptr)
        return false;
    // A multisampled texture is filled through its resolved surface; with one sample the colour
    // surface is used directly.
    const RenderSurfaceHandle surface = rt->GetAntiAliasing() > 1 ? rt->GetResolvedColorSurfaceHandle() : rt->GetColorSurfaceHandle();
    // The texture taken above stays in the frame state, so the loop's cleanup still returns it.
    if (!surface.IsValid())
        return false;

    Entry* entry = KORVI_NEW(Entry, m_Label)();
    entry->properties = KORVI_NEW(ShaderPropertySheet, m_Label)(m_Label);
    entry->properties->SetTextureWithPlacement(name, rt, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    // The region to copy comes from the camera's render rectangle, separately from the texture
    // size chosen in ObtainGrabTexture.
    RectInt rect = RectfToRectInt(camera->GetRenderRectangle());
    rt->FitGivenRect(rect.x, rect.y, rect.width, rect.height);
    entry->surface = surface;
    entry->x = rect.x;
    entry->y = rect.y;
    entry->width = rect.width;
    entry->height = rect.height;
    // A new named grab starts at 0, a named one already taken at 2, and an unnamed one at 1, since
    // existed stays false for it.
    entry->flags = (unnamed ? uint32_t(kEntryUnnamed) : 0u) | (existed ? uint32_t(kEntryContentCurrent) : 0u);
    m_Entries[name.index] = entry;
    if (g_SharedPassContext != nullptr)
        g_SharedPassContext->properties.CopyTextureWithAuxiliaryPropertiesFrom(name, *entry->properties);
    return true;
}

void GrabPasses::ApplyGrabPass(FastPropertyName name, ShaderPassContext& context, GrabPasses& grabPasses)
{
    bool unnamed = false;
    name = NameOrGrabTexture(name, unnamed);
    auto it = grabPasses.m_Entries.find(name.index);
    if (it == grabPasses.m_Entries.end())
        return;
    Entry& entry = *it->second;
    // A named entry goes from 0 to 2 on its first application and is skipped afterwards; an
    // unnamed one goes from 1 to 3 and still copies, because its first bit alone is enough.
    if ((entry.flags & kEntryUnnamed) != 0 || (entry.flags & kEntryContentCurrent) == 0)
    {
        RenderTexture::GrabPixels(entry.surface, RenderSurfaceHandle(), entry.x, entry.y, entry.width, entry.height);
        entry.flags |= kEntryContentCurrent;
    }
    // Done even when the copy was skipped, since each pass may bring a different context.
    context.properties.CopyTextureWithAuxiliaryPropertiesFrom(name, *entry.properties);
}

void GrabPasses::ApplyGrabPassMainThread(FastPropertyName name, ShaderPassContext& context)
{
    Camera* camera = GetCurrentCameraPtr();
    if (camera == nullptr)
        return;
    bool unnamed = false;
    name = NameOrGrabTexture(name, unnamed);
    bool existed = false;
    // A named texture already taken in this render loop is bound again without another copy.
    if (RenderTexture* rt = ObtainGrabTexture(*camera, name, unnamed, true, existed))
        rt->SetGlobalProperty(name, context);
}

void ClearGrabPassFrameState()
{
    GrabFrameState& state = FrameState();
    ReleaseGrabTexture(state.unnamed);
    state.unnamed = nullptr;
    // Pairs left with a null texture are harmless here, as ReleaseGrabTexture ignores them.
    for (auto& named : state.named)
        ReleaseGrabTexture(named.second);
    state.named.clear();
    ++state.clears;
}

void GrabPasses::DidClearAllTempRenderTextures()
{
    // Only drops the pointers: the textures are already destroyed, so handing them to the pool
    // would be an error. The clear count stays as it was.
    GrabFrameState& state = FrameState();
    state.unnamed = nullptr;
    state.named.clear();
}

RenderTexture* GrabPasses::GetUnnamedTexture()
{
    // Add sets this too, so a texture here may not have been filled yet.
    return FrameState().unnamed;
}

int GrabPasses::GetNamedTextureCount()
{
    // Includes names whose texture could not be taken.
    return int(FrameState().named.size());
}

unsigned GrabPasses::GetFrameStateClearCount()
{
    return FrameState().clears;
}
}
