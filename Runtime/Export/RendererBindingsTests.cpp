// Renderer and MaterialPropertyBlock from C#, over the real runtime and the
// recording null device: the renderer's packed fields, material slots and
// instances, subsets and the static-batch warning, typed references,
// property blocks handed to and read from a renderer, and the block's
// sheet (reads of other types, refused arrays and textures, and its release).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Export/RendererBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Testing/LogCapture.h"
#include "Testing/TestRuntime.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const char* kTintedShaderText = "Shader \"Test/Tinted\" { Properties { _Color (\"C\", Color) = (1,1,1,1) _MainTex (\"T\", 2D) = \"white\" {} } SubShader { Pass {"
                              " Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";

    class RendererBindingsTest : public ScriptObjectsTest
    {
    protected:
        RendererBindingsTest() : ScriptObjectsTest("RendererScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
            ShaderPassContextInitialize();
            m_Shader = MakeShaderObject<Shader>();
            m_Shader->SetScript(core::string(kTintedShaderText));
        }
        void TearDown() override
        {
            ScriptObjectsTest::TearDown();
            for (Object* object : m_Assets)
                if (Object* live = Object::IDToPointer(object->GetInstanceID()))
                    DestroySingleObject(live);
            DestroySingleObject(m_Shader);
            Shader::HandleShadersWithErrors();
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            SetGpuProgramFactory(nullptr);
            SetGfxDevice(m_PreviousDevice);
        }

        Renderer& MakeRenderer(const char* name)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "MeshFilter", "MeshRenderer", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            return *gameObject.QueryComponent<Renderer>();
        }
        Material& MakeMaterial(const char* name)
        {
            Material* material = Material::CreateMaterial(*m_Shader, 0);
            material->SetName(name);
            m_Assets.push_back(material);
            return *material;
        }
        std::string SetAndGet(Renderer& renderer, const char* property, int value)
        {
            return CallString("SetAndGet", {Wrap(&renderer), String(property), &value});
        }

        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        Shader* m_Shader = nullptr;
        std::vector<Object*> m_Assets;
    };
}

TEST_F(RendererBindingsTest, PackedFieldsKeepTheirWidthAndTheSortingOrderItsSixteenBits)
{
    struct Case
    {
        const char* property;
        int before; // a shadow-casting mode set natively first, or -1
        int value;
        const char* read;
    };
    const Case cases[] = {
        {"shadowCastingMode", -1, 5, "1 True"}, // two bits: 5 mod 4
        {"shadowCastingMode", -1, 2, "2 True"},
        {"shadowCastingMode", -1, 0, "0 False"},
        {"castShadows", 2, 1, "1 True"},
        {"castShadows", 1, 0, "0 False"},
        {"lightProbeUsage", -1, 6, "2 True"},
        {"useLightProbes", -1, 0, "0 False"},
        {"useLightProbes", -1, 1, "1 True"},
        {"reflectionProbeUsage", -1, 7, "3"},
        {"sortingOrder", -1, 40000, "-25536"},
        {"sortingOrder", -1, -5, "-5"},
        {"lightmapIndex", -1, 5, "5 -1"},
        {"realtimeLightmapIndex", -1, 3, "-1 3"},
        {"receiveShadows", -1, 0, "False"},
        {"motionVectors", -1, 1, "True"},
        {"enabled", -1, 0, "False"},
        {"lightmapScaleOffset", -1, 2, "2"},
        {"realtimeLightmapScaleOffset", -1, 3, "3"},
        {"isPartOfStaticBatch", -1, 0, "False"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        Renderer& renderer = MakeRenderer("Box");
        if (c.before >= 0)
            renderer.SetCastShadows(c.before);
        EXPECT_EQ(c.read, SetAndGet(renderer, c.property, c.value));
    }
}

TEST_F(RendererBindingsTest, MaterialSlotsSubsetsAndTheStaticBatchWarning)
{
    Renderer& renderer = MakeRenderer("Box");
    Material& a = MakeMaterial("A");
    Material& b = MakeMaterial("B");
    renderer.SetMaterialCount(0);
    EXPECT_EQ("null", CallString("SharedMaterial", {Wrap(&renderer)}));
    EXPECT_EQ("1: null", CallString("SetSharedMaterial", {Wrap(&renderer), nullptr}));
    int two = 2, minusOne = -1;
    EXPECT_EQ("2: A B", CallString("SetMaterials", {Wrap(&renderer), Wrap(&a), Wrap(&b), &two}));
    EXPECT_EQ("NullReferenceException: material array is null", CallString("SetMaterials", {Wrap(&renderer), Wrap(&a), Wrap(&b), &minusOne}));
    EXPECT_EQ(2, renderer.GetMaterialCount());

    // One material, subset index 7 at slot 3: four slots, subsets 0, 1, 2, 7.
    Renderer& batched = MakeRenderer("Batched");
    batched.SetMaterialCount(1);
    batched.SetMaterial(PPtr<Material>(&a), 0);
    int index = 3, subset = 7;
    Call("SetSubsetIndex", {Wrap(&batched), &index, &subset});
    EXPECT_EQ(4, batched.GetMaterialCount());
    const Renderer::IndexArray& subsets = batched.GetSubsetIndices();
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 7}), std::vector<uint32_t>(subsets.begin(), subsets.end()));

    const struct
    {
        Renderer* renderer;
        bool warns;
    } warnings[] = {{&renderer, false}, {&batched, true}};
    for (const auto& w : warnings)
    {
        LogCapture capture;
        EXPECT_EQ("2", SetAndGet(*w.renderer, "lightmapScaleOffset", 2));
        const std::string text = std::string("The renderer ") + w.renderer->GetName() +
                                 " is a part of a static batch. Setting the lightmap scale and offset will not affect the rendering. The scale and offset "
                                 "is already burnt into the lightmapping UVs in the static batch.";
        EXPECT_EQ(w.warns, capture.Text().find(text) != std::string::npos) << capture.Text();
        EXPECT_EQ(2.0f, w.renderer->GetLightmapST(kStaticLightmap).x);
    }
}

