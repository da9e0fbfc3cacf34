// The demo's first scene as the game-folder writer stores it, loaded by the
// player on the recording null device in a fresh process: the camera and the
// cube with their stored settings and pose, the cube's material on its own
// pass program, one visible renderer after culling and one render node
// carrying the material's shared data. Also the reference rasteriser and the
// image comparison that the rendering tests on Mesa check frames with: a
// reference frame of the demo cube as the camera sees it, and the
// comparison's tolerances (exact clear colour, +-1 inside faces, either
// neighbour along edges, silhouette count and centroid). And the demo
// texture streamed from its resource file while the scene loads.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Testing/WaitUntil.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Testing/DemoCubeReference.h"
#include "Testing/ImageCheck.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/DemoQuad.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"

namespace
{
    // The stored pose: no game scripts turn the cube.
    GameFolderOptions DemoSceneOptions()
    {
        // The player gets the reference frame's width and height rather than the native
        // resolution, so what it renders lines up pixel for pixel with the reference images
        // further down.
        GameFolderOptions options;
        options.gameAssembly.clear();
        options.nativeResolution = false;
        options.screenWidth = kDemoReferenceWidth;
        options.screenHeight = kDemoReferenceHeight;
        return options;
    }

    std::string ReadWholeFileForTest(const std::string& path)
    {
        // Binary mode keeps the bytes as they are, which the PNG decoder needs. A file that cannot
        // be opened gives an empty string instead of an error, so the caller has to notice that
        // itself.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Adds up every visible list, not just the dynamic renderers, so that a renderer that lands in
    // an unexpected list still shows up in the total.
    uint32_t VisibleCount(const CullResults& results)
    {
        uint32_t count = 0;
        for (int list = 0; list < kVisibleListCount; list++)
            count += results.sceneCullingOutput.visible[list].size;
        return count;
    }
}

TEST(DemoScene, TheFirstSceneHoldsTheCameraAndTheCubeAsStored)
{
    // True means there is nothing left to do in this process and the test ends here. The body
    // below runs where the call returns false, so it must not rely on anything another test left
    // behind. The other scene tests open the same way.
    if (RanInFreshProcessOverGameFolder(DemoSceneOptions()))
        return;
    // A fatal assertion inside a called function only leaves that function. The wrapper passes the
    // failure on and stops the test here, before the scene is loaded without a working device.
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();

    GameObject* cameraObject = FindLoadedObjectNamed<GameObject>(kFirstSceneCameraName);
    ASSERT_NE(cameraObject, nullptr);
    Camera* camera = cameraObject->QueryComponent<Camera>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetClearFlags(), Camera::kClearSolidColor);
    EXPECT_EQ(camera->GetBackgroundColor(), kFirstSceneCameraColor);
    EXPECT_FLOAT_EQ(camera->GetFov(), kFirstSceneCameraFov);
    EXPECT_FLOAT_EQ(camera->GetNear(), kFirstSceneCameraNear);
    EXPECT_FLOAT_EQ(camera->GetFar(), kFirstSceneCameraFar);
    EXPECT_EQ(cameraObject->GetComponentTransform().GetPosition(), Vector3f(0, 0, 0));
    // The scene's managers: fog off, flat ambient, and lightmap settings without lightmaps.
    ASSERT_NE(GetRenderSettingsPtr(), nullptr);
    EXPECT_FALSE(GetRenderSettings().GetUseFog());
    EXPECT_EQ(GetRenderSettings().GetAmbientMode(), int(kAmbientFlat));
    ASSERT_NE(GetLightmapSettingsPtr(), nullptr);

    // The Sun and the Lamp load as stored and take part in rendering.
    GameObject* sun = FindLoadedObjectNamed<GameObject>(kDemoSunName);
    GameObject* lamp = FindLoadedObjectNamed<GameObject>(kDemoLampName);
    ASSERT_NE(sun, nullptr);
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(sun->QueryComponent<Light>(), nullptr);
    ASSERT_NE(lamp->QueryComponent<Light>(), nullptr);
    EXPECT_EQ(sun->QueryComponent<Light>()->GetType(), kLightDirectional);
    EXPECT_EQ(lamp->QueryComponent<Light>()->GetType(), kLightPoint);
    EXPECT_EQ(lamp->QueryComponent<Light>()->GetRange(), kDemoLampRange);
    EXPECT_EQ(lamp->QueryComponent<Light>()->GetLightData().GetWorldPosition(), kDemoLampPosition);
    ASSERT_NE(GetLightManager(), nullptr);
    // A size of exactly one catches a light that failed to register as well as one that registered
    // twice, which looking at the components alone would not show.
    EXPECT_EQ(GetLightManager()->GetLights(kLightPoint, 0).size(), 1u);
    EXPECT_EQ(GetLightManager()->GetLights(kLightDirectional, 0).size(), 1u);

