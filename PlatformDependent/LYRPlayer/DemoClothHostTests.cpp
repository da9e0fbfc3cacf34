// The demo's flag end to end: the game-folder tool writes the demo with its
// flag (a cloth on a skinned 16 x 16 grid, its top row pinned, blown by its
// wind over a pair of sphere colliders), and Game_Main runs it in this
// test's own process on Mesa at ES 2.0 with the game's scripts. Before each
// present the test reads the cloth's particles and the flag renderer's
// skinned vertex buffer back from the device: the buffer the renderer draws
// holds exactly the simulated positions the cloth pass handed it, the
// pinned row stays where the mesh put it, and the lowest particle falls
// well below the lowest place of the rest pose. The run ends once that has
// been seen (a generous frame limit stops it otherwise). The flag's script
// logs the lowest particle along the way.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoCloth.h"

namespace
{
    // How far below the rest pose's lowest place the flag must hang.
    const float kFallBelowRest = 0.2f;

    struct FlagFrames
    {
        std::string failure;
        int frames = 0;
        // Frames whose device buffer was compared with the cloth.
        int comparedBuffers = 0;
        float lowest = INFINITY;
        float pinnedDrift = 0.0f;
        float bufferDifference = 0.0f;
        bool quitAsked = false;
    };
    FlagFrames s_Flag;

    Korvi::Cloth* FindFlagCloth()
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(Korvi::Cloth::GetClassIDStatic(), found);
        for (Object* o : found)
        {
            Korvi::Cloth* cloth = static_cast<Korvi::Cloth*>(o);
            if (cloth->GetGameObjectPtr() != nullptr && strcmp(cloth->GetGameObjectPtr()->GetName(), kDemoFlagName) == 0)
                return cloth;
        }
        return nullptr;
    }

    float RestLowest()
    {
        float lowest = INFINITY;
        for (int j = 0; j < kDemoFlagGridSize; j++)
            lowest = std::min(lowest, kDemoFlagPosition.y + DemoFlagRestVertex(0, j).y);
        return lowest;
    }

    void SampleTheFlag(bool before)
    {
        FlagFrames& state = s_Flag;
        if (!before || !state.failure.empty() || state.quitAsked)
            return;
        state.frames++;
        Korvi::Cloth* cloth = FindFlagCloth();
        SkinnedMeshRenderer* renderer = cloth != nullptr ? cloth->GetGameObject().QueryComponent<SkinnedMeshRenderer>() : nullptr;
        if (cloth == nullptr || renderer == nullptr || cloth->GetPxCloth() == nullptr)
        {
            state.failure = "no flag with a made cloth on its skinned mesh renderer";
            return;
        }
        const int count = kDemoFlagGridSize * kDemoFlagGridSize;
        if (cloth->GetNumParticles() != unsigned(count) || cloth->GetNumMeshVertices() != unsigned(count))
        {
            state.failure = "the flag's cloth has not one particle per vertex";
            return;
        }
        // The particles in the world (the flag is neither turned nor scaled),
        // the pinned row against where the mesh puts it.
        const dynamic_array<Vector3f>& particles = cloth->GetVertices();
        const Transform& root = renderer->GetActualRootBone();
        const dynamic_array<uint16_t>& remap = cloth->GetVertexRemap();
        for (int v = 0; v < count; v++)
        {
            const Vector3f& local = particles[remap[size_t(v)]];
            state.lowest = std::min(state.lowest, root.TransformPoint(local).y);
            if (v < kDemoFlagGridSize)
                state.pinnedDrift = std::max(state.pinnedDrift, Magnitude(local - DemoFlagRestVertex(v, 0)));
        }

        // The device buffer the renderer draws: the vertices the cloth
        // pass uploaded, once the renderer has drawn a frame.
        SharedGfxBuffer* shared = renderer->GetSkinnedVertices();
        GfxBuffer* buffer = shared != nullptr ? shared->GetBuffer() : nullptr;
        Mesh* mesh = renderer->GetCachedMesh();
        if (buffer == nullptr || mesh == nullptr || renderer->GetClothVertices().empty())
            return;
        const int stride = int(mesh->GetVertexData().GetStream(0).stride);
        DataBufferGLES* data = static_cast<DrawBufferGLES*>(buffer)->GetBuffer();
        if (data == nullptr || buffer->GetBufferSize() != unsigned(stride * count) || !GetGraphicsCaps().gles.hasMapBufferRange)
        {
            state.failure = "the flag has no readable skinned vertex buffer of its vertices' size";
            return;
        }
        const uint8_t* mapped = static_cast<const uint8_t*>(data->Map(0, stride * count, GL_MAP_READ_BIT));
        if (mapped == nullptr)
        {
            state.failure = "the skinned vertex buffer could not be mapped";
            return;
        }
        for (int v = 0; v < count; v++)
        {
            Vector3f drawn;
            memcpy(&drawn, mapped + size_t(v) * size_t(stride), sizeof drawn);
            state.bufferDifference = std::max(state.bufferDifference, Magnitude(drawn - particles[remap[size_t(v)]]));
        }
        data->Unmap();
        state.comparedBuffers++;

        if (state.lowest < RestLowest() - kFallBelowRest && state.comparedBuffers >= 3)
        {
            state.quitAsked = true;
            Quit();
        }
    }
}

TEST(DemoClothFreshProcessTest, TheFlagHangsBelowItsRestPoseFromItsPinnedRowAndIsDrawnFromTheSimulatedVertices)
{
    HostGameFolder folder("--cloth --screen 256x144");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_Flag = FlagFrames();
    LogCapture log;
    const int exitCode = RunPlayerInThisProcess(folder, "3000", &SampleTheFlag);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ("", s_Flag.failure) << "frame " << s_Flag.frames;
    EXPECT_TRUE(s_Flag.quitAsked) << "after " << s_Flag.frames << " frames the lowest particle is at " << s_Flag.lowest << ", rest "
                                  << RestLowest();
    EXPECT_GE(s_Flag.comparedBuffers, 3);
    EXPECT_LT(s_Flag.lowest, RestLowest() - kFallBelowRest);
    // The pinned row is held where the mesh puts it, not merely near.
    EXPECT_LE(s_Flag.pinnedDrift, 1e-5f);
    EXPECT_EQ(s_Flag.bufferDifference, 0.0f) << "the drawn vertices are the simulated ones";
    // The flag's script reads the cloth's particles through the script API.
    const std::string text = log.Text();
    EXPECT_NE(text.find("FlagProbe: start, cloth with 256 particles, 1 sphere pair, wind -6.0"), std::string::npos) << text.substr(0, 2000);
    char rest[96];
    snprintf(rest, sizeof rest, "FlagProbe: time 0.00, lowest particle at %.2f (rest %.2f)", RestLowest(), RestLowest());
    EXPECT_NE(text.find(rest), std::string::npos) << rest;
}
