/*
 * Fills a small cube map and a small volume texture with flat colours, one per face or slice, and
 * adds each to the shared assets and the preload list. The two are handled independently: one that
 * cannot be created or initialised is left out of both, and the other still goes in. The
 * destructor frees whatever was created, written or not.
 */
#include "Tools/korvi-gamefolder/DemoTextureKinds.h"
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// Indices past the last face wrap round, so 7 gives the colour of face 1; face must not be
// negative.
ColorRGBA32 DemoCubemapFaceColor(int face)
{
    static const ColorRGBA32 kFaces[6] = { ColorRGBA32(230, 40, 40, 255), ColorRGBA32(40, 200, 60, 255), ColorRGBA32(50, 80, 230, 255),
                                           ColorRGBA32(230, 210, 40, 255), ColorRGBA32(200, 60, 200, 255), ColorRGBA32(40, 200, 200, 255) };
    return kFaces[face % 6];
}

// The channels stay within a byte for slices 0 to 3: slice 0 gives (40, 220, 120) and slice 3
// gives (220, 70, 120).
ColorRGBA32 DemoVolumeSliceColor(int slice)
{
    return ColorRGBA32(uint8_t(40 + 60 * slice), uint8_t(220 - 50 * slice), 120, 255);
}

DemoTextureKindAssets::DemoTextureKindAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Cubemap(static_cast<Cubemap*>(Object::Produce(Cubemap::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))),
      m_Volume(static_cast<Texture3D*>(Object::Produce(Texture3D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
{
    if (m_Cubemap != nullptr && m_Cubemap->InitTexture(kDemoCubemapSize, kDemoCubemapSize, kTexFormatRGBA32, Texture2D::kNoMipmap))
    {
        m_Cubemap->SetName(kDemoCubemapName);
        for (int face = 0; face < 6; face++)
        {
            // A face is 8 x 8 = 64 pixels of four bytes, so the copy below moves 256 bytes into
            // mip level 0.
            const std::vector<ColorRGBA32> pixels(kDemoCubemapSize * kDemoCubemapSize, DemoCubemapFaceColor(face));
            ImageReference image;
            if (m_Cubemap->GetWriteImageReference(&image, face, 0))
                memcpy(image.GetImageData(), pixels.data(), pixels.size() * sizeof(ColorRGBA32));
        }
        shared.AddObject(*m_Cubemap, kDemoCubemapLocalID);
        preload.m_Assets.push_back(PPtr<Object>(m_Cubemap->GetInstanceID()));
    }
    if (m_Volume != nullptr && m_Volume->InitTexture(kDemoVolumeSize, kDemoVolumeSize, kDemoVolumeSize, kTexFormatRGBA32, false))
    {
        m_Volume->SetName(kDemoVolumeName);
        std::vector<ColorRGBA32> pixels;
        // Slices are appended one after another, 16 pixels each, so the single upload below gets
        // all 64 in slice order.
        for (int slice = 0; slice < kDemoVolumeSize; slice++)
            pixels.insert(pixels.end(), kDemoVolumeSize * kDemoVolumeSize, DemoVolumeSliceColor(slice));
        m_Volume->SetPixels32(int(pixels.size()), pixels.data(), 0);
        shared.AddObject(*m_Volume, kDemoVolumeLocalID);
        preload.m_Assets.push_back(PPtr<Object>(m_Volume->GetInstanceID()));
    }
}

DemoTextureKindAssets::~DemoTextureKindAssets()
{
    if (m_Cubemap != nullptr)
        DestroySingleObject(m_Cubemap);
    if (m_Volume != nullptr)
        DestroySingleObject(m_Volume);
}
