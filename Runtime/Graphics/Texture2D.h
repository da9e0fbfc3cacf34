#pragma once
// The texture as the cursor module and the start-up image need it so far:
// its size on the device, its device texture identifier and, for a texture
// loaded from an encoded image, the decoded pixels. Until the texture work
// builds the class, Texture2D stays registered without a factory (files
// holding textures skip them) and objects of it are made by code only.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"

class Texture2D : public NamedObject
{
    REGISTER_DERIVED_CLASS(Texture2D, NamedObject, 28, false, false)
public:
    Texture2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Texture2D() override;

    int GetGPUWidth() const { return m_Width; }
    int GetGPUHeight() const { return m_Height; }
    TextureID GetTextureID() const { return m_TextureID; }

    void SetGPUSize(int width, int height) { m_Width = width; m_Height = height; }
    void SetTextureID(TextureID id) { m_TextureID = id; }

    // Linear data or sRGB colour: how the device is to sample the stored pixels.
    void SetStoredColorSpace(TextureColorSpace colorSpace) { m_StoredColorSpace = colorSpace; }
    TextureColorSpace GetStoredColorSpace() const { return m_StoredColorSpace; }

    // The decoded pixels (RGBA32, top row first); 0 and black without any.
    int GetDataWidth() const;
    int GetDataHeight() const;
    // Clamped to the image; (0, 0) is the top-left pixel.
    ColorRGBAf GetPixel(int x, int y) const;

    // Takes decoded RGBA32 pixels (rows packed); the device copy is made by the loader.
    void SetPixels(std::vector<uint8_t>&& pixels, int width, int height);
    // Frees the device copy, when one was made, and the pixels.
    void ReleaseData();

private:
    int m_Width;
    int m_Height;
    TextureColorSpace m_StoredColorSpace;
    TextureID m_TextureID;
    std::vector<uint8_t> m_Pixels;
    int m_DataWidth;
    int m_DataHeight;
};

// Decodes an encoded image (PNG) held in memory into the texture: RGBA32
// pixels, and a device texture of the same size when a graphics device
// exists. False, with the texture unchanged, for data that is no decodable
// image.
bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size);
