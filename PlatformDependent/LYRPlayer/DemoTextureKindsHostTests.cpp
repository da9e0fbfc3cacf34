// The player started by Game_Main in this test's own process on the demo
// folder, at ES 2.0 on Mesa: at the first frame it presents, the engine's
// built-in textures exist and sit in the device's slots, and the demo's cube
// map and volume texture have been loaded from the first scene's shared
// assets. A shader of the test's own samples the centre of every cube face
// and every volume slice, and the white and black built-ins from their
// slots; the samples are compared with the colours the demo was written
// with and written as a PNG strip (six faces, then the slices, then white
// and black).
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/TextureSamplingTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Tools/korvi-gamefolder/DemoTextureKinds.h"

namespace
{
    struct TextureKindsAtStartUp
    {
        bool checked = false;
        bool sampled = false;
        std::string failure;
        bool builtins = false;
        bool slotsBound = false;
        std::string pngPath;
        bool pngWritten = false;
        int mismatches = 0;
    };
    TextureKindsAtStartUp s_State;


    // The pixel of the strip for sample i: an 8 x 8 block, then compared with expected.
    void Put(std::vector<uint8_t>& strip, int width, int i, const uint8_t got[4], const ColorRGBA32& expected, int& mismatches)
    {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                memcpy(&strip[(size_t(y) * width + i * 8 + x) * 4], got, 4);
        mismatches += got[0] != expected.r || got[1] != expected.g || got[2] != expected.b ? 1 : 0;
    }

    void CheckTextureKindsAtTheFirstPresent(bool before)
    {
        TextureKindsAtStartUp& state = s_State;
        if (!before || state.sampled)
            return;
        const Prismel::TexEnv* envs = GetGfxDevice().GetBuiltinParamValues().texEnvs;
        if (!state.checked)
        {
            // The first frame, the splash's: the built-ins are there already.
            state.checked = true;
            state.builtins = builtintex::AreBuiltinTexturesGenerated() && builtintex::GetWhiteTexture() != nullptr &&
                             builtintex::GetBlackTexture() != nullptr && builtintex::GetBlackCube() != nullptr;
            state.slotsBound = state.builtins && envs[0].textureID == builtintex::GetWhiteTexture()->GetTextureID() &&
                               envs[1].textureID == builtintex::GetBlackTextureID() &&
                               envs[8].textureID == builtintex::GetBlackCubeTextureID();
        }
        // The demo's textures come with the first scene, after the splash.
        Cubemap* cube = FindLoadedObjectNamed<Cubemap>(kDemoCubemapName);
        Texture3D* volume = FindLoadedObjectNamed<Texture3D>(kDemoVolumeName);
        if (cube == nullptr || volume == nullptr || !state.builtins)
            return;
        state.sampled = true;
        if (GetGfxThreadingMode() != kGfxThreadingModeDirect)
        {
            state.failure = "the player does not render directly through the GL device";
            return;
        }
        GfxDeviceGLES& device = static_cast<GfxDeviceGLES&>(GetRealGfxDevice());
        sampling::SamplerProgramGLES cubeProgram(device, sampling::SamplerProgramGLES::kCube);
        sampling::SamplerProgramGLES volumeProgram(device, sampling::SamplerProgramGLES::kVolume);
        if (!cubeProgram.IsValid() || !volumeProgram.IsValid())
        {
            state.failure = "sampling program: " + cubeProgram.Error() + volumeProgram.Error();
            return;
        }
        const int samples = 6 + kDemoVolumeSize + 2;
        const int width = samples * 8;
        std::vector<uint8_t> strip(size_t(width) * 8 * 4, 0);
        uint8_t got[4];
        for (int face = 0; face < 6; face++)
        {
            float dir[3];
            sampling::TexelDirection(face, kDemoCubemapSize / 2, kDemoCubemapSize / 2, kDemoCubemapSize, dir);
            if (!cubeProgram.Sample(GLTextureOf(cube->GetTextureID()), dir, got))
                state.failure = "GL error sampling the cube map";
            Put(strip, width, face, got, DemoCubemapFaceColor(face), state.mismatches);
        }
        for (int slice = 0; slice < kDemoVolumeSize; slice++)
        {
            float coord[3];
            sampling::TexelCoord(kDemoVolumeSize / 2, kDemoVolumeSize / 2, slice, kDemoVolumeSize, kDemoVolumeSize, kDemoVolumeSize, coord);
            if (!volumeProgram.Sample(GLTextureOf(volume->GetTextureID()), coord, got))
                state.failure = "GL error sampling the volume";
            Put(strip, width, 6 + slice, got, DemoVolumeSliceColor(slice), state.mismatches);
        }
        // The white and black built-ins, read from the GL textures their slots name.
        const std::vector<uint8_t> white = ReadTextureRGBA(device.GetApi(), GLTextureOf(envs[0].textureID), 4, 4);
        const std::vector<uint8_t> black = ReadTextureRGBA(device.GetApi(), GLTextureOf(envs[1].textureID), 4, 4);
        Put(strip, width, samples - 2, white.data(), ColorRGBA32(255, 255, 255, 255), state.mismatches);
        Put(strip, width, samples - 1, black.data(), ColorRGBA32(0, 0, 0, 0), state.mismatches);
        device.InvalidateState();
        state.pngWritten = WriteRGBA32BottomUpAsPNGFile(strip.data(), width, 8, state.pngPath.c_str());
    }
}

TEST(DemoTextureKindsFreshProcessTest, TheBuiltinsExistFromStartUpAndTheDemosCubeMapAndVolumeAreSampledAsWritten)
{
    HostGameFolder folder("--no-game-scripts");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_State = TextureKindsAtStartUp();
    s_State.pngPath = folder.Persistent() + "/demo-texture-kinds.png";
    const int exitCode = RunPlayerInThisProcess(folder, "3", &CheckTextureKindsAtTheFirstPresent);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_State.checked) << "no frame was presented";
    EXPECT_TRUE(s_State.builtins) << "the built-in textures exist from start-up";
    EXPECT_TRUE(s_State.slotsBound) << "white, black and the black cube sit in their slots";
    ASSERT_TRUE(s_State.sampled) << "the demo's cube map and volume were never loaded";
    ASSERT_EQ("", s_State.failure);
    EXPECT_TRUE(s_State.pngWritten) << s_State.pngPath;
    std::vector<uint8_t> topDown;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadHostScreenshot(s_State.pngPath, topDown, width, height)) << s_State.pngPath;
    EXPECT_EQ((6 + kDemoVolumeSize + 2) * 8, width);
    EXPECT_EQ(0, s_State.mismatches);
    if (s_State.mismatches != 0)
    {
        // The folder goes with the test: the strip is kept beside the test's other files.
        const std::string copy = testing::TempDir() + "korvi-DemoTextureKinds-samples.png";
        std::filesystem::copy_file(s_State.pngPath, copy, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the samples are kept as " << copy;
    }
}
