#pragma once
// The texture as the cursor module needs it so far: its size on the device
// and its device texture identifier. Until the texture work builds the
// class, Texture2D stays registered without a factory (files holding
// textures skip them) and objects of it are made by code only.
#include <cstdint>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Texture2D : public NamedObject
{
    REGISTER_DERIVED_CLASS(Texture2D, NamedObject, 28, false, false)
public:
    Texture2D(const MemLabelId& label, ObjectCreationMode mode)
        : NamedObject(label, mode), m_Width(0), m_Height(0) {}
    ~Texture2D() override {}

    int GetGPUWidth() const { return m_Width; }
    int GetGPUHeight() const { return m_Height; }
    TextureID GetTextureID() const { return m_TextureID; }

    void SetGPUSize(int width, int height) { m_Width = width; m_Height = height; }
    void SetTextureID(TextureID id) { m_TextureID = id; }

private:
    int m_Width;
    int m_Height;
    TextureID m_TextureID;
};