TEST_F(RendererBindingsTest, TheMaterialIsTheRenderersOwnInstance)
{
    Renderer& renderer = MakeRenderer("Box");
    Material& shared = MakeMaterial("Shared");
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(&shared), 0);
    EXPECT_EQ("Shared (Instance) True Shared (Instance) 1: Shared (Instance)", CallString("InstanceMaterial", {Wrap(&renderer)}));
    Material* instance = renderer.GetMaterial(0);
    ASSERT_NE(&shared, instance);
    m_Assets.push_back(instance);
    float red = 0.25f;
    EXPECT_EQ("0.25", CallString("TintMaterial", {Wrap(&renderer), &red}));
    EXPECT_EQ(1.0f, shared.GetColor(Prismel::FastPropertyName("_Color")).r);
    EXPECT_EQ(instance, renderer.GetMaterial(0));
}

namespace
{
    // A renderer whose material is still in its file, as a scene's
    // materials are until something first uses them.
    class RendererMaterialOnDiskTest : public RendererBindingsTest
    {
    protected:
        void SetUp() override
        {
            RendererBindingsTest::SetUp();
            char pattern[] = "/tmp/korvi-test-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Folder = pattern;
            InitializeAsyncReadManager();
            InitializeStdConverters();
            m_PreviousManager = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);
            m_Before = Materials();
        }
        void TearDown() override
        {
            m_Manager->IntegrateAllThreadedObjects();
            // What the files gave, and the instances made of it.
            for (int id : Materials())
                if (std::find(m_Before.begin(), m_Before.end(), id) == m_Before.end())
                    if (Object* object = Object::IDToPointer(id))
                        DestroySingleObject(object);
            SetPersistentManager(m_PreviousManager);
            delete m_Manager;
            CleanupAsyncReadManager();
            FileSystemEntry(m_Folder).Delete(true);
            RendererBindingsTest::TearDown();
        }
        static std::vector<int> Materials()
        {
            dynamic_array<int> found(kMemTempAlloc);
            Object::FindInstanceIDsOfType(Material::GetClassIDStatic(), found);
            return std::vector<int>(found.begin(), found.end());
        }
        // The instance ID of a material named name written alone into a new
        // file; the material is not loaded.
        int MaterialInFile(const char* name)
        {
            Material* material = Material::CreateMaterial(*m_Shader, 0);
            material->SetName(name);
            SerializedFileWriter writer;
            writer.AddObject(*material, 1);
            const core::string path = AppendPathName(m_Folder, ("materials" + std::to_string(m_Files++)).c_str());
            EXPECT_TRUE(writer.Build().WriteToFile(path.c_str()));
            DestroySingleObject(material);
            return m_Manager->GetInstanceIDFromPathAndFileID(path, 1);
        }

