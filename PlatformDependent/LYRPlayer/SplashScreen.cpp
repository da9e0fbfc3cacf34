/*
 * Draws a splash picture over a cleared screen, scaled by one of several modes. The texture and
 * mode are static state that DrawImage reads, so both are set before rendering. The overload
 * taking encoded bytes does it all: it makes a temporary texture, decodes into it, renders the
 * frames and destroys it again.
 */
#include "PlatformDependent/LYRPlayer/SplashScreen.h"
#include <new>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Not owned here: whoever sets a texture must clear it before destroying it.
    Texture2D* s_Texture = nullptr;
    SplashScreen::ScaleMode s_ScaleMode = SplashScreen::kScaleToFit;

    const int kLinearColorSpace = 1;
    const ColorRGBA32 kTint(128, 128, 128, 255);

    // Integer division rounds down to a multiple of four: 166 becomes 164.
    int MarginRoundedToFour(int value) { return value / 4 * 4; }

    bool DrawImage()
    {
        if (s_Texture == nullptr || !IsGfxDevice())
            return false;
        const ScreenManager* screen = GetScreenManagerPtr();
        // Without a screen manager the size is 0, and ComputeImageRect then gives an empty
        // rectangle.
        const float width = screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
        const float height = screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
        ColorRGBAf background(0, 0, 0, 1);
        if (s_ScaleMode == SplashScreen::kScaleCenterWithMargins)
        {
            // The top-left pixel: rows are stored bottom first.
            background = s_Texture->GetPixel(0, 0, s_Texture->GetDataHeight() - 1);
            // The clear stays opaque even when the corner pixel is transparent.
            background.a = 1;
        }
        GetGfxDevice().Clear(kGfxClearAll, background, 1.0f, 0);
        SetupPixelCorrectCoordinates();
        const Rectf rect = SplashScreen::ComputeImageRect(width, height, static_cast<float>(s_Texture->GetGPUWidth()),
            static_cast<float>(s_Texture->GetGPUHeight()), s_ScaleMode);
        DrawGUITexture(rect, s_Texture, kTint, nullptr);
        return true;
    }

    Texture2D* CreateTexture()
    {
        // The memory comes from the engine's allocator under the base object label, and the object
        // is then constructed in place.
        void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
        Texture2D* texture = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectDefault);
        AllocateAndAssignInstanceID(texture);
        return texture;
    }
}

namespace SplashScreen
{
    Rectf ComputeImageRect(float w, float h, float tw, float th, ScaleMode mode)
    {
        if (tw <= 0 || th <= 0 || w <= 0 || h <= 0)
            return Rectf(0, 0, 0, 0);
        const float aspect = tw / th;
        int rw = static_cast<int>(tw);
        int rh = static_cast<int>(th);
        if (mode == kScaleCenterWithMargins || mode == kScaleCenter)
        {
            const bool margins = mode == kScaleCenterWithMargins;
            // The margins are the part of the picture that may fall off the screen. A 1000 by 500
            // texture gets 200 and 164, so it keeps its full size down to a screen 800 wide. At
            // 700 by 720 it becomes 900 by 450, losing 100 pixels at each side.
            const int mx = margins ? MarginRoundedToFour(static_cast<int>(tw) / 5) : 0;
            const int my = margins ? MarginRoundedToFour(static_cast<int>(th) / 3) : 0;
            if (w < tw - mx)
            {
                rw = static_cast<int>(w + mx);
                rh = static_cast<int>(rw / aspect);
            }
            // Tests the height left by the width step, so a screen short in both directions
            // shrinks the picture twice, and the aspect ratio is kept.
            if (h < rh - my)
            {
                rh = static_cast<int>(h + my);
                rw = static_cast<int>(rh * aspect);
            }
        }
        else
        {
            const bool fitsWidth = w / h <= aspect;
            // Fitting follows the tighter side, and the remaining mode follows the other one and
            // overflows. A 2:1 picture on 1920 by 1080 becomes 1920 by 960 when fitted, otherwise
            // 2160 by 1080.
            if ((mode == kScaleToFit) == fitsWidth)
            {
                rw = static_cast<int>(w);
                rh = static_cast<int>(w / aspect);
            }
            else
            {
                rh = static_cast<int>(h);
                rw = static_cast<int>(h * aspect);
            }
        }
        const float left = static_cast<float>(static_cast<int>((w - rw) * 0.5f));
        // The rectangle starts at its upper edge and has a negative height, with y growing
        // upwards. A picture 512 high on a 1080 screen has its top at 796 and reaches down to 284.
        // The casts keep the edges on whole pixels.
        const float top = h - static_cast<float>(static_cast<int>((h - rh) * 0.5f));
        return Rectf(left, top, static_cast<float>(rw), -static_cast<float>(rh));
    }

    void SetTexture(Texture2D* texture) { s_Texture = texture; }
    void SetScaleMode(ScaleMode mode) { s_ScaleMode = mode; }

    bool Render(int frames)
    {
        // Zero frames means drawing into a frame the caller has already begun; the caller also
        // ends and presents it.
        if (frames == 0)
            return DrawImage();
        if (!IsGfxDevice())
            return false;
        GfxDevice& device = GetGfxDevice();
        for (int frame = 0; frame < frames; frame++)
        {
            device.BeginFrame();
            if (!device.IsValidState() && !device.HandleInvalidState())
            {
                // The frame was begun, so it is ended on this way out too.
                device.EndFrame();
                return false;
            }
            const bool drawn = DrawImage();
            // Ended before the result is checked, which keeps begin and end paired; a frame that
            // was not drawn is never presented.
            device.EndFrame();
            if (!drawn)
                return false;
            device.PresentFrame();
        }
        return true;
    }

    bool Render(const unsigned char* data, unsigned length, ScaleMode mode, int frames)
    {
        Texture2D* texture = CreateTexture();
        texture->SetStoredColorSpace(kTexColorSpaceSRGB);
        bool result = false;
        // Data that does not decode leaves the loader's error picture in the
        // texture: the splash is skipped instead of showing it.
        bool decoded = false;
        if (LoadMemoryBufferIntoTexture(*texture, data, length, kLoadImageUncompressed, false, &decoded) && decoded)
        {
            SetTexture(texture);
            SetScaleMode(mode);
            result = Render(frames);
            // Cleared before the texture is destroyed, so the static never points at a dead
            // object. The scale mode is not restored and stays as set here.
            SetTexture(nullptr);
        }
        // Reached whether or not the data decoded, so the temporary texture does not outlive the
        // call.
        DestroySingleObject(texture);
        return result;
    }
}