    GameObject* cube = FindLoadedObjectNamed<GameObject>(kDemoCubeName);
    ASSERT_NE(cube, nullptr);
    const Transform& transform = cube->GetComponentTransform();
    EXPECT_EQ(transform.GetPosition(), kDemoCubePosition);
    // The components are compared one by one, within a few units in the last place. This is
    // stricter than comparing rotations: q and -q turn the cube the same way, yet a flipped sign
    // would fail here.
    const Quaternionf stored = GetDemoCubeRotation();
    const Quaternionf loaded = transform.GetRotation();
    EXPECT_FLOAT_EQ(loaded.x, stored.x);
    EXPECT_FLOAT_EQ(loaded.y, stored.y);
    EXPECT_FLOAT_EQ(loaded.z, stored.z);
    EXPECT_FLOAT_EQ(loaded.w, stored.w);

    MeshFilter* filter = cube->QueryComponent<MeshFilter>();
    MeshRenderer* renderer = cube->QueryComponent<MeshRenderer>();
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(renderer, nullptr);
    // The renderer works from its own cached mesh pointer. Checking that it is the same object the
    // filter references shows the two components were linked during loading, not merely loaded
    // side by side.
    Mesh* mesh = renderer->GetCachedMesh();
    ASSERT_NE(mesh, nullptr) << "the filter handed the renderer its mesh";
    EXPECT_EQ(mesh, static_cast<Mesh*>(filter->GetSharedMesh()));
    EXPECT_STREQ(mesh->GetName(), kDemoCubeMeshName);
    EXPECT_EQ(mesh->GetVertexCount(), uint32_t(kDemoCubeVertexCount));
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(indices.size(), size_t(kDemoCubeIndexCount));

    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    Material* material = renderer->GetMaterial(0);
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), kDemoCubeMaterialName);
    EXPECT_EQ(material->GetColor(Prismel::FastPropertyName("_Color")), kDemoCubeMaterialColor);
    Shader* shader = material->GetShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(shader->GetName(), kDemoCubeShaderName);
    ASSERT_TRUE(shader->IsSupported());
    // Both counts are fatal checks because the lines after them index subshader 0 and pass 0. An
    // empty list would otherwise turn a plain failure into an out of range access.
    ASSERT_EQ(shader->GetRuntimeShader()->GetSubShaderCount(), 1);
    const Prismel::SubShader& sub = shader->GetRuntimeShader()->GetSubShader(0);
    ASSERT_EQ(sub.GetValidPassCount(), 1);
    EXPECT_EQ(sub.GetPass(0)->GetLightMode(), Prismel::kLightModeAlways);
    // The player is shut down first, while the device its objects used still exists, and the
    // device goes last. Each test that starts the player ends in this order.
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// The demo folder as korvi-gamefolder writes it keeps the demo texture's
// pixels in the shared assets' resource file: loading the scene in the
// background streams them in the frames' time slices, and the texture is
// awakened only once its upload is done, without a forced wait.
TEST(DemoScene, TheStreamedDemoTextureArrivesInTheFramesTimeSlicesWhileTheSceneLoads)
{
    GameFolderOptions options = DemoSceneOptions();
    options.streamDemoTexture = true;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    // Has to be set before the load starts: the pixel comparison at the end reads the bytes the
    // device kept from the upload. Clearing the calls here as well makes the counts below cover
    // the load alone.
    device->SetKeepTextureBytes(true);
    device->ClearCalls();
    // The whole chain is uploaded, so the device gets the stored top mip.
    Texture::SetMasterTextureLimit(0, false);
    GetSceneManager().PrepareNewBootstrapScene();
    // Starts the load and returns at once with an operation to poll, unlike PlayerLoadFirstScene,
    // after which the other tests use the scene straight away.
    AsyncOperation* operation = PlayerStartFirstScene(true);
    ASSERT_NE(operation, nullptr);
    int frames = 0;
    // Each poll plays the part of one frame: it counts itself, gives the preload manager its
    // update and then asks whether the load has finished. The update has to stay inside the loop,
    // since nothing else in this test drives the loading forward on this thread.
    ASSERT_TRUE(WaitUntil([&] {
        frames++;
        GetPreloadManager().UpdatePreloading();
        return operation->IsDone();
    }));
    // The polling above was the last use of the operation, so its reference is given back here and
    // the pointer must not be touched afterwards.
    operation->Release();
    Texture2D* texture = FindLoadedObjectNamed<Texture2D>(kDemoTextureName);
    ASSERT_NE(texture, nullptr);
    // Without a fence the texture would have come in by the ordinary path and the completion check
    // on the next line would prove nothing, so a null fence ends the test.
    ASSERT_FALSE(texture->GetAsyncFence().IsNull()) << "the texture was streamed";
    EXPECT_TRUE(AsyncUploadManager::HasCompleted(texture->GetAsyncFence()));
    EXPECT_FALSE(texture->HasTextureData()) << "no CPU copy of streamed pixels";
    const std::vector<std::string>& calls = device->GetCalls();
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test. A call named SyncAsyncResourceUpload contains the searched word but starts
    // differently, so it is not counted here and gets its own check below.
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("AsyncResourceUpload(", 0) == 0; }), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("SyncAsyncResourceUpload", 0) == 0; }), 0)
        << "the load waited for the fence in its frames, not by forcing it";
    // The loop has no break, so if the texture was uploaded more than once the last upload is the
    // one examined. It stays null when no upload carries the texture's id.
    const GfxDeviceNull::TextureUpload* upload = nullptr;
    for (const GfxDeviceNull::TextureUpload& u : device->GetTextureUploads())
        if (u.id == texture->GetTextureID().m_ID)
            upload = &u;
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->width, int(kDemoTextureSize));
    // Halving a side of 64 down to a single pixel gives 64, 32, 16, 8, 4, 2 and 1, which makes
    // seven levels. A smaller count would mean that part of the chain was left out.
    EXPECT_EQ(upload->mipCount, 7);
    // At least, not exactly: the buffer may go on with the smaller mips after the top one. The top
    // mip of 64 x 64 pixels at 4 bytes each takes 16384 bytes, and the samples below stay inside
    // that.
    ASSERT_GE(upload->bytes.size(), size_t(kDemoTextureSize) * kDemoTextureSize * 4);
    for (int at : {0, 5, 40})
    {
        // The samples are (0, 63), (5, 58) and (40, 23). Column and row differ in each, so a
        // transposed image would be read at other places. For 5 the byte offset is (58 * 64 + 5) *
        // 4 = 14868, which counts on rows without padding.
        const ColorRGBA32 expected = DemoTexturePixel(at, 63 - at);
        EXPECT_EQ(0, memcmp(&upload->bytes[(size_t(63 - at) * kDemoTextureSize + at) * 4], &expected, 4)) << at;
    }
    // The number of frames depends on timing, so it is written to the test report and not checked.
    RecordProperty("frames", frames);
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

