/*
 * Keeps one process-wide screen manager and supplies the platform-neutral part of its work:
 * pending resolution changes, cursor and orientation state, and the texture and material for a
 * screen blit. Resolution changes come in two steps: the request methods only store values, and
 * SetRequestedResolution later hands them to SetResolutionImmediate, which a subclass must
 * implement for anything to happen. HeadlessScreenManager does so by just remembering the numbers,
 * and is the fallback when no creator is registered. InitScreenManager has to run before
 * GetScreenManager, which aborts when there is no instance.
 */
#include "Runtime/Graphics/ScreenManager.h"
#include <cstdlib>
#include <limits>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/LowerResBlitTexture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Owned here: InitScreenManager fills it and ReleaseScreenManager deletes it, so a creator
    // must return an object that can be freed with delete.
    ScreenManager* s_ScreenManager = nullptr;
    ScreenManagerCreator s_Creator = nullptr;

    // The two tables run in parallel and share the player settings index, so they must keep the
    // same order. Index 1, for example, is portrait upside down in both.
    const int kPlayerSettingsOrientations[4] = {kPortrait, kPortraitUpsideDown, kLandscapeRight, kLandscapeLeft};
    const int kPlayerSettingsOrientationBits[4] = {kAutorotateToPortrait, kAutorotateToPortraitUpsideDown,
                                                   kAutorotateToLandscapeRight, kAutorotateToLandscapeLeft};
}

uint32_t ScreenManager::s_SizeChangeCount = 0;

// Returns 0 for an index outside 0 to 3, which the callers below take as "no concrete orientation"
// and then change nothing.
int PlayerSettingsOrientationToScreenOrientation(int index)
{
    return index >= 0 && index < 4 ? kPlayerSettingsOrientations[index] : 0;
}

int PlayerSettingsOrientationToEnabledBit(int index)
{
    // A result of 0 is harmless to SetIsOrientationEnabled, since or-ing in 0 or masking with ~0
    // leaves the set as it was.
    return index >= 0 && index < 4 ? kPlayerSettingsOrientationBits[index] : 0;
}

ScreenManager::ScreenManager()
    : m_RequestedWidth(-1), m_RequestedHeight(-1), m_RequestedFullscreen(-1), m_RequestedRefreshRate(-1),
      m_DidSwitchResolutions(nullptr), m_ShowCursor(true), m_AllowCursorHide(true), m_AllowCursorLock(true),
      m_CursorInsideWindow(false), m_IsFullscreen(false), m_EnabledOrientations(0), m_ScreenOrientation(kPortrait),
      m_RequestedOrientation(kScreenOrientationUnknown), m_BlitTexture(nullptr), m_BlitMaterial(nullptr),
      m_BlitTextureInstanceID(0), m_BlitMaterialInstanceID(0)
{
    SizeChanged();
}

// Both objects are looked up by instance ID before they are destroyed, because they may already
// have been destroyed elsewhere, leaving the raw pointers stale.
ScreenManager::~ScreenManager()
{
    SizeChanged();
    if (Material* material = GetBlitMaterial())
        DestroySingleObject(material);
    if (HasBlitTexture())
        DestroySingleObject(m_BlitTexture);
    m_BlitMaterial = nullptr;
    m_BlitTexture = nullptr;
}

void ScreenManager::RequestResolution(int width, int height, bool fullscreen, int refreshRate)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullscreen = fullscreen ? 1 : 0;
    m_RequestedRefreshRate = refreshRate;
}