        core::string m_Folder;
        int m_Files = 0;
        PathNamePersistentManager* m_Manager = nullptr;
        PersistentManager* m_PreviousManager = nullptr;
        std::vector<int> m_Before;
    };
}

TEST_F(RendererMaterialOnDiskTest, TheSharedAndTheInstantiatedMaterialAreLoadedFromTheFile)
{
    struct Case { const char* call; const char* result; };
    const Case cases[] = {
        {"SharedMaterial", "OnDisk"},
        {"InstanceMaterial", "OnDisk (Instance) True OnDisk (Instance) 1: OnDisk (Instance)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        Renderer& renderer = MakeRenderer("Box");
        const int id = MaterialInFile("OnDisk");
        ASSERT_EQ(nullptr, Object::IDToPointer(id)) << "the material is not loaded yet";
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(id), 0);
        EXPECT_EQ(c.result, CallString(c.call, {Wrap(&renderer)}));
        EXPECT_NE(nullptr, Object::IDToPointer(id)) << "the script's call loaded it";
    }
}

TEST_F(RendererBindingsTest, TypedReferencesReadBackOnlyAsTheirClass)
{
    Renderer& renderer = MakeRenderer("Box");
    GameObject& anchor = Make("Anchor");
    GameObject& volume = Make("Volume");
    EXPECT_EQ("Anchor Volume", CallString("References", {Wrap(&renderer), Wrap(&anchor.GetComponentTransform()), Wrap(&volume)}));
    EXPECT_EQ("null null", CallString("References", {Wrap(&renderer), nullptr, nullptr}));
    // References stored by ID from elsewhere are checked when read.
    renderer.SetProbeAnchor(PPtr<Transform>(volume.GetInstanceID()));
    renderer.SetStaticBatchRoot(PPtr<Transform>(volume.GetInstanceID()));
    renderer.SetLightProbeVolumeOverride(PPtr<GameObject>(anchor.GetComponentTransform().GetInstanceID()));
    EXPECT_EQ(nullptr, RendererBindings::ResolveTransform(renderer.GetProbeAnchor()));
    EXPECT_EQ(nullptr, RendererBindings::ResolveTransform(renderer.GetStaticBatchRoot()));
    EXPECT_EQ(nullptr, RendererBindings::ResolveGameObject(renderer.GetLightProbeVolumeOverride()));
    EXPECT_EQ(&anchor.GetComponentTransform(), RendererBindings::ResolveTransform(PPtr<Transform>(&anchor.GetComponentTransform())));
}

