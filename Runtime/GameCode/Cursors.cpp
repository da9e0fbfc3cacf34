/*
 * Keeps a default and a current mouse cursor and draws the current one as a textured quad at the
 * pointer. All state lives in one manager made on first use: InitializeCursors fills both cursors,
 * SetCursor replaces or restores the current one, and RenderSoftwareCursor reads it. The player
 * settings reach InitializeCursors through an installer callback, which is registered at runtime
 * start-up and withdrawn at cleanup.
 */
#include "Runtime/GameCode/Cursors.h"
#include "Runtime/Math/Vector3.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace Cursors
{
template<class Cursor>
CursorManager<Cursor>* CursorManager<Cursor>::s_Instance = nullptr;

template<class Cursor>
CursorManager<Cursor>& CursorManager<Cursor>::Instance()
{
    if (s_Instance == nullptr)
        s_Instance = new CursorManager();
    return *s_Instance;
}

// Resetting the pointer lets a later Instance() build a new, empty manager. References obtained
// earlier dangle after this call.
template<class Cursor>
void CursorManager<Cursor>::Cleanup()
{
    delete s_Instance;
    s_Instance = nullptr;
}

namespace
{
    // Hotspots this close are the same hotspot.
    const float kHotspotTolerance = 1e-6f;

    // The player settings' default cursor becomes the default and current cursor.
    void InstallDefaultCursor(Object* texture, Vector2f hotspot)
    {
        // An object that is not a Texture2D casts to null, which InitializeCursors ignores.
        InitializeCursors(dynamic_pptr_cast<Texture2D*>(texture), hotspot);
    }

    void RegisterDefaultCursorInstaller(void*)
    {
        SetDefaultCursorInstaller(&InstallDefaultCursor);
    }

    void UnregisterDefaultCursorInstaller(void*)
    {
        SetDefaultCursorInstaller(nullptr);
    }

    // A static object, so both callbacks are registered during static initialisation, before the
    // runtime runs them.
    RegisterRuntimeInitializeAndCleanup s_DefaultCursorInstallerInit(RegisterDefaultCursorInstaller, UnregisterDefaultCursorInstaller, 0);
}

void InitializeCursors(Texture2D* texture, Vector2f hotspot)
{
    KorviCursorManager& manager = KorviCursorManager::Instance();
    // A null texture leaves an earlier default and current cursor as they were.
    if (texture == nullptr)
        return;
    KorviCursor<int> cursor;
    cursor.texture = texture;
    cursor.hotspot = hotspot;
    manager.m_DefaultCursor = cursor;
    manager.m_CurrentCursor = cursor;
}

void SetCursor(Texture2D* texture, Vector2f hotspot, CursorMode mode)
{
    (void)mode;
    KorviCursorManager& manager = KorviCursorManager::Instance();
    // Null means back to the default, with the default's own hotspot; the argument's hotspot is
    // not used.
    if (texture == nullptr)
    {
        manager.m_CurrentCursor = manager.m_DefaultCursor;
        return;
    }
    const TextureID id = texture->GetTextureID();
    std::map<TextureID, KorviCursor<int> >::iterator found = manager.m_Cursors.find(id);
    // On a match the stored entry wins: with 3 stored, a request for 3.0000005 keeps 3. A request
    // for 3.5 falls through and replaces the entry, so a texture ID has at most one.
    if (found != manager.m_Cursors.end() && std::fabs(found->second.hotspot.x - hotspot.x) <= kHotspotTolerance &&
        std::fabs(found->second.hotspot.y - hotspot.y) <= kHotspotTolerance)
    {
        manager.m_CurrentCursor = found->second;
        return;
    }
    if (found != manager.m_Cursors.end())
        manager.m_Cursors.erase(found);
    KorviCursor<int> cursor;
    cursor.texture = texture;
    cursor.hotspot = hotspot;
    manager.m_Cursors[id] = cursor;
    manager.m_CurrentCursor = cursor;
}

Texture2D* GetSoftwareCursor()
{
    return KorviCursorManager::Instance().m_CurrentCursor.texture;
}

Vector2f GetCursorHotspot()
{
    return KorviCursorManager::Instance().m_CurrentCursor.hotspot;
}

void RenderSoftwareCursor()
{
    Texture2D* texture = GetSoftwareCursor();
    if (texture == nullptr)
        return;
    ScreenManager* screen = GetScreenManagerPtr();
    InputManager* input = GetInputManagerPtr();
    if (screen == nullptr || !screen->GetShowCursor() || input == nullptr)
        return;

    // Must be constructed before the pixel coordinates are set up, since it puts the caller's
    // matrices back when it leaves scope.
    DeviceMVPMatricesState savedMatrices;
    SetupPixelCorrectCoordinates();
    const Vector3f pointer(input->GetMousePosition(0), input->GetMousePosition(1), 0.0F);
    const Vector2f hotspot = GetCursorHotspot();
    // The hotspot is subtracted in x but added in y, because screen y grows upwards while the
    // image hangs down. Pointer (100.7, 50.2) with hotspot (4, 4) gives (96.7, 54.2), cut to whole
    // pixels (96, 54).
    const float x = static_cast<float>(SaturatingFloatToInt<int>(pointer.x - hotspot.x));
    const float y = static_cast<float>(SaturatingFloatToInt<int>(pointer.y + hotspot.y));
    // The negative height makes the quad extend downwards: 24 pixels from y = 54 end at 30.
    const Rectf rect(x, y, static_cast<float>(texture->GetGPUWidth()), -static_cast<float>(texture->GetGPUHeight()));
    const uint8_t half = NormalizedToByte(0.5f);
    DrawGUITexture(rect, texture, ColorRGBA32(half, half, half, half), nullptr);
}

void CleanupCursors()
{
    KorviCursorManager::Cleanup();
}

// The member templates are defined in this source file, so this instantiation provides them to
// other units that use the manager.
template class CursorManager<KorviCursor<int> >;
}