// Applies the pending request, if there is one. The result says that a request was pending, not
// that the change succeeded, as the value from SetResolutionImmediate is dropped.
bool ScreenManager::SetRequestedResolution()
{
    // -1 marks a field nobody asked for. After RequestSetFullscreen(true) alone, only the
    // fullscreen field differs from -1, so the current width, height and refresh rate are filled
    // in below.
    if (m_RequestedWidth == -1 && m_RequestedHeight == -1 && m_RequestedFullscreen == -1 && m_RequestedRefreshRate == -1)
        return false;
    const int width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    const bool fullscreen = m_RequestedFullscreen != -1 ? m_RequestedFullscreen == 1 : IsFullScreen();
    const int refreshRate = GetRefreshRateAsRequested();
    SetResolutionImmediate(width, height, fullscreen, refreshRate);
    // Cleared only after the call, because the values above are read from these fields, and
    // cleared even if the change failed, so a failed request is not retried.
    m_RequestedWidth = m_RequestedHeight = m_RequestedFullscreen = m_RequestedRefreshRate = -1;
    return true;
}

bool ScreenManager::SetResolutionImmediate(int, int, bool, int)
{
    return false;
}

std::vector<ScreenManager::Resolution> ScreenManager::GetResolutions(int, bool)
{
    return std::vector<Resolution>();
}

ScreenManager::Resolution ScreenManager::GetSystemResolution()
{
    return GetCurrentResolution();
}

ScreenManager::Resolution ScreenManager::GetCurrentResolution()
{
    Resolution resolution;
    resolution.width = GetWidth();
    resolution.height = GetHeight();
    resolution.refreshRate = 0;
    return resolution;
}

// These base versions give fixed answers and their setters ignore the value. A subclass with a
// real cursor, timeout or focus state has to override getter and setter together.
bool ScreenManager::GetShowCursor() const { return true; }
void ScreenManager::SetShowCursor(bool) {}
int ScreenManager::GetLockCursor() const { return kCursorLockNone; }
void ScreenManager::SetLockCursor(int) {}
bool ScreenManager::GetAllowLayeredRendering() const { return true; }
void ScreenManager::SetAllowLayeredRendering(bool) {}
int ScreenManager::GetScreenTimeout() const { return -1; }
void ScreenManager::SetScreenTimeout(int) {}
bool ScreenManager::GetIsFocused() const { return true; }
void ScreenManager::SetIsFocused(bool) {}
bool ScreenManager::GetCursorInsideWindow() const { return m_CursorInsideWindow; }

void ScreenManager::SetCursorInsideWindow(bool inside)
{
    m_CursorInsideWindow = inside;
    // An override of SetShowCursor may store its argument in m_ShowCursor. Saving and restoring
    // the field keeps this temporary refresh from replacing the user's own choice.
    const bool userSetting = m_ShowCursor;
    bool visible = GetShowCursor();
    if (visible)
        visible = GetLockCursor() != kCursorLocked;
    SetShowCursor(visible);
    m_ShowCursor = userSetting;
}

// Turns the current state plus any pending values into a full request. No field is left to
// default, so the next SetRequestedResolution applies the mode even if nothing differs.
void ScreenManager::ReapplyRequestedResolution()
{
    const int width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    const bool fullscreen = m_RequestedFullscreen != -1 ? m_RequestedFullscreen == 1 : IsFullScreen();
    RequestResolution(width, height, fullscreen, GetRefreshRateAsRequested());
}

float ScreenManager::GetDPI() const { return 0.0f; }
bool ScreenManager::IsFullScreen() const { return m_IsFullscreen; }
bool ScreenManager::IsStereoscopic() const { return false; }
bool ScreenManager::IsMultiDisplayEnabled() const { return false; }
void ScreenManager::RequestOrientation(int orientation) { m_RequestedOrientation = orientation; }
int ScreenManager::GetScreenOrientation() const { return m_ScreenOrientation; }
void ScreenManager::SetScreenOrientation(int orientation) { m_ScreenOrientation = orientation; }

void ScreenManager::SetIsOrientationEnabled(int bit, bool enabled)
{
    if (enabled)
        m_EnabledOrientations |= bit;
    else
        m_EnabledOrientations &= ~bit;
}

void ScreenManager::OnWindowRegainedFocus() {}

