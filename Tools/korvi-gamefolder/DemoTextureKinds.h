#pragma once
// The demo's cube map and volume texture in the first scene's shared assets,
// written through their own transfers and listed by the scene's preload
// data: "DemoCubemap" (8 x 8 faces, each one flat colour, DemoCubemapFaceColor)
// as local identifier 60 and "DemoVolume" (4 x 4 x 4, each slice one flat
// colour, DemoVolumeSliceColor) as 61. The textures live as long as this
// object.
#include "Runtime/Math/Color.h"

class Cubemap;
class PreloadData;
class SerializedFileWriter;
class Texture3D;

const char* const kDemoCubemapName = "DemoCubemap";
const char* const kDemoVolumeName = "DemoVolume";
enum { kDemoCubemapSize = 8, kDemoVolumeSize = 4, kDemoCubemapLocalID = 60, kDemoVolumeLocalID = 61 };

ColorRGBA32 DemoCubemapFaceColor(int face);
ColorRGBA32 DemoVolumeSliceColor(int slice);

class DemoTextureKindAssets
{
public:
    DemoTextureKindAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoTextureKindAssets();
    DemoTextureKindAssets(const DemoTextureKindAssets&) = delete;
    DemoTextureKindAssets& operator=(const DemoTextureKindAssets&) = delete;

private:
    Cubemap* m_Cubemap;
    Texture3D* m_Volume;
};