TEST(DemoScene, TheCameraCullsTheCubeVisibleAndExtractsOneNodeWithTheMaterialsSharedData)
{
    if (RanInFreshProcessOverGameFolder(DemoSceneOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    GameObject* cameraObject = FindLoadedObjectNamed<GameObject>(kFirstSceneCameraName);
    GameObject* cube = FindLoadedObjectNamed<GameObject>(kDemoCubeName);
    ASSERT_TRUE(cameraObject != nullptr && cube != nullptr);
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    MeshRenderer& renderer = *cube->QueryComponent<MeshRenderer>();
    Material* material = renderer.GetMaterial(0);
    ASSERT_NE(material, nullptr);
    {
        // The inner block ends the life of these results and of the queue built from them before
        // the camera is turned for the second cull.
        CullResults results;
        camera.Cull(results);
        ASSERT_TRUE(results.isValid);
        EXPECT_EQ(VisibleCount(results), 1u);
        ASSERT_EQ(results.sceneCullingOutput.visible[kDynamicRenderers].size, 1u);
        // The visible list holds indices, not pointers. The entry has to equal the renderer's
        // scene handle, which ties the one visible entry to the cube and not to some other object.
        EXPECT_EQ(results.sceneCullingOutput.visible[kDynamicRenderers].indices[0], uint32_t(renderer.GetSceneHandle()));

        RenderNodeQueue queue;
        ExtractRenderNodeQueue(results, kExtractionCamera, queue);
        // Fatal, because GetNode(0) below needs at least one node.
        ASSERT_EQ(queue.GetRendererNodeCount(), 1u);
        EXPECT_EQ(queue.GetProjectorNodeCount(), 0u);
        const RenderNodeQueue::Node& node = queue.GetNode(0);
        EXPECT_EQ(node.renderer, &renderer);
        ASSERT_EQ(node.materialCount, 1);
        ASSERT_NE(node.materials, nullptr);
        // Compares identity, not content: the node must carry the very shared data the material
        // holds at this moment. A node with an equal copy would fail.
        EXPECT_EQ(node.materials[0].sharedMaterialData, material->GetSharedMaterialData());
        EXPECT_EQ(node.materials[0].customRenderQueue, -1);
        // The queue is emptied by hand while the cull results it was extracted from and the cube's
        // material are still alive.
        queue.Cleanup();
    }

    // Turned away, the camera sees nothing.
    cameraObject->GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0, 3.14159265f, 0)));
    // The rotation is pi radians about y, half a turn, so the cube that was in front now lies
    // behind the camera. A separate result object keeps the first cull's entries out of the count,
    // and isValid must still be true: seeing nothing is a valid result, not a failed cull.
    CullResults away;
    camera.Cull(away);
    ASSERT_TRUE(away.isValid);
    EXPECT_EQ(VisibleCount(away), 0u);
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// Drives the render loop by hand, step by step: cull, extract, create, initialise, draw, clean up,
// delete. The next test goes through the render manager instead, so comparing the two tells
// whether a fault lies in the loop or in what surrounds it.
TEST(DemoScene, TheRenderLoopOfTheCameraSetsTheCubesMatrixOnceAndDrawsItsThirtySixIndices)
{
    if (RanInFreshProcessOverGameFolder(DemoSceneOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    GameObject* cameraObject = FindLoadedObjectNamed<GameObject>(kFirstSceneCameraName);
    ASSERT_NE(cameraObject, nullptr);
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    {
        CullResults results;
        camera.Cull(results);
        ASSERT_TRUE(results.isValid);
        SharedRendererScene* scene = results.GetOrCreateSharedRendererScene();
        ASSERT_NE(scene, nullptr);
        // The nodes go into the shared scene's own queue, not a local one, because the loop
        // context is initialised from that scene and draws what its queue holds. Extraction
        // therefore has to come before the initialisation.
        ExtractRenderNodeQueue(results, kExtractionCamera, scene->queue);
        ASSERT_EQ(scene->queue.GetRendererNodeCount(), 1u);
        RenderLoop* loop = CreateRenderLoop(camera);
        InitializeRenderLoopContext(&camera, *scene, loop);
        ShadowMapCache shadowMaps;
        // Cleared only after culling and setup, so the calls counted below are those of the loop
        // and its cleanup.
        device->ClearCalls();
        // Draw ranges are measured as a difference from this point, so the check holds whether or
        // not earlier ranges are still recorded.
        const size_t rangesBefore = device->GetDrawRanges().size();
        DoRenderLoop(*loop, kRenderPathForward, results, shadowMaps, false);
        CleanupAfterRenderLoop(*loop);
        DeleteRenderLoop(loop);

        const std::vector<std::string> calls = device->GetCalls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("SetWorldMatrixAndType", 0) == 0; }), 1)
            << ::testing::PrintToString(calls);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("DrawBuffers", 0) == 0; }), 1)
            << ::testing::PrintToString(calls);
        ASSERT_EQ(device->GetDrawRanges().size(), rangesBefore + 1);
        // Six faces of two triangles with three corners each make 36 indices. Together with the
        // single new range this shows that the cube went out in one draw, not face by face.
        EXPECT_EQ(device->GetDrawRanges().back().indexCount, uint32_t(kDemoCubeIndexCount));
    }
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

