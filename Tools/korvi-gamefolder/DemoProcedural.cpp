/*
 * Builds a small procedural package, a material with two inputs and one baked output texture, then
 * adds them to the shared assets and the preload list. All three objects exist before any is
 * filled, because the material and its output refer to each other.
 */
#include "Tools/korvi-gamefolder/DemoProcedural.h"
#include <vector>
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // The name doubles as the label; the value is left for the caller to set.
    SubstanceInput DemoInput(const char* name, int type, int internalType, const char* visibleIf)
    {
        SubstanceInput input;
        input.name = name;
        input.label = name;
        input.type = type;
        input.internalType = internalType;
        input.visibleIf = visibleIf;
        return input;
    }
}

ColorRGBA32 DemoProceduralPixel(int x, int y)
{
    // Coordinates 0 to 3 keep each channel within a byte: red reaches 220, green 240, and blue
    // falls to 80. At x = 4 red would be 280 and wrap to 24.
    return ColorRGBA32(uint8_t(40 + 60 * x), uint8_t(30 + 70 * y), uint8_t(200 - 40 * x), 255);
}

DemoProceduralAssets::DemoProceduralAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Package(MakeDemoObject<SubstanceArchive>()), m_Material(MakeDemoObject<ProceduralMaterial>()), m_Output(MakeDemoObject<ProceduralTexture>())
{
    // If one object could not be made, nothing is written or listed; the destructor checks each
    // pointer for this case.
    if (m_Package == nullptr || m_Material == nullptr || m_Output == nullptr)
        return;
    m_Package->SetName(kDemoProceduralPackageName);
    const uint8_t package[7] = { 'p', 'a', 'c', 'k', 'a', 'g', 'e' };
    // The array has no terminating zero, so its size is exactly the 7 bytes stored.
    m_Package->GetPackageData().assign(package, package + sizeof(package));

    m_Material->Reset();
    m_Material->SetName(kDemoProceduralMaterialName);
    m_Material->SetSubstancePackage(m_Package);
    m_Material->GetTextures().push_back(PPtr<ProceduralTexture>(m_Output));
    SubstanceInput tint = DemoInput("tint", 4, 3, "");
    // Full tint satisfies the condition on "enable" below, as 1.0 > 0.5.
    tint.value.scalar[0] = tint.value.scalar[1] = tint.value.scalar[2] = tint.value.scalar[3] = 1.0f;
    SubstanceInput enable = DemoInput("enable", 0, 0, "input.tint.x > 0.5");
    enable.value.scalar[0] = 1.0f;
    m_Material->GetProceduralData().m_Inputs = { tint, enable };

    m_Output->SetName(kDemoProceduralOutputName);
    m_Output->SetSubstanceMaterial(m_Material);
    m_Output->GetProceduralData().Format = kSubstanceOutputFormatRAW;
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The
    // result, 4294967296, needs more than 32 bits.
    m_Output->GetProceduralData().m_SubstanceTextureUID = uint64_t(1) << 32;
    std::vector<ColorRGBA32> pixels;
    // Pixels go row by row, so (1, 2) lands at index 2 * 4 + 1 = 9; the 16 pixels make 64 bytes.
    for (int y = 0; y < kDemoProceduralOutputSize; y++)
        for (int x = 0; x < kDemoProceduralOutputSize; x++)
            pixels.push_back(DemoProceduralPixel(x, y));
    m_Output->SetBakedData(TextureParameters(kDemoProceduralOutputSize, kDemoProceduralOutputSize, 1, kTexFormatRGBA32),
        reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size() * sizeof(ColorRGBA32));

    shared.AddObject(*m_Package, kDemoProceduralPackageLocalID);
    shared.AddObject(*m_Material, kDemoProceduralMaterialLocalID);
    shared.AddObject(*m_Output, kDemoProceduralOutputLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Package->GetInstanceID()));
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
    preload.m_Assets.push_back(PPtr<Object>(m_Output->GetInstanceID()));
}

DemoProceduralAssets::~DemoProceduralAssets()
{
    // The material first: it holds a reference on the package's bytes.
    if (m_Material != nullptr)
        DestroySingleObject(m_Material);
    if (m_Output != nullptr)
        DestroySingleObject(m_Output);
    if (m_Package != nullptr)
        DestroySingleObject(m_Package);
}
