// Procedural outputs on the GLES device (Mesa, both context levels): the
// demo's output loads from the shared assets the build writes, uploads its
// baked pixels, reads back exactly as baked (the read-back is written as a
// PNG) and a shader sampling it sees every baked texel; an output without
// baked pixels shows the opaque blue placeholder.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/TextureSamplingTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Tools/korvi-gamefolder/DemoProcedural.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace
{
    using ProceduralTextureGLESTest = GLESObjectsTest;

    // Two independent checks of the same upload: the bytes read back from the GL texture, and what
    // a shader gets when it samples that texture. Both compare against DemoProceduralPixel, so a
    // wrong upload fails both, while wrong sampler state can fail the second alone.
    TEST_F(ProceduralTextureGLESTest, TheDemoOutputLoadsFromTheBuiltFileAndReadsBackAsBaked)
    {
        // The three objects start empty; the read below fills each one through the local ID it is
        // paired with.
        SubstanceArchive* package = Make<SubstanceArchive>();
        ProceduralMaterial* material = Make<ProceduralMaterial>();
        ProceduralTexture* output = Make<ProceduralTexture>();
        const std::string folder = ReadDemoSharedObjectsForTests("korvi-procedural", {{kDemoProceduralPackageLocalID, package},
                                                                                      {kDemoProceduralMaterialLocalID, material},
                                                                                      {kDemoProceduralOutputLocalID, output}});
        // An empty folder name means the read failed. The name is needed again at the end, for the
        // PNG and the clean-up.
        ASSERT_FALSE(folder.empty());
        ASSERT_STREQ(kDemoProceduralPackageName, package->GetName());
        ASSERT_STREQ(kDemoProceduralMaterialName, material->GetName());
        ASSERT_STREQ(kDemoProceduralOutputName, output->GetName());
        EXPECT_EQ(7u, package->GetPackageData().size());
        ASSERT_EQ(2u, material->GetProceduralData().m_Inputs.size());
        EXPECT_TRUE(material->IsProceduralInputVisible("enable"));
        // Without baked pixels the output would take the placeholder path of the other test, and
        // the comparisons below would mean nothing.
        ASSERT_TRUE(output->IsBaked());

        // Point filtering lets a sample return one texel's exact bytes instead of a blend with its
        // neighbours.
        output->SetFilterMode(kTexFilterNearest);
        // The upload happens in this call, so the state and the GL texture are looked at only
        // afterwards.
        output->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(int(ProceduralTextureData::kUploadBaked), output->GetProceduralData().m_UploadState);
        const int size = kDemoProceduralOutputSize;
        const std::vector<uint8_t> read = ReadTextureRGBA(Api(), GLTextureOf(output->GetTextureID()), size, size);
        // Guards the indexing below, which takes four bytes per texel, row after row: texel (3, 0)
        // starts at byte 12.
        ASSERT_EQ(size_t(size) * size * 4, read.size());
        int mismatches = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                const uint8_t* p = &read[(size_t(y) * size + x) * 4];
                const ColorRGBA32 e = DemoProceduralPixel(x, y);
                // The whole || chain is the condition of the ?:, so a texel adds one however many
                // of its channels differ.
                mismatches += p[0] != e.r || p[1] != e.g || p[2] != e.b || p[3] != e.a ? 1 : 0;
            }
        // Sampled at every texel's centre with the output's point filtering.
        sampling::SamplerProgramGLES sampler(*m_Device, sampling::SamplerProgramGLES::k2D);
        ASSERT_TRUE(sampler.IsValid()) << sampler.Error();
        int sampledMismatches = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                // The half moves the coordinate from a texel's edge to its centre: in a texture 4
                // texels wide, x = 1 gives 1.5 / 4 = 0.375.
                const float coord[3] = { (float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size), 0.0f };
                uint8_t p[4] = {};
                ASSERT_TRUE(sampler.Sample(GLTextureOf(output->GetTextureID()), coord, p));
                const ColorRGBA32 e = DemoProceduralPixel(x, y);
                // The count grows inside the message, so only failing texels raise it. The fifth
                // one sees 4 > 3, adds "(and more)" and leaves the count at 5.
                if (p[0] != e.r || p[1] != e.g || p[2] != e.b || p[3] != e.a)
                    ADD_FAILURE() << "texel " << x << "," << y << " sampled as " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                                  << int(p[3]) << (sampledMismatches++ > 3 ? " (and more)" : "");
                // First true after the fifth mismatch; the break leaves the current row.
                if (sampledMismatches > 4)
                    break;
            }
        const std::string png = folder + "/demo-procedural-output.png";
        // Written before the mismatch check, so the image already exists when that failure names
        // its path.
        EXPECT_TRUE(WriteRGBA32BottomUpAsPNGFile(read.data(), size, size, png.c_str()));
        EXPECT_EQ(0, mismatches) << "read-back written to " << png;
        // The folder goes only when the read-back matched; otherwise it stays with the PNG for
        // inspection.
        if (mismatches == 0)
            FileSystemEntry(core::string(folder.c_str())).Delete(true);
    }

    TEST_F(ProceduralTextureGLESTest, AnOutputWithoutBakedPixelsShowsOpaqueBlue)
    {
        // Nothing is loaded into this output, so it has no baked pixels when it awakes.
        ProceduralTexture* output = Make<ProceduralTexture>();
        output->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(int(ProceduralTextureData::kUploadPlaceholder), output->GetProceduralData().m_UploadState);
        const std::vector<uint8_t> read = ReadTextureRGBA(Api(), GLTextureOf(output->GetTextureID()), 1, 1);
        // Comparing whole vectors also checks the length: exactly one RGBA texel.
        EXPECT_EQ(std::vector<uint8_t>({ 0, 0, 255, 255 }), read);
    }
}
