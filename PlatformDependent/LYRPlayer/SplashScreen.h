#pragma once
// The application's start-up image on the TV screen before the first scene
// loads: decoded from memory into a temporary texture, fitted to the screen
// by a scale mode and drawn for a number of presented frames through the
// current graphics device. Main thread.
#include "Runtime/Math/Rect.h"

class Texture2D;

namespace SplashScreen
{
    enum ScaleMode
    {
        // Centred at natural size with margins (a fifth of the width, a third
        // of the height, rounded down to multiples of 4) allowed to overhang
        // the screen; the image's first pixel is the background.
        kScaleCenterWithMargins = -1,
        kScaleCenter = 0,       // centred at natural size, shrunk only past the screen
        kScaleToFit = 1,        // the whole image inside the screen
        kScaleToFill = 2        // the whole screen covered, the image cropped
    };

    // Decodes the image, draws it, then destroys the texture; false when the
    // data is no decodable image or the device could not draw.
    bool Render(const unsigned char* data, unsigned length, ScaleMode mode, int frames);
    // Draws the current texture: once into the current frame for 0 frames,
    // otherwise as that many whole presented frames.
    bool Render(int frames);
    // Null clears the texture; the caller keeps ownership.
    void SetTexture(Texture2D* texture);
    void SetScaleMode(ScaleMode mode);

    // The image's rectangle on a screen of w x h: left, top, width and a
    // negative height (drawn downwards in screen coordinates).
    Rectf ComputeImageRect(float screenWidth, float screenHeight, float imageWidth, float imageHeight, ScaleMode mode);
}