TEST(DemoScene, OneCameraRenderClearsOnceSetsTheCubesMatrixOnceAndDrawsItsThirtySixIndices)
{
    if (RanInFreshProcessOverGameFolder(DemoSceneOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    device->ClearCalls();
    const size_t rangesBefore = device->GetDrawRanges().size();
    GetRenderManager().RenderCameras();

    // The calls are sorted by prefix into three groups and all others are ignored, so further
    // state changes in a frame do not break the test. The bracket in the clear prefix keeps out
    // calls whose names merely begin with that word.
    std::vector<std::string> clears, matrices, draws;
    for (const std::string& call : device->GetCalls())
    {
        if (call.rfind("Clear(", 0) == 0)
            clears.push_back(call);
        else if (call.rfind("SetWorldMatrixAndType", 0) == 0)
            matrices.push_back(call);
        else if (call.rfind("DrawBuffers", 0) == 0)
            draws.push_back(call);
    }
    ASSERT_EQ(clears.size(), 1u) << ::testing::PrintToString(device->GetCalls());
    EXPECT_EQ(clears[0].rfind("Clear(7,", 0), 0u) << clears[0];
    EXPECT_EQ(matrices.size(), 1u) << ::testing::PrintToString(device->GetCalls());
    ASSERT_EQ(draws.size(), 1u) << ::testing::PrintToString(device->GetCalls());
    // Checked before back() is used: with no new range, back() would return an older draw or, on
    // an empty list, be undefined.
    ASSERT_EQ(device->GetDrawRanges().size(), rangesBefore + 1);
    EXPECT_EQ(device->GetDrawRanges().back().indexCount, uint32_t(kDemoCubeIndexCount));
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// --- the demo's sprite

TEST(DemoScene, WithTheSpriteTheCameraDrawsTheCubeAndTheSpriteOfTheDemoTexture)
{
    GameFolderOptions options = DemoSceneOptions();
    options.demoSprite = true;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    GameObject* spriteObject = FindLoadedObjectNamed<GameObject>(kDemoSpriteName);
    ASSERT_NE(spriteObject, nullptr);
    EXPECT_EQ(spriteObject->GetComponentTransform().GetPosition(), kDemoSpritePosition);
    SpriteRenderer* renderer = spriteObject->QueryComponent<SpriteRenderer>();
    ASSERT_NE(renderer, nullptr);
    Sprite* sprite = renderer->GetCachedSprite();
    ASSERT_NE(sprite, nullptr) << "the stored reference resolves after loading";
    EXPECT_STREQ(sprite->GetName(), kDemoSpriteAssetName);
    // The sprite holds its texture through a reference to a more general type. The cast gives null
    // when the object is missing or is not a Texture2D, and the assertion below covers both.
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(sprite->GetRenderDataForPlayMode().texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->GetName(), kDemoTextureName);
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    Material* material = renderer->GetMaterial(0);
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), kDemoSpriteMaterialName);
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_TRUE(material->GetShader()->IsSupported());
    // An extent is half a size. 64 pixels at 64 per unit make one unit, so the box reaches 0.5
    // from its centre in x and y, and the 0.1 gives the flat quad some depth.
    AABB local;
    renderer->GetLocalAABB(local);
    EXPECT_EQ(local.GetExtent(), Vector3f(0.5f, 0.5f, 0.1f)) << "64 pixels at 64 pixels per unit";

    GameObject* cameraObject = FindLoadedObjectNamed<GameObject>(kFirstSceneCameraName);
    ASSERT_NE(cameraObject, nullptr);
    {
        CullResults results;
        cameraObject->QueryComponent<Camera>()->Cull(results);
        ASSERT_TRUE(results.isValid);
        EXPECT_EQ(VisibleCount(results), 2u) << "the cube and the sprite";
        RenderNodeQueue queue;
        ExtractRenderNodeQueue(results, kExtractionCamera, queue);
        ASSERT_EQ(queue.GetRendererNodeCount(), 2u);
        int spriteNodes = 0;
        for (uint32_t i = 0; i < queue.GetRendererNodeCount(); i++)
        {
            const RenderNodeQueue::Node& node = queue.GetNode(i);
            // The sprite's node is recognised by its callback because the order of nodes in the
            // queue is not assumed. The test also guards the cast below: rendererData is untyped
            // and holds sprite data only for nodes with this callback.
            if (node.renderCallback != &SpriteRenderer_Render)
                continue;
            spriteNodes++;
            const SpriteRenderNodeData* data = static_cast<const SpriteRenderNodeData*>(node.rendererData);
            ASSERT_NE(data, nullptr);
            ASSERT_NE(data->geometry, nullptr);
            // Four corners and two triangles that share a diagonal, hence six indices.
            EXPECT_EQ(data->geometry->vertices.size(), 4u);
            EXPECT_EQ(data->geometry->indices.size(), 6u);
            EXPECT_EQ(node.materials[0].sharedMaterialData, material->GetSharedMaterialData());
        }
        // Without this count the loop would pass without checking anything if no node had the
        // sprite's callback.
        EXPECT_EQ(spriteNodes, 1);
        queue.Cleanup();
    }

    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    device->ClearCalls();
    const size_t rangesBefore = device->GetDrawRanges().size();
    GetRenderManager().RenderCameras();
    std::vector<uint32_t> indexCounts;
    for (size_t r = rangesBefore; r < device->GetDrawRanges().size(); r++)
        indexCounts.push_back(device->GetDrawRanges()[r].indexCount);
    // Sorting makes the comparison independent of which object is drawn first. It still fails on
    // an extra, missing or split draw, since the whole list has to match.
    std::sort(indexCounts.begin(), indexCounts.end());
    EXPECT_EQ(indexCounts, (std::vector<uint32_t>{ 6, uint32_t(kDemoCubeIndexCount) }));
    // The sprite's chunk (the frame's only one): the quad around its pivot
    // with the texture's whole rectangle, white.
    const DynamicVBO& vbo = device->GetDynamicVBO();
    ASSERT_FALSE(vbo.GetChunkRecords().empty());
    const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
    ASSERT_EQ(record.actualVertices, 4u);
    // Each minimum starts at the high end and each maximum at the low end, so the vertices have to
    // pull them to the expected values. If every u were 2, for example, minU would stay at 1 and
    // the check for 0 would fail.
    float minU = 1, maxU = 0, minV = 1, maxV = 0, minX = 1, maxX = -1;
    for (uint32_t v = 0; v < 4; v++)
    {
        // Each vertex is read as three position floats at byte 0, a four byte colour at 12 and two
        // uv floats at 16. The step between vertices comes from the record's stride, so further
        // data after the uv does no harm. Copying with memcpy avoids any demand on alignment.
        float position[3], uv[2];
        ColorRGBA32 color;
        memcpy(position, vbo.GetVertexData() + record.stride * v, sizeof(position));
        memcpy(&color, vbo.GetVertexData() + record.stride * v + 12, sizeof(color));
        memcpy(uv, vbo.GetVertexData() + record.stride * v + 16, sizeof(uv));
        minX = std::min(minX, position[0]);
        maxX = std::max(maxX, position[0]);
        minU = std::min(minU, uv[0]);
        maxU = std::max(maxU, uv[0]);
        minV = std::min(minV, uv[1]);
        maxV = std::max(maxV, uv[1]);
        EXPECT_EQ(color, ColorRGBA32(255, 255, 255, 255));
    }
    // Exact comparison is fine here: 0.5, 0 and 1 are represented exactly as floats.
    EXPECT_EQ(minX, -0.5f);
    EXPECT_EQ(maxX, 0.5f);
    EXPECT_EQ(minU, 0.0f);
    EXPECT_EQ(maxU, 1.0f);
    EXPECT_EQ(minV, 0.0f);
    EXPECT_EQ(maxV, 1.0f);
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

namespace
{
    GameFolderOptions DemoSceneWithQuadOptions()
    {
        GameFolderOptions options = DemoSceneOptions();
        options.demoQuad = true;
        return options;
    }
}

// The quad's mesh comes from the built-in resource file and its material from
// the shared assets; the camera draws both objects, the quad with its six indices.
TEST(DemoScene, TheQuadDrawsTheBuiltinQuadWithDemoColoredBesideTheCube)
{
    if (RanInFreshProcessOverGameFolder(DemoSceneWithQuadOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    GameObject* quad = FindLoadedObjectNamed<GameObject>(kDemoQuadName);
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->GetComponentTransform().GetPosition(), kDemoQuadPosition);
    MeshRenderer* renderer = quad->QueryComponent<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    Mesh* mesh = renderer->GetCachedMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetName(), "Quad");
    EXPECT_EQ(mesh->GetVertexCount(), uint32_t(kBuiltinQuadVertexCount));
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    Material* material = renderer->GetMaterial(0);
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), kDemoMaterialName);
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_STREQ(material->GetShader()->GetName(), "Hidden/Internal-Colored");
    EXPECT_TRUE(material->GetShader()->IsSupported());

    GfxDeviceNull* device = GetNullGfxDevice();
    ASSERT_NE(device, nullptr);
    const size_t rangesBefore = device->GetDrawRanges().size();
    GetRenderManager().RenderCameras();
    // Placed after the render because it is about the state a draw leaves behind, not that of a
    // freshly loaded mesh.
    EXPECT_NE(mesh->GetSharedMeshRenderingData().m_IndexBuffer, nullptr) << "not on the device after its draw";
    std::vector<uint32_t> drawn;
    for (size_t r = rangesBefore; r < device->GetDrawRanges().size(); r++)
        drawn.push_back(device->GetDrawRanges()[r].indexCount);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<uint32_t>{ uint32_t(kBuiltinQuadIndexCount), uint32_t(kDemoCubeIndexCount) }));
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// --- the reference frame and the comparison