Rectf ScreenManager::GetRect() const
{
    return Rectf(0.0f, 0.0f, static_cast<float>(GetWidth()), static_cast<float>(GetHeight()));
}

// A requested rate wins, otherwise the current one is used. The base GetCurrentResolution reports
// 0 as its rate.
int ScreenManager::GetRefreshRateAsRequested()
{
    return m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate;
}

void ScreenManager::RequestSetFullscreen(bool fullscreen)
{
    m_RequestedFullscreen = fullscreen ? 1 : 0;
}

// Picks the entry with the smallest sum of width and height differences and returns its index. An
// empty list gives -1 and leaves both outputs at 0. Either output pointer may be null.
int ScreenManager::FindClosestResolution(const std::vector<Resolution>& list, int width, int height, int* outWidth, int* outHeight)
{
    if (outWidth != nullptr)
        *outWidth = 0;
    if (outHeight != nullptr)
        *outHeight = 0;
    int best = -1;
    // In 64 bits: stored sizes may be anything, and the sum must not wrap.
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < list.size(); i++)
    {
        const int64_t distance = std::llabs(static_cast<int64_t>(list[i].width) - width) + std::llabs(static_cast<int64_t>(list[i].height) - height);
        // The strict comparison lets the earlier entry win a tie. For 1000x700, 800x600 scores 200
        // + 100 = 300 and 1280x720 scores 280 + 20 = 300, so whichever is listed first is chosen.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    if (best >= 0)
    {
        if (outWidth != nullptr)
            *outWidth = list[best].width;
        if (outHeight != nullptr)
            *outHeight = list[best].height;
    }
    return best;
}

int ScreenManager::FindClosestResolution(const std::vector<Resolution>& list, int width, int height)
{
    return FindClosestResolution(list, width, height, nullptr, nullptr);
}

// Skips the request fields and acts at once, so a pending request stays pending and can still
// override this later.
void ScreenManager::SetIsFullScreenImmediate(bool fullscreen)
{
    if (fullscreen != IsFullScreen())
        SetResolutionImmediate(GetWidth(), GetHeight(), fullscreen, GetCurrentResolution().refreshRate);
}

void ScreenManager::SetAllowCursorHide(bool allow)
{
    m_AllowCursorHide = allow;
    // Withdrawing permission shows the cursor right away. Granting it again does not hide the
    // cursor by itself.
    if (!allow)
        SetShowCursor(true);
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_AllowCursorLock = allow;
    if (!allow)
        SetLockCursor(kCursorLockNone);
}

// Sets or clears each of the four bits, so orientations enabled earlier do not linger. Without
// player settings all four end up disabled.
void ScreenManager::EnableOrientationsFromPlayerSettings()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    for (int index = 0; index < 4; index++)
        SetIsOrientationEnabled(PlayerSettingsOrientationToEnabledBit(index),
                                settings != nullptr && settings->GetAutoRotationAllowed(index));
}

void ScreenManager::SetConcreteOrientationFromPlayerSettings(int index)
{
    if (const int orientation = PlayerSettingsOrientationToScreenOrientation(index))
        SetScreenOrientation(orientation);
}

void ScreenManager::RequestConcreteOrientationFromPlayerSettings(int index)
{
    if (const int orientation = PlayerSettingsOrientationToScreenOrientation(index))
        RequestOrientation(orientation);
}

// The pointer is compared but not dereferenced, because it may dangle once the object is destroyed
// elsewhere. It counts as live only while the stored ID still resolves to that same address.
bool ScreenManager::HasBlitTexture() const
{
    return m_BlitTexture != nullptr && Object::IDToPointer(m_BlitTextureInstanceID) == m_BlitTexture;
}

