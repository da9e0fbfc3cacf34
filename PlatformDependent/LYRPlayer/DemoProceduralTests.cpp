// The demo's procedural assets loaded with the first scene by the player on
// the recording null device, in a fresh process: the material links to its
// output and is not broken, and the output's baked pixels are what reaches
// the device (the pixels then live only there, and an upload after an
// unload reads them from the file again).
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Tools/korvi-gamefolder/DemoProcedural.h"

namespace demo_procedural_tests
{
TEST(DemoProcedural, TheSceneLoadsTheMaterialAndUploadsItsBakedOutput)
{
    GameFolderOptions options;
    options.gameAssembly.clear();
    if (RanInFreshProcessOverGameFolder(options))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    device->SetKeepTextureBytes(true);
    device->ClearCalls();
    PlayerLoadFirstScene();

    ProceduralMaterial* material = FindLoadedObjectNamed<ProceduralMaterial>(kDemoProceduralMaterialName);
    ProceduralTexture* output = FindLoadedObjectNamed<ProceduralTexture>(kDemoProceduralOutputName);
    SubstanceArchive* package = FindLoadedObjectNamed<SubstanceArchive>(kDemoProceduralPackageName);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(0u, material->GetFlags() & ProceduralMaterialData::kBrokenFlag);
    EXPECT_EQ(material, output->GetOwner());
    EXPECT_EQ(package, dynamic_pptr_cast<SubstanceArchive*>(material->GetSubstancePackagePPtr()));
    EXPECT_TRUE(material->IsProceduralInputVisible("enable"));
    EXPECT_EQ(int(ProceduralTextureData::kUploadBaked), output->GetProceduralData().m_UploadState);
    EXPECT_FALSE(output->IsBaked());

    const GfxDeviceNull::TextureUpload* upload = nullptr;
    for (const GfxDeviceNull::TextureUpload& u : device->GetTextureUploads())
        if (u.id == output->GetTextureID().m_ID)
            upload = &u;
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(int(kDemoProceduralOutputSize), upload->width);
    EXPECT_EQ(int(kTexFormatRGBA32), upload->format);
    ASSERT_EQ(size_t(kDemoProceduralOutputSize) * kDemoProceduralOutputSize * 4, upload->bytes.size());
    for (int y = 0; y < kDemoProceduralOutputSize; y++)
        for (int x = 0; x < kDemoProceduralOutputSize; x++)
        {
            const ColorRGBA32 expected = DemoProceduralPixel(x, y);
            EXPECT_EQ(0, memcmp(&upload->bytes[(size_t(y) * kDemoProceduralOutputSize + x) * 4], &expected, 4)) << x << "," << y;
        }

    // Unloaded and uploaded again (as a reload of all textures does), the
    // output reads its file again for pixels it no longer keeps.
    output->UnloadFromGfxDevice(false);
    EXPECT_EQ(int(ProceduralTextureData::kUploadNone), output->GetProceduralData().m_UploadState);
    device->ClearCalls();
    output->UploadToGfxDevice();
    EXPECT_EQ(int(ProceduralTextureData::kUploadBaked), output->GetProceduralData().m_UploadState);
    ASSERT_EQ(1u, device->GetTextureUploads().size());
    EXPECT_EQ(output->GetTextureID().m_ID, device->GetTextureUploads()[0].id);
    EXPECT_EQ(size_t(kDemoProceduralOutputSize) * kDemoProceduralOutputSize * 4, device->GetTextureUploads()[0].bytes.size());
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}
}  // namespace demo_procedural_tests