TEST(DemoReference, TheCubeShowsThreeFacesInTheMiddleOnTheClearColour)
{
    // The reference is computed in memory, so these tests need neither a player nor a fresh
    // process.
    const reference::Frame frame = RenderDemoCubeReference(kDemoReferenceWidth, kDemoReferenceHeight);
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    // 0.2 x 255 and 0.4 x 255 come out as whole numbers, 51 and 102. Green is the one channel
    // where the rounding rule matters: 76.5 lies exactly between 76 and 77.
    EXPECT_EQ(clear[0], 51);
    EXPECT_EQ(clear[1], 76) << "GL takes the half of 0.3 x 255 to the even neighbour";
    EXPECT_EQ(clear[2], 102);
    for (const int corner : { 0, kDemoReferenceWidth - 1 })
        for (const int row : { 0, kDemoReferenceHeight - 1 })
            EXPECT_EQ(std::vector<uint8_t>(frame.Pixel(corner, row), frame.Pixel(corner, row) + 3), std::vector<uint8_t>(clear, clear + 3));

    // The faces' colours times the material's, each within one of what 8 bits hold.
    std::set<std::vector<int> > faceColors;
    const DemoCubeMeshData& data = GetDemoCubeMeshData();
    for (int face = 0; face < kDemoCubeFaceCount; face++)
    {
        // The mesh keeps four vertices per face, so face 2 starts at vertex 8. The first corner
        // stands for the whole face, which holds as long as a face has one colour on all its
        // corners.
        const ColorRGBA32& c = data.colors[face * 4];
        faceColors.insert({ int(std::lround(c.r * kDemoCubeMaterialColor.r)), int(std::lround(c.g * kDemoCubeMaterialColor.g)),
                            int(std::lround(c.b * kDemoCubeMaterialColor.b)) });
    }
    std::set<std::vector<int> > seen;
    long covered = 0;
    for (int y = 0; y < frame.height; y++)
        for (int x = 0; x < frame.width; x++)
        {
            const size_t p = size_t(y) * frame.width + x;
            if (!frame.covered[p])
                continue;
            covered++;
            // The colour is turned into ints so that it can be looked up in the set above. The
            // lookup is exact: a covered pixel blended with the background or with another face
            // would not be found.
            const std::vector<int> color = { frame.Pixel(x, y)[0], frame.Pixel(x, y)[1], frame.Pixel(x, y)[2] };
            EXPECT_EQ(faceColors.count(color), 1u) << x << "," << y;
            seen.insert(color);
        }
    EXPECT_EQ(seen.size(), 3u) << "a cube turned on two axes shows three faces";
    // A unit cube at distance 5 under a 60 degree view: about a fifth of the height.
    EXPECT_GT(covered, 600);
    // A 60 degree view shows 2 x 5 x tan 30, about 5.8 units, at distance 5. The bounds are wide
    // on purpose: they catch a wrong distance, angle or scale, not single pixels along the
    // outline.
    EXPECT_LT(covered, 2500);
    const size_t centre = size_t(kDemoReferenceHeight / 2) * kDemoReferenceWidth + kDemoReferenceWidth / 2;
    EXPECT_TRUE(frame.covered[centre]);
}

