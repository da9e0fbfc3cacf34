#pragma once
// The GUI drawing helpers as the software cursor needs them so far. Until
// the GUI layer exists a texture draw goes to the recorder installed (tests
// install one), else nowhere. The pixel-coordinate and matrix helpers are
// the camera's (CameraUtil.h); they also tell the recorder.
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class Texture2D;
class Material;

class GUIDrawRecorder
{
public:
    virtual ~GUIDrawRecorder() {}
    virtual void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material* material) = 0;
    virtual void SetupPixelCorrectCoordinates() {}
    virtual void SaveMatrices() {}
    virtual void RestoreMatrices() {}
};

// Null uninstalls; the caller keeps ownership.
void SetGUIDrawRecorder(GUIDrawRecorder* recorder);
GUIDrawRecorder* GetGUIDrawRecorder();

// Draws the texture into the rectangle, tinted by the colour.
void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material* material);