LowerResBlitTexture* ScreenManager::GetBlitTexture()
{
    if (!HasBlitTexture())
    {
        m_BlitTexture = LowerResBlitTexture::Create();
        m_BlitTexture->SetHideFlags(Material::kEngineInternalHideFlags);
        // Pointer and ID must be updated together. With an old ID, HasBlitTexture would fail and
        // every call would create another texture.
        m_BlitTextureInstanceID = m_BlitTexture->GetInstanceID();
    }
    return m_BlitTexture;
}

Material* ScreenManager::GetBlitMaterial() const
{
    if (m_BlitMaterial == nullptr || Object::IDToPointer(m_BlitMaterialInstanceID) != m_BlitMaterial)
        return nullptr;
    return m_BlitMaterial;
}

// Brings the blit texture to the current screen size, makes the material if it is gone, links the
// two and then binds the pass. The texture is created and sized even when the shader is not found.
void ScreenManager::SetBlitMaterial()
{
    LowerResBlitTexture* texture = GetBlitTexture();
    texture->SetSize(GetWidth(), GetHeight());
    Material* material = GetBlitMaterial();
    if (material == nullptr)
    {
        // Drops a stale pointer first, so the early returns below do not leave it behind.
        m_BlitMaterial = nullptr;
        ScriptMapper* mapper = GetScriptMapperPtr();
        Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/BlitCopy") : nullptr;
        if (shader == nullptr)
        {
            ErrorString("The screen blit needs the shader 'Hidden/BlitCopy', which is not loaded");
            return;
        }
        material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
        if (material == nullptr)
            return;
        m_BlitMaterial = material;
        m_BlitMaterialInstanceID = material->GetInstanceID();
    }
    // Also when the texture was made again under a material that outlived it.
    const Prismel::FastPropertyName mainTex("_MainTex");
    if (material->GetTexture(mainTex) != texture)
        material->SetTexture(mainTex, texture);
    Shader* shader = material->GetShader();
    // With no pass context or runtime shader there is nothing to bind. The material is kept, so a
    // later call only has to repeat the binding.
    if (g_SharedPassContext == nullptr || shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    material->SetPassSlow(0, *g_SharedPassContext, shader->GetRuntimeShader()->GetActiveSubShaderIndex());
}

bool HeadlessScreenManager::SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate)
{
    // Compared before the new size is stored, otherwise no difference would ever be seen. A change
    // of fullscreen mode or refresh rate alone does not count as a size change.
    if (width != m_Width || height != m_Height)
        SizeChanged();
    m_Width = width;
    m_Height = height;
    m_IsFullscreen = fullscreen;
    // Zero or a negative rate means no preference: with 60 stored, a request for 0 leaves 60 in
    // place.
    if (refreshRate > 0)
        m_RefreshRate = refreshRate;
    return true;
}

ScreenManager::Resolution HeadlessScreenManager::GetCurrentResolution()
{
    Resolution resolution;
    resolution.width = m_Width;
    resolution.height = m_Height;
    resolution.refreshRate = m_RefreshRate;
    return resolution;
}

void SetScreenManagerCreator(ScreenManagerCreator creator)
{
    s_Creator = creator;
}

// A creator must be registered before this call to have an effect. Repeated calls keep the
// existing instance until ReleaseScreenManager clears it.
void InitScreenManager()
{
    if (s_ScreenManager == nullptr)
        s_ScreenManager = s_Creator != nullptr ? s_Creator() : new HeadlessScreenManager();
}

void ReleaseScreenManager()
{
    delete s_ScreenManager;
    // Reset so that GetScreenManagerPtr returns null and InitScreenManager can build a new
    // instance.
    s_ScreenManager = nullptr;
}

ScreenManager& GetScreenManager()
{
    if (s_ScreenManager == nullptr)
    {
        printf_console("No screen manager\n");
        abort();
    }
    return *s_ScreenManager;
}

// For callers that can cope without a manager: returns null where GetScreenManager would abort.
ScreenManager* GetScreenManagerPtr()
{
    return s_ScreenManager;
}