// The quad adds only pixels of its own colour (white times DemoColored's,
// not the error shader's magenta), left of the cube, though the camera sees
// its back: its shader does not cull.
TEST(DemoReference, TheQuadAddsItsBackInDemoColoredsColourLeftOfTheCube)
{
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    // The two frames differ only in the last argument, so each pixel that differs between them
    // comes from the quad.
    const reference::Frame cube = RenderDemoSceneReference(kDemoReferenceWidth, kDemoReferenceHeight, clear, false);
    const reference::Frame scene = RenderDemoSceneReference(kDemoReferenceWidth, kDemoReferenceHeight, clear, true);
    uint8_t quad[3];
    DemoReferenceQuadColor(quad);
    EXPECT_EQ(std::vector<uint8_t>(quad, quad + 3), (std::vector<uint8_t>{ 0, 255, 255 }));
    // Both start outside the frame, one past the right edge and one before the left. With no quad
    // at all quadRight would stay at -1 and the gap check at the end would pass, so the lower
    // bound on the added pixels is what notices a missing quad.
    int cubeLeft = kDemoReferenceWidth, quadRight = -1;
    long added = 0;
    for (int y = 0; y < kDemoReferenceHeight; y++)
        for (int x = 0; x < kDemoReferenceWidth; x++)
        {
            const size_t p = size_t(y) * kDemoReferenceWidth + x;
            if (cube.covered[p])
                cubeLeft = std::min(cubeLeft, x);
            if (std::equal(cube.Pixel(x, y), cube.Pixel(x, y) + 4, scene.Pixel(x, y)))
                continue;
            added++;
            quadRight = std::max(quadRight, x);
            // A changed pixel must not belong to the cube, so the quad neither hides the cube nor
            // alters its colours.
            EXPECT_FALSE(cube.covered[p]) << x << "," << y;
            EXPECT_EQ(std::vector<uint8_t>(scene.Pixel(x, y), scene.Pixel(x, y) + 3), std::vector<uint8_t>(quad, quad + 3)) << x << "," << y;
        }
    // A unit square at distance 5, turned 20 degrees from facing the camera: about 25 x 24 pixels.
    EXPECT_GT(added, 450);
    EXPECT_LT(added, 700);
    // Demands at least five untouched columns between the two: if the quad ended at column 40, the
    // cube could start at 46 at the earliest.
    EXPECT_LT(quadRight + 5, cubeLeft);
}