TEST_F(RendererBindingsTest, PropertyBlocksAreCopiedIntoTheRendererAndBack)
{
    Renderer& renderer = MakeRenderer("Box");
    struct Case
    {
        int how;
        float value;
        const char* read;
    };
    const Case cases[] = {
        {0, 1.5f, "1.5 False"}, // the later change to the block is not seen
        {2, 1.5f, "0 True"},    // a null block clears the renderer's
        {1, 0, "NullReferenceException: dest property block is null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        float value = c.value;
        int how = c.how;
        EXPECT_EQ(c.read, CallString("PropertyBlockRoundTrip", {Wrap(&renderer), &value, &how}));
    }
    EXPECT_EQ(nullptr, renderer.GetCustomProperties());
}

TEST_F(RendererBindingsTest, PropertyBlockReadsAndRefusals)
{
    MonoObject* block = Call("NewBlock", {});
    ASSERT_NE(nullptr, Scripting::GetCachedPtrFromScriptingWrapper(block));
    struct Case
    {
        const char* call;
        int n;
        const char* read;
    };
    const Case cases[] = {
        {"FloatOfVector", 0, "0 3"},
        {"MissingMatrix", 0, "1 1 0 1"},
        {"MissingVector", 0, "0 0"},
        {"Float", 4, "4"},
        {"FloatArray", 0, "ArgumentException: Zero-sized array is not allowed."},
        {"FloatArray", -1, "ArgumentNullException: Value cannot be null.\nParameter name: values"},
        {"Texture", 0, "ArgumentException: texture is null"},
        {"Clear", 0, "True"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        int n = c.n;
        EXPECT_EQ(c.read, CallString("Block", {block, String(c.call), &n, nullptr}));
    }
    int zero = 0;
    EXPECT_EQ("ok", CallString("Block", {block, String("Dispose"), &zero, nullptr}));
    EXPECT_EQ(nullptr, Scripting::GetCachedPtrFromScriptingWrapper(block));
    EXPECT_EQ("NullReferenceException: GetRef", CallString("Block", {block, String("AfterDispose"), &zero, nullptr}));
}

TEST_F(RendererBindingsTest, ABlocksSheetIsReleasedOnceAndNeverLostToASecondInit)
{
    MonoObject* block = Call("NewBlock", {});
    ScriptingExceptionRecord exception;
    ShaderPropertySheet* first = static_cast<ShaderPropertySheet*>(Scripting::GetCachedPtrFromScriptingWrapper(block));
    ASSERT_NE(nullptr, first);
    first->AddRef();
    // A second initialisation gives the old sheet back.
    PropertyBlockBindings::InitBlock(block, exception);
    ShaderPropertySheet* second = static_cast<ShaderPropertySheet*>(Scripting::GetCachedPtrFromScriptingWrapper(block));
    EXPECT_NE(first, second);
    EXPECT_EQ(1, first->GetRefCount());
    second->AddRef();
    // The first release empties the field; a second (a finalizer after Dispose) finds nothing.
    PropertyBlockBindings::DestroyBlock(block, exception);
    EXPECT_EQ(nullptr, Scripting::GetCachedPtrFromScriptingWrapper(block));
    EXPECT_EQ(1, second->GetRefCount());
    PropertyBlockBindings::DestroyBlock(block, exception);
    EXPECT_EQ(1, second->GetRefCount());
    EXPECT_FALSE(exception.IsSet());
    first->Release();
    second->Release();
}

// A list a script keeps across frames lives in the old generation; the
// probes' wrappers are made while it is filled (probes no script has seen
// get theirs then), and a nursery collection right after leaves the list
// reading them. The list's storage is reused while long enough and replaced
// by one of exactly the results' length otherwise; usage off empties it.
// This does not show a missing barrier: wrappers are pinned by their strong
// handles, and the new storage is still referenced from the stack.
TEST_F(RendererBindingsTest, ABlocksSheetIsCountedUnderTheShaderLabelAndItsArraysUnderTheRenderers)
{
    // No finalizer of an earlier block runs while the counts are read, and
    // the property's name is in the shader label's name table already.
    Call("CollectGarbage", {});
    const Prismel::FastPropertyName registered("_F");
    MemoryManager& memory = GetMemoryManager();
    const int shaderBefore = memory.GetAllocCount(kMemShader);
    MonoObject* block = Call("NewBlock", {});
    EXPECT_EQ(shaderBefore + 1, memory.GetAllocCount(kMemShader));
    const int rendererBefore = memory.GetAllocCount(kMemRenderer);
    int four = 4;
    EXPECT_EQ("4", CallString("Block", {block, String("Float"), &four, nullptr}));
    EXPECT_LT(rendererBefore, memory.GetAllocCount(kMemRenderer));
    EXPECT_EQ(shaderBefore + 1, memory.GetAllocCount(kMemShader));
    int zero = 0;
    EXPECT_EQ("ok", CallString("Block", {block, String("Dispose"), &zero, nullptr}));
    EXPECT_EQ(shaderBefore, memory.GetAllocCount(kMemShader));
    EXPECT_EQ(rendererBefore, memory.GetAllocCount(kMemRenderer));
}

TEST_F(RendererBindingsTest, ClosestProbesFillAnOldListThatANurseryCollectionKeepsIntact)
{
    ASSERT_NE(nullptr, GetReflectionProbesPtr());
    Renderer& renderer = MakeRenderer("Box");
    int placeholders = 2;
    const uint32_t list = mono_gchandle_new(Call("OldProbeList", {&placeholders}), false);
    const char* const expected[] = {
        "P0 1 | 1 of 2",
        "P1 1, P0 0 | 2 of 2",
        "P2 1, P1 0, P0 0 | 3 of 3",
    };
    for (int round = 0; round < 3; ++round)
    {
        // Higher importance ranks first: the newest probe leads.
        GameObject& probeObject = CreateGameObject(("P" + std::to_string(round)).c_str(), "Transform", "ReflectionProbe", nullptr);
        m_Objects.push_back(probeObject.GetInstanceID());
        probeObject.QueryComponent<ReflectionProbe>()->SetImportance(int16_t(round + 1));
        ASSERT_EQ("filled", CallString("FillClosestProbes", {Wrap(&renderer), mono_gchandle_get_target(list)}));
        mono_gc_collect(0);
        EXPECT_EQ(expected[round], CallString("ReadClosestProbes", {mono_gchandle_get_target(list)})) << "round " << round;
    }
    renderer.GetFlags().SetReflectionProbeUsage(0);
    ASSERT_EQ("filled", CallString("FillClosestProbes", {Wrap(&renderer), mono_gchandle_get_target(list)}));
    EXPECT_EQ(" | 0 of 3", CallString("ReadClosestProbes", {mono_gchandle_get_target(list)}));
    mono_gchandle_free(list);
}

// Every allocation of the process is preceded by a nursery collection (the
// collector's debug setting, read when the runtime starts: so the test runs
// again in a process of its own with it). Each list is old when the fill
// hands it a young item array, and the first fills also make the wrappers of
// the probes just added, so collections land between each allocation of a
// fill and the stores that follow it, and between a fill and its reading:
// arrays and entries must come through intact.
TEST_F(RendererBindingsTest, ClosestProbesFillIntactListsWhenANurseryCollectionPrecedesEveryAllocation)
{
#if KORVI_THREAD_SANITIZER
    // Each collection stops the runtime's own threads with a signal, which
    // the thread sanitizer can hold back from a thread until it next passes
    // one of its interceptors: among the thousands of collections of this
    // process one then waits for ever (seen).
    GTEST_SKIP() << "a collection before every allocation can wait for ever for a held-back signal under the thread sanitizer";
#endif
    static const char* const kCollectBeforeEveryAllocation = "collect-before-allocs=1";
    const char* setting = getenv("MONO_GC_DEBUG");
    if (setting == nullptr || strcmp(setting, kCollectBeforeEveryAllocation) != 0)
    {
        ASSERT_EQ(0, RunCurrentTestInFreshProcess("MONO_GC_DEBUG", kCollectBeforeEveryAllocation));
        return;
    }
    ASSERT_NE(nullptr, GetReflectionProbesPtr());
    Renderer& renderer = MakeRenderer("Box");
    const int kProbes = 16;
    // Higher importance ranks first: the newest probe leads.
    auto expected = [](int probes) {
        std::string text;
        for (int i = probes - 1; i >= 0; --i)
            text += "P" + std::to_string(i) + (i == probes - 1 ? " 1" : " 0") + (i > 0 ? ", " : "");
        return text + " | " + std::to_string(probes) + " of " + std::to_string(probes);
    };
    for (int created = 1; created <= kProbes; ++created)
    {
        GameObject& probeObject = CreateGameObject(("P" + std::to_string(created - 1)).c_str(), "Transform", "ReflectionProbe", nullptr);
        m_Objects.push_back(probeObject.GetInstanceID());
        probeObject.QueryComponent<ReflectionProbe>()->SetImportance(int16_t(created));
        // Made twice: once with the probe's new wrapper, once with it kept.
        for (int again = 0; again < 2; ++again)
        {
            const uint32_t list = mono_gchandle_new(Call("YoungProbeList", {}), false);
            mono_gc_collect(0);
            const int before = mono_gc_collection_count(0);
            const std::string filled = CallString("FillClosestProbes", {Wrap(&renderer), mono_gchandle_get_target(list)});
            EXPECT_LT(before, mono_gc_collection_count(0)) << "collections land in the fill, probe " << created;
            const std::string read = CallString("ReadClosestProbes", {mono_gchandle_get_target(list)});
            mono_gchandle_free(list);
            ASSERT_EQ("filled", filled) << "probe " << created;
            ASSERT_EQ(expected(created), read) << "probe " << created;
        }
    }
}

// A script can copy one wrapper's native pointer into a wrapper of another
// class through reflection; every typed reference the engine is handed (a
// property's value, a method's argument, the receiver) must then be refused
// before anything changes, not used as the class it is not.
TEST_F(RendererBindingsTest, AWrapperHoldingAnObjectOfAnotherClassIsRefusedAndChangesNothing)
{
    Renderer& renderer = MakeRenderer("Box");
    MeshFilter* filter = renderer.GetGameObject().QueryComponent<MeshFilter>();
    ASSERT_NE(nullptr, filter);
    Material& material = MakeMaterial("Mat");
    Material& other = MakeMaterial("Other");
    // Destroyed here, so not among the fixture's assets.
    Material* gone = Material::CreateMaterial(*m_Shader, 0);
    auto makeMesh = [this](const char* name) {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->SetName(name);
        m_Assets.push_back(mesh);
        return mesh;
    };
    // Made as scripts make them, so that a material finds them by their texture ID.
    auto makeTexture = [this](const char* name) {
        Object* made = static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(Call("NewTexture", {String(name)})));
        m_Assets.push_back(made);
        return made;
    };
    Object* texture = makeTexture("Tex");
    Object* texture2 = makeTexture("Tex2");
    Mesh* mesh = makeMesh("Cube");
    Mesh* mesh2 = makeMesh("Quad");
    GameObject& anchor = Make("Anchor");
    GameObject& anchor2 = Make("Anchor2");
    void* goneWrapper = Wrap(gone);
    DestroySingleObject(gone);

    struct Case
    {
        const char* call;
        void* subject; // a wrapper of the class the call takes
        void* inside;  // whose object the subject's wrapper holds for the call, or null
        std::string result;
    };
    const std::string unchanged = " | Mat Cube Anchor Tex null";
    const std::string asTexture = "InvalidCastException: The object is a Texture2D, not a Material." + unchanged;
    const std::string asMaterial = "InvalidCastException: The object is a Material, not a Mesh." + unchanged;
    const std::string asGameObject = "InvalidCastException: The object is a GameObject, not a Transform." + unchanged;
    const std::string asMesh = "InvalidCastException: The object is a Mesh, not a Texture." + unchanged;
    const Case cases[] = {
        {"Renderer.sharedMaterial", Wrap(&other), nullptr, "ok | Other Cube Anchor Tex null"},
        {"Renderer.sharedMaterial", Wrap(&other), Wrap(texture), asTexture},
        {"Renderer.sharedMaterial", nullptr, nullptr, "ok | null Cube Anchor Tex null"},
        {"Renderer.sharedMaterial", goneWrapper, nullptr, "ok | null Cube Anchor Tex null"},
        // An array element of another class is no material.
        {"Renderer.sharedMaterials", Wrap(&other), nullptr, "slots Mat Other | Mat Cube Anchor Tex null"},
        {"Renderer.sharedMaterials", Wrap(&other), Wrap(texture), "slots Mat null | Mat Cube Anchor Tex null"},
        {"MeshFilter.sharedMesh", Wrap(mesh2), nullptr, "ok | Mat Quad Anchor Tex null"},
        {"MeshFilter.sharedMesh", Wrap(mesh2), Wrap(&material), asMaterial},
        {"Renderer.probeAnchor", Wrap(&anchor2.GetComponentTransform()), nullptr, "ok | Mat Cube Anchor2 Tex null"},
        {"Renderer.probeAnchor", Wrap(&anchor2.GetComponentTransform()), Wrap(&anchor2), asGameObject},
        // A subclass (a 2D texture for a texture) is taken.
        {"Material.SetTexture", Wrap(texture2), nullptr, "ok | Mat Cube Anchor Tex2 null"},
        {"Material.SetTexture", Wrap(texture2), Wrap(mesh), asMesh},
        {"MaterialPropertyBlock.SetTexture", Wrap(texture2), nullptr, "ok | Mat Cube Anchor Tex Tex2"},
        {"MaterialPropertyBlock.SetTexture", Wrap(texture2), Wrap(mesh), asMesh},
        {"Material.SetFloat", Wrap(&other), Wrap(texture), asTexture},
        {"Material.SetFloat", goneWrapper, nullptr, "NullReferenceException: " + unchanged},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.call) + (c.inside != nullptr ? " holding another class" : ""));
        Call("SetReferences", {Wrap(&renderer), Wrap(filter), Wrap(&material), Wrap(mesh), Wrap(&anchor.GetComponentTransform()), Wrap(texture)});
        EXPECT_EQ(c.result, CallString("TypedReference", {String(c.call), Wrap(&renderer), Wrap(filter), Wrap(&material), c.subject, c.inside}));
    }
}
