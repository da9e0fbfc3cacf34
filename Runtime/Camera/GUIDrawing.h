#pragma once
// The GUI drawing helpers as the software cursor needs them so far. Until
// the render loops exist there is no device to draw on: a draw goes to the
// recorder installed (tests install one), else nowhere.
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

// Draws the texture into the rectangle, tinted by the colour.
void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material* material);
// Device matrices such that drawing coordinates are screen pixels.
void SetupPixelCorrectCoordinates();

// Saves the device's model, view and projection matrices; the destructor restores them.
class DeviceMVPMatricesState
{
public:
    DeviceMVPMatricesState();
    ~DeviceMVPMatricesState();

private:
    DeviceMVPMatricesState(const DeviceMVPMatricesState&) = delete;
    DeviceMVPMatricesState& operator=(const DeviceMVPMatricesState&) = delete;
};