namespace
{
    // One row of the table below: a change to a correct frame and the verdict the comparison must
    // give on it. The change is a plain function pointer, so the lambdas in the table cannot
    // capture anything and get all they need as arguments.
    struct ComparisonCase
    {
        const char* name;
        // Changes the actual frame (a copy of the reference).
        void (*change)(std::vector<uint8_t>& rgba, const reference::Frame& reference);
        // The verdict and the count are stated separately, so a case cannot pass by failing for
        // the wrong number of pixels.
        bool passes;
        long beyond;   // -1: any positive count
    };

    // Gives a pixel index in row order; callers multiply it by 4 for the byte and add the channel.
    // With no match it returns 0, which looks the same as a match on the first pixel, so the cases
    // count on the reference having pixels of the kinds they ask for.
    size_t FirstPixel(const reference::Frame& f, bool covered, bool nearEdge)
    {
        for (size_t p = 0; p < f.covered.size(); p++)
            if (bool(f.covered[p]) == covered && bool(f.nearEdge[p]) == nearEdge)
                return p;
        return 0;
    }

    // The same step of one passes inside a face and fails on the background, where the clear
    // colour must be exact. The channels are bytes: raising one that is already 255 would wrap to
    // 0 and become a difference of 255, so new face colours need room for the change.
    const ComparisonCase kComparisonCases[] = {
        { "identical", [](std::vector<uint8_t>&, const reference::Frame&) {}, true, 0 },
        { "interior pixel off by one", [](std::vector<uint8_t>& a, const reference::Frame& f) { a[FirstPixel(f, true, false) * 4 + 1] += 1; },
          true, 0 },
        { "interior pixel off by two", [](std::vector<uint8_t>& a, const reference::Frame& f) { a[FirstPixel(f, true, false) * 4 + 2] -= 2; },
          false, 1 },
        { "background pixel off by one", [](std::vector<uint8_t>& a, const reference::Frame& f) { a[FirstPixel(f, false, false) * 4] += 1; },
          false, 1 },
        { "edge pixel with its neighbour's colour",
          [](std::vector<uint8_t>& a, const reference::Frame& f)
          {
              // The first edge pixel on the silhouette's left: it takes the colour of the covered pixel to its right.
              for (size_t p = 0; p + 1 < f.covered.size(); p++)
                  if (f.nearEdge[p] && !f.covered[p] && f.covered[p + 1])
                  {
                      // Copies the four bytes of pixel p + 1 over pixel p and stops after this
                      // one. The loop condition keeps p + 1 inside the frame.
                      std::copy(&f.rgba[(p + 1) * 4], &f.rgba[(p + 1) * 4 + 4], &a[p * 4]);
                      return;
                  }
          },
          true, 0 },
        { "cube two pixels to the right",
          [](std::vector<uint8_t>& a, const reference::Frame& f)
          {
              // Column x takes what the reference has at x - 2, and columns 0 and 1 both take
              // column 0. The source is the untouched reference, not the array being written, so
              // the direction of the loop does not affect the result.
              for (int y = 0; y < f.height; y++)
                  for (int x = f.width - 1; x >= 0; x--)
                      std::copy(f.Pixel(std::max(0, x - 2), y), f.Pixel(std::max(0, x - 2), y) + 4, &a[(size_t(y) * f.width + x) * 4]);
          },
          false, -1 },
        { "cube missing",
          [](std::vector<uint8_t>& a, const reference::Frame& f)
          {
              // The corner pixel (0, 0) shows the clear colour, so this leaves an empty frame. How
              // many pixels then differ depends on the cube's outline, hence the -1 as with the
              // shifted cube.
              for (size_t p = 0; p < f.covered.size(); p++)
                  std::copy(f.Pixel(0, 0), f.Pixel(0, 0) + 4, &a[p * 4]);
          },
          false, -1 },
    };
}

