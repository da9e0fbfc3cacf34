#pragma once
// The demo's procedural assets in the first scene's shared assets, written
// through their own transfers and listed by the scene's preload data: the
// archive "DemoProceduralPackage" (a few opaque package bytes) as local
// identifier 64, the material "DemoProceduralMaterial" with the inputs
// "tint" (a colour) and "enable" (a boolean, visible when "tint" is bright)
// as 65, and its one output "DemoProceduralOutput" (4 x 4 RGBA32 baked
// pixels, DemoProceduralPixel) as 66. The player has no generator: it shows
// the baked pixels. The objects live as long as this object.
#include "Runtime/Math/Color.h"

class PreloadData;
class ProceduralMaterial;
class ProceduralTexture;
class SerializedFileWriter;
class SubstanceArchive;

const char* const kDemoProceduralPackageName = "DemoProceduralPackage";
const char* const kDemoProceduralMaterialName = "DemoProceduralMaterial";
const char* const kDemoProceduralOutputName = "DemoProceduralOutput";
enum
{
    kDemoProceduralOutputSize = 4,
    kDemoProceduralPackageLocalID = 64,
    kDemoProceduralMaterialLocalID = 65,
    kDemoProceduralOutputLocalID = 66
};

// The baked pixel at (x, y), row 0 at the bottom.
ColorRGBA32 DemoProceduralPixel(int x, int y);

class DemoProceduralAssets
{
public:
    DemoProceduralAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoProceduralAssets();
    DemoProceduralAssets(const DemoProceduralAssets&) = delete;
    DemoProceduralAssets& operator=(const DemoProceduralAssets&) = delete;

private:
    SubstanceArchive* m_Package;
    ProceduralMaterial* m_Material;
    ProceduralTexture* m_Output;
};
