#include "Runtime/Graphics/Texture2D.h"
#include <algorithm>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ImageDecoding.h"

namespace
{
    // kTexFormatRGBA32 of the texture formats, whose header cannot be
    // included beside the device's types.
    const TextureFormat_t kRGBA32Format = 4;
    const int kRGBA32Bytes = 4;
}

Texture2D::Texture2D(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Width(0), m_Height(0), m_StoredColorSpace(kTexColorSpaceLinear), m_DataWidth(0), m_DataHeight(0)
{
}

Texture2D::~Texture2D()
{
}

int Texture2D::GetDataWidth() const { return m_DataWidth; }
int Texture2D::GetDataHeight() const { return m_DataHeight; }

ColorRGBAf Texture2D::GetPixel(int x, int y) const
{
    if (m_Pixels.empty() || m_DataWidth <= 0 || m_DataHeight <= 0)
        return ColorRGBAf(0, 0, 0, 1);
    x = std::min(std::max(x, 0), m_DataWidth - 1);
    y = std::min(std::max(y, 0), m_DataHeight - 1);
    const uint8_t* p = m_Pixels.data() + (static_cast<size_t>(y) * m_DataWidth + x) * kRGBA32Bytes;
    const float kScale = 1.0f / 255.0f;
    return ColorRGBAf(p[0] * kScale, p[1] * kScale, p[2] * kScale, p[3] * kScale);
}

void Texture2D::SetPixels(std::vector<uint8_t>&& pixels, int width, int height)
{
    m_Pixels = std::move(pixels);
    m_DataWidth = width;
    m_DataHeight = height;
}

void Texture2D::ReleaseData()
{
    if (m_TextureID.IsValid() && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TextureID);
    m_TextureID = TextureID();
    m_Width = 0;
    m_Height = 0;
    m_Pixels.clear();
    m_Pixels.shrink_to_fit();
    m_DataWidth = 0;
    m_DataHeight = 0;
}

bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!DecodePNGToRGBA32(data, size, pixels, width, height))
        return false;
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        const TextureID id = device.CreateTextureID();
        device.UploadTexture2D(id, kTexDim2D, pixels.data(), static_cast<int>(pixels.size()), width, height, kRGBA32Format, 1, 0, 0,
            texture.GetStoredColorSpace());
        texture.SetTextureID(id);
    }
    texture.SetGPUSize(width, height);
    texture.SetPixels(std::move(pixels), width, height);
    return true;
}
