#pragma once
// The mouse cursor's image: a default cursor given by the player settings
// and the current cursor that scripts set. This player has no hardware
// cursors: a current cursor with a texture is drawn once per rendered frame
// as a screen-space quad at the pointer (RenderSoftwareCursor), while the
// screen manager shows the cursor. Main thread only.
#include <map>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector2.h"

// Accepted and ignored: there are no hardware cursors to choose.
enum CursorMode { kCursorModeAuto = 0, kCursorModeForceSoftware = 1 };

namespace Cursors
{
template<class Handle>
struct KorviCursor
{
    Handle platformHandle = 0;
    PPtr<Texture2D> texture;
    Vector2f hotspot = Vector2f(0.0f, 0.0f);
};

template<class Cursor>
class CursorManager
{
public:
    // Made on first use; CleanupCursors frees it.
    static CursorManager& Instance();
    static void Cleanup();

    Cursor m_DefaultCursor;
    Cursor m_CurrentCursor;
    std::map<TextureID, Cursor> m_Cursors;

private:
    static CursorManager* s_Instance;
};

typedef CursorManager<KorviCursor<int> > KorviCursorManager;

void InitializeCursors(Texture2D* texture, Vector2f hotspot);
void SetCursor(Texture2D* texture, Vector2f hotspot, CursorMode mode);
Texture2D* GetSoftwareCursor();
Vector2f GetCursorHotspot();
void RenderSoftwareCursor();
void CleanupCursors();
}
