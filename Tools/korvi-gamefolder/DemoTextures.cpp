/*
 * Paints the demo's test texture pixel by pixel, adds it to the shared assets and lists it for
 * preloading. Given a resource file path, it also dumps the texture's data there and points the
 * texture's stream info at that file.
 */
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include <cstdio>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// The diagonal is tested first, so white wins over the red and yellow quadrants it crosses. Low x
// is left and low y is bottom.
ColorRGBA32 DemoTexturePixel(int x, int y)
{
    if (x == y)
        return ColorRGBA32(255, 255, 255, 255);
    const bool right = x >= kDemoTextureSize / 2;
    const bool top = y >= kDemoTextureSize / 2;
    if (top)
        return right ? ColorRGBA32(255, 255, 0, 255) : ColorRGBA32(0, 0, 255, 255);
    return right ? ColorRGBA32(0, 255, 0, 255) : ColorRGBA32(255, 0, 0, 255);
}

DemoSharedAssets::DemoSharedAssets(SerializedFileWriter& shared, PreloadData& preload, const std::string& resourceFilePath)
    : m_Texture(static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))),
      m_Valid(true)
{
    if (m_Texture == nullptr)
        return;
    m_Texture->SetName(kDemoTextureName);
    m_Texture->InitTexture(kDemoTextureSize, kDemoTextureSize, kTexFormatRGBA32, Texture2D::kMipmapMask);
    m_Texture->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
    for (int y = 0; y < kDemoTextureSize; y++)
        for (int x = 0; x < kDemoTextureSize; x++)
        {
            const ColorRGBA32 c = DemoTexturePixel(x, y);
            m_Texture->SetPixels32(x, y, 1, 1, 0, &c);
        }
    // Has to follow the pixel loop, which fills only level 0, and come before the dump below,
    // which takes the data as it stands.
    m_Texture->RebuildMipMap();
    if (!resourceFilePath.empty())
    {
        const SharedTextureData* data = m_Texture->GetTextureData();
        std::FILE* file = std::fopen(resourceFilePath.c_str(), "wb");
        m_Valid = file != nullptr && std::fwrite(data->GetData(), 1, data->GetDataSize(), file) == data->GetDataSize();
        // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
        // write.
        if (file != nullptr && std::fclose(file) != 0)
            m_Valid = false;
        StreamingInfo info;
        info.offset = 0;
        info.size = static_cast<uint32_t>(data->GetDataSize());
        // Only the file name is stored: "out/a.bin" becomes "a.bin", and a path without a slash is
        // kept whole.
        const size_t slash = resourceFilePath.find_last_of('/');
        info.path = resourceFilePath.substr(slash == std::string::npos ? 0 : slash + 1).c_str();
        m_Texture->SetStreamData(info);
    }
    shared.AddObject(*m_Texture, kDemoTextureLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Texture->GetInstanceID()));
}

DemoSharedAssets::~DemoSharedAssets()
{
    if (m_Texture != nullptr)
        DestroySingleObject(m_Texture);
}