TEST(DemoReference, TheComparisonAllowsOnlyTheStatedTolerances)
{
    const reference::Frame frame = RenderDemoCubeReference(kDemoReferenceWidth, kDemoReferenceHeight);
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    for (const ComparisonCase& c : kComparisonCases)
    {
        // A fresh copy for each case, so that one change does not carry over into the next.
        std::vector<uint8_t> actual = frame.rgba;
        c.change(actual, frame);
        const ImageCheckResult result = CheckFrameAgainstReference(actual, frame.width, frame.height, frame, clear);
        EXPECT_EQ(result.Passed(), c.passes) << c.name << ": " << result.Describe();
        if (c.beyond >= 0)
            EXPECT_EQ(result.beyondTolerance, c.beyond) << c.name << ": " << result.Describe();
        else
            EXPECT_GT(result.beyondTolerance, 0) << c.name << ": " << result.Describe();
    }
}

TEST(DemoReference, AFailedComparisonWritesTheThreeImagesAndNamesTheBox)
{
    const reference::Frame frame = RenderDemoCubeReference(kDemoReferenceWidth, kDemoReferenceHeight);
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    std::vector<uint8_t> actual = frame.rgba;
    // Three rows of four pixels, 12 in all, are altered. Flipping the top bit of red moves it by
    // exactly 128 up or down without wrapping, whatever it was: 51 becomes 179. That fixes the
    // count, the largest difference and the box, whose ends are inclusive.
    for (int y = 10; y < 13; y++)
        for (int x = 20; x < 24; x++)
            actual[(size_t(y) * frame.width + x) * 4] ^= 0x80;
    const ImageCheckResult result = CheckFrameAgainstReference(actual, frame.width, frame.height, frame, clear);
    EXPECT_FALSE(result.Passed());
    EXPECT_EQ(result.beyondTolerance, 12);
    EXPECT_EQ(result.largestDifference, 128);
    EXPECT_NE(result.Describe().find("in [20, 23] x [10, 12]"), std::string::npos) << result.Describe();

    ScopedTemporaryFolder made("korvi-player");  // goes with the test, also when it fails
    const std::string folder = made.Path();
    // An empty folder name would turn the prefix into "/frame" and aim the images at the root of
    // the file system.
    ASSERT_FALSE(folder.empty());
    const std::string written = WriteImageCheckFailureImages(actual, frame, result, folder + "/frame");
    for (const char* suffix : { "-actual.png", "-expected.png", "-diff.png" })
    {
        const std::string path = folder + "/frame" + suffix;
        EXPECT_NE(written.find(path), std::string::npos) << written;
        std::vector<uint8_t> decoded;
        int width = 0, height = 0;
        const std::string bytes = ReadWholeFileForTest(path);
        // A missing image arrives here as an empty string and must fail to decode. Stopping at
        // once matters because the pixel lookup below indexes the decoded data.
        ASSERT_TRUE(DecodePNGToRGBA32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), decoded, width, height)) << path;
        EXPECT_EQ(width, frame.width);
        EXPECT_EQ(height, frame.height);
        if (std::string(suffix) == "-diff.png")
        {
            // Top row first in the file: row y from the bottom is row height - 1 - y.
            const uint8_t* marked = &decoded[(size_t(height - 1 - 11) * width + 21) * 4];
            // Pixel (21, 11) lies inside the altered block and on its middle row. If the images
            // were written bottom row first, this lookup would land on a row that was not altered
            // and the red mark would be missing.
            EXPECT_EQ(std::vector<uint8_t>(marked, marked + 3), (std::vector<uint8_t>{ 255, 0, 0 }));
        }
    }
}
