// The generated script API against the real managed runtime: the manifest
// the binding generator wrote (one line per table row) against the number
// of calls each export function must register in the end, what the export
// functions really register, the start-up cross-check of the engine
// assembly's externs against the registered names (and a fixture that shows
// it reporting both kinds of difference), and every checked row called from
// a thread the runtime made, which must refuse with the main-thread text.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Modules/ModuleBindingExports.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Testing/LogCapture.h"
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

namespace
{
    // One line of the manifest, its fields in file order. The index counts from 0 within one
    // export function, and the check is strict, lenient or none.
    struct ManifestRow
    {
        std::string exportFunction;
        int index;
        std::string managedName;
        std::string nativeFunction;
        std::string check;
        // The module of a module table's row, empty for the core tables.
        std::string module;
        // The managed assembly of a row outside the engine's, else empty.
        std::string assembly;
    };

    // Reads the file anew on each call and keeps its row order, which the order test depends on. A
    // file that cannot be opened gives an empty vector and no error, so callers assert that they
    // really got rows.
    std::vector<ManifestRow> ReadManifest()
    {
        std::vector<ManifestRow> rows;
        std::ifstream in(KORVI_BINDING_MANIFEST_PATH);
        std::string line;
        while (std::getline(in, line))
        {
            // Emptiness is tested first, so the first character is looked at only when there is
            // one. A line starting with # is a remark.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            ManifestRow row;
            std::string index;
            // Fields are separated by single tabs and read strictly in this sequence. A line that
            // ends after the check leaves the module and the assembly empty, which is exactly how
            // a core row of the engine assembly is recognised.
            std::getline(fields, row.exportFunction, '\t');
            std::getline(fields, index, '\t');
            std::getline(fields, row.managedName, '\t');
            std::getline(fields, row.nativeFunction, '\t');
            std::getline(fields, row.check, '\t');
            std::getline(fields, row.module, '\t');
            std::getline(fields, row.assembly, '\t');
            // std::stoi throws when the text does not begin with a number, so a damaged row fails
            // the test and is not taken for index 0.
            row.index = std::stoi(index);
            rows.push_back(row);
        }
        return rows;
    }

    // The number of names each core export function registers once its
    // script areas are complete, in registration order (the crash reporter's
    // stands once: its second call registers the same three names).
    struct ExportCount
    {
        // This has to equal the first field of the manifest rows, because the tests look up an
        // export's expected names by it.
        const char* name;
        BindingExportFunction function;
        int count;
    };
// Builds the text and the pointer from one word, so that they cannot drift apart:
// KORVI_EXPORT(Mesh, 42) becomes the name ExportMeshBindings, the address of that function and 42.
#define KORVI_EXPORT(AREA, COUNT) {"Export" #AREA "Bindings", &Export##AREA##Bindings, COUNT}
    // The counts are written by hand, independently of the manifest, so a row lost by the
    // generator shows up even though manifest and registration still agree. A changed count also
    // changes the total of 1783 checked below.
    const ExportCount kExportCounts[] = {
        KORVI_EXPORT(BaseClass, 67), KORVI_EXPORT(LayerMask, 2), KORVI_EXPORT(SortingLayer, 6), KORVI_EXPORT(CrashReporter, 3),
        KORVI_EXPORT(AssetBundle, 22), KORVI_EXPORT(AssetBundleManifest, 5), KORVI_EXPORT(Caching, 20), KORVI_EXPORT(Gradient, 8),
        KORVI_EXPORT(CullingGroup, 16), KORVI_EXPORT(Graphics, 347), KORVI_EXPORT(Mesh, 42), KORVI_EXPORT(ReflectionProbe, 47),
        KORVI_EXPORT(RenderingClasses, 4), KORVI_EXPORT(Texture, 124), KORVI_EXPORT(GUIElement, 25), KORVI_EXPORT(Gizmo, 14),
        KORVI_EXPORT(FlareLayer, 0), KORVI_EXPORT(Math, 53), KORVI_EXPORT(ColorUtility, 1), KORVI_EXPORT(KorviEngineAsyncOperation, 7),
        KORVI_EXPORT(KorviEngineObject, 19), KORVI_EXPORT(KorviEngineCamera, 119), KORVI_EXPORT(KorviEngineComponent, 9),
        KORVI_EXPORT(KorviEngineComputeShader, 21), KORVI_EXPORT(KorviEngineGameObject, 32), KORVI_EXPORT(KorviEngineDozuZerorarod, 15),
        KORVI_EXPORT(KorviEngineTransform, 44), KORVI_EXPORT(LOD, 17), KORVI_EXPORT(Shader, 73), KORVI_EXPORT(KorviEngineTime, 18),
        KORVI_EXPORT(KorviEngineBehaviour, 3), KORVI_EXPORT(KorviEngineDebug, 10), KORVI_EXPORT(KorviEngineDisplay, 7),
        KORVI_EXPORT(KorviEngineLight, 54), KORVI_EXPORT(DynamicGI, 10), KORVI_EXPORT(GIDebugVisualisation, 10),
        KORVI_EXPORT(KorviEngineRandom, 13), KORVI_EXPORT(KorviEngineInput, 70), KORVI_EXPORT(KorviEngineApplication, 59),
        KORVI_EXPORT(Sprites, 30), KORVI_EXPORT(LightProbe, 2), KORVI_EXPORT(LightProbeProxyVolume, 23), KORVI_EXPORT(Cursor, 5),
        KORVI_EXPORT(PlayerPrefs, 10), KORVI_EXPORT(BillboardRenderer, 16), KORVI_EXPORT(DirectorPlayer, 6),
        KORVI_EXPORT(PlayableStructs, 27), KORVI_EXPORT(RenderingCommandBuffer, 28), KORVI_EXPORT(RectTransform, 16),
        KORVI_EXPORT(SphericalHarmonicsL2, 3), KORVI_EXPORT(RuntimeUndo, 3), KORVI_EXPORT(Resources, 7), KORVI_EXPORT(Networking, 109),
        KORVI_EXPORT(KorviEnginePing, 5), KORVI_EXPORT(TextAsset, 2), KORVI_EXPORT(Utils, 24), KORVI_EXPORT(KorviEnginePlayerConnection, 2),
        KORVI_EXPORT(SubstanceUtility, 2), KORVI_EXPORT(TelvoraTV, 13), KORVI_EXPORT(WindZone, 12), KORVI_EXPORT(Scene, 9),
        KORVI_EXPORT(SceneManager, 13),
    };
#undef KORVI_EXPORT

    // The module export functions in the order their callbacks call them,
    // with the number of names each registers once its areas are complete
    // (the physics module's 396 in two: the cloth's and the mesh collider's join
    // the graphics library),
    // then the five nothing calls (empty for good, as are the three of the
    // animation callback at 0).
#define KORVI_MODULE_EXPORT(AREA, COUNT) {"Export" #AREA "Bindings", &Export##AREA##Bindings, COUNT}
    // Has 41 rows whose counts add up to 2028. A new export function needs a row here and new
    // values for the row count and the total in the test, and for the number of empty exports if
    // it registers nothing.
    const ExportCount kModuleExportCounts[] = {
        KORVI_MODULE_EXPORT(CanvasGroup, 8), KORVI_MODULE_EXPORT(CanvasRenderer, 31), KORVI_MODULE_EXPORT(UICanvas, 34),
        KORVI_MODULE_EXPORT(RectTransformUtil, 3), KORVI_MODULE_EXPORT(RuntimeAnimatorController, 1), KORVI_MODULE_EXPORT(Animator, 134),
        KORVI_MODULE_EXPORT(AnimatorUtility, 2), KORVI_MODULE_EXPORT(AnimatorControllerParameter, 0), KORVI_MODULE_EXPORT(Animations, 79),
        KORVI_MODULE_EXPORT(AvatarBuilder, 2), KORVI_MODULE_EXPORT(Avatar, 22), KORVI_MODULE_EXPORT(AnimatorOverrideController, 10),
        KORVI_MODULE_EXPORT(AnimationPlayable, 0), KORVI_MODULE_EXPORT(AnimationMixerPlayable, 1),
        KORVI_MODULE_EXPORT(AnimationLayerMixerPlayable, 1), KORVI_MODULE_EXPORT(AnimationClipPlayable, 8),
        KORVI_MODULE_EXPORT(AnimatorControllerPlayable, 40), KORVI_MODULE_EXPORT(CustomAnimationPlayable, 0),
        KORVI_MODULE_EXPORT(HumanPoseHandler, 4), KORVI_MODULE_EXPORT(ParticleSystem, 313), KORVI_MODULE_EXPORT(Terrains, 62),
        KORVI_MODULE_EXPORT(TerrainData, 76), KORVI_MODULE_EXPORT(NavMesh, 18), KORVI_MODULE_EXPORT(NavMeshPath, 6),
        KORVI_MODULE_EXPORT(NavMeshAgent, 68), KORVI_MODULE_EXPORT(NavMeshObstacle, 21), KORVI_MODULE_EXPORT(OffMeshLink, 19),
        KORVI_MODULE_EXPORT(TerrainPhysics, 2), KORVI_MODULE_EXPORT(Dynamics, 346), KORVI_MODULE_EXPORT(Cloth, 50),
        KORVI_MODULE_EXPORT(Physics2D, 367),
        KORVI_MODULE_EXPORT(Audio, 209), KORVI_MODULE_EXPORT(AudioMixer, 10), KORVI_MODULE_EXPORT(AudioMixerSnapshot, 2),
        KORVI_MODULE_EXPORT(AudioMixerGroup, 1), KORVI_MODULE_EXPORT(TextRendering, 78),
        KORVI_MODULE_EXPORT(AudioPlayer, 0), KORVI_MODULE_EXPORT(AudioPlayable, 0), KORVI_MODULE_EXPORT(AudioClipInstance, 0),
        KORVI_MODULE_EXPORT(MovieTexture, 0), KORVI_MODULE_EXPORT(KorviEngineWebCamTexture, 0),
    };
#undef KORVI_MODULE_EXPORT

    // The module areas whose rows are not all written yet: each registers
    // at most its final count. An area leaves this list with the issue that
    // completes it (the test fails for an area that has reached its count
    // and is still listed).
    // (Empty while every area is complete.)
    const std::vector<std::string> kIncompleteModuleAreas = {
    };

    // Compares whole export names, so an entry of the list must read like ExportClothBindings and
    // not just Cloth. With an empty list the answer is false for every name.
    bool IsIncompleteModuleArea(const std::string& name)
    {
        for (const std::string& area : kIncompleteModuleAreas)
            if (name == area)
                return true;
        return false;
    }

    // What one export function registers, the record put back afterwards.
    std::vector<std::string> RegisteredBy(BindingExportFunction function)
    {
        // The record grows at its end, so its old size marks where the new names start: with 100
        // names recorded before the call, those from position 100 onwards belong to this function.
        const size_t before = GetRegisteredInternalCalls().size();
        function();
        const std::vector<std::string>& all = GetRegisteredInternalCalls();
        // The names are copied out before the record is cut back. The reference above points at
        // the live record, which no longer holds them after the next line.
        std::vector<std::string> added(all.begin() + static_cast<long>(before), all.end());
        ForgetRegisteredInternalCallsAfter(before);
        return added;
    }

    // The assembly that holds the test scripts, reached through one class known to live in it. It
    // lets the cross-check run on an image other than the engine's.
    MonoImage* TestScriptsImage() { return mono_class_get_image(MonoTest::TestClass("NativeCalls")); }
}

// Compares three sources for each core export: the manifest rows, the names really registered when
// it is called, and the hand-written count. Agreement of only two of them is not enough.
TEST(ScriptBindingTables, EveryExportRegistersItsManifestRowsInOrderWithinItsFinalCount)
{
    if (!kInternalCallCrossCheck)
        GTEST_SKIP() << "this build records no registrations";
    // Called for its effect alone: the managed runtime has to be up before export functions
    // register anything with it.
    MonoTest::Manager();
    const std::vector<ManifestRow> manifest = ReadManifest();
    ASSERT_FALSE(manifest.empty());
    std::map<std::string, std::vector<std::string>> rowsOf;
    for (const ManifestRow& row : manifest)
    {
        // The rows seen so far for this function give the index the next one must carry. Its third
        // row finds two names already stored and so must say 2; a gap, a duplicate or a swap fails
        // here.
        EXPECT_EQ(static_cast<int>(rowsOf[row.exportFunction].size()), row.index) << row.managedName;
        rowsOf[row.exportFunction].push_back(row.managedName);
    }
    // One less than the 63 of the registration table, because the crash reporter's export is
    // listed once here.
    ASSERT_EQ(62u, sizeof(kExportCounts) / sizeof(kExportCounts[0]));
    int total = 0;
    for (const ExportCount& entry : kExportCounts)
    {
        SCOPED_TRACE(entry.name);
        const std::vector<std::string> registered = RegisteredBy(entry.function);
        // Vectors are compared element by element, so the right names in another order fail as
        // well. An export without manifest rows, such as the flare layer's, is expected to
        // register nothing.
        EXPECT_EQ(rowsOf[entry.name], registered);
        EXPECT_EQ(entry.count, static_cast<int>(registered.size()));
        total += entry.count;
    }
    EXPECT_EQ(1783, total);
}

// Does for the module exports what the previous test does for the core ones, and also checks that
// their rows name a module. An area listed as incomplete may stay below its count.
TEST(ScriptBindingTables, EveryModuleExportRegistersItsManifestRowsWithinItsFinalCount)
{
    if (!kInternalCallCrossCheck)
        GTEST_SKIP() << "this build records no registrations";
    MonoTest::Manager();
    std::map<std::string, std::vector<std::string>> rowsOf;
    std::map<std::string, std::string> moduleOf;
    for (const ManifestRow& row : ReadManifest())
    {
        rowsOf[row.exportFunction].push_back(row.managedName);
        // Each row overwrites the entry, so the module of an export's last row is the one that is
        // kept.
        moduleOf[row.exportFunction] = row.module;
    }
    ASSERT_EQ(41u, sizeof(kModuleExportCounts) / sizeof(kModuleExportCounts[0]));
    int total = 0;
    int empty = 0;
    for (const ExportCount& entry : kModuleExportCounts)
    {
        SCOPED_TRACE(entry.name);
        const std::vector<std::string> registered = RegisteredBy(entry.function);
        EXPECT_EQ(rowsOf[entry.name], registered);
        // An export that registers nothing has no rows and hence no module to name, so the check
        // is limited to the others.
        if (!registered.empty())
        {
            EXPECT_NE("", moduleOf[entry.name]) << "module rows lie in a module's own folder";
        }
        // A listed area must stay strictly below its count. Once it reaches it, the first check
        // fails and forces the area off the list, after which equality is demanded.
        if (IsIncompleteModuleArea(entry.name))
        {
            EXPECT_LT(static_cast<int>(registered.size()), entry.count) << "complete now: take it off the list of incomplete areas";
            EXPECT_GT(entry.count, 0) << "an export that stays empty is never incomplete";
        }
        else
            EXPECT_EQ(entry.count, static_cast<int>(registered.size()));
        // Adds the final count and not the number registered, so the total holds even while an
        // area is incomplete: one with 30 of its 50 names would still add 50.
        total += entry.count;
        empty += entry.count == 0 ? 1 : 0;
    }
    EXPECT_EQ(2028, total);
    EXPECT_EQ(8, empty);
}

// Module rows are lenient unless their name is in the set below, which then requires none. A
// strict module row therefore fails in either case.
TEST(ScriptBindingTables, EveryModuleRowIsLenientButTheMembersThatRunOnAnyThread)
{
    const std::set<std::string> unchecked = {
        "KorviEngine.Physics::INTERNAL_get_gravity", "KorviEngine.Physics2D::get_velocityIterations",
        "KorviEngine.NavMeshPath::DestroyNavMeshPath", "KorviEngine.AudioSettings::get_dspTime",
        "KorviEngine.AudioSource::get_timeSamples", "KorviEngine.AudioSource::set_timeSamples", "KorviEngine.Animator::StringToHash",
        "KorviEngine.Experimental.Director.AnimatorControllerPlayable::StringToHash",
        "KorviEngine.TerrainData::Internal_GetMaximumResolution", "KorviEngine.TerrainData::Internal_GetMinimumDetailResolutionPerPatch",
        "KorviEngine.TerrainData::Internal_GetMaximumDetailResolutionPerPatch", "KorviEngine.TerrainData::Internal_GetMaximumDetailPatchCount",
        "KorviEngine.TerrainData::Internal_GetMinimumAlphamapResolution", "KorviEngine.TerrainData::Internal_GetMaximumAlphamapResolution",
        "KorviEngine.TerrainData::Internal_GetMinimumBaseMapResolution", "KorviEngine.TerrainData::Internal_GetMaximumBaseMapResolution",
        "KorviEngine.TextGenerator::Dispose_cpp",
    };
    // A set drops repeated entries silently, so the size shows that the 17 names written above are
    // all different.
    ASSERT_EQ(17u, unchecked.size());
    int moduleRows = 0;
    for (const ManifestRow& row : ReadManifest())
    {
        // Core rows leave the module empty and are skipped; their checks vary and are sampled in
        // another test.
        if (row.module.empty())
            continue;
        moduleRows++;
        EXPECT_EQ(unchecked.count(row.managedName) != 0 ? "none" : "lenient", row.check) << row.managedName;
    }
    EXPECT_GT(moduleRows, 0);
}

// Rebuilds the native function's name from the managed one and compares it with the manifest.
// KorviEngine.Time::set_timeScale gives Time_Set_Custom_PropTimeScale, while
// KorviEngine.Transform::INTERNAL_get_position gives Transform_CUSTOM_INTERNAL_get_position,
// because its member does not begin with get_.
TEST(ScriptBindingTables, EveryManifestRowNamesAGeneratedFunctionInItsSpelling)
{
    for (const ManifestRow& row : ReadManifest())
    {
        SCOPED_TRACE(row.managedName);
        const std::string member = row.managedName.substr(row.managedName.find("::") + 2);
        const std::string klass = row.managedName.substr(0, row.managedName.find("::"));
        // Drops the namespace by cutting after the last dot. Without a dot, rfind returns npos,
        // and adding 1 wraps to 0, so the whole name is kept.
        std::string nativeClass = klass.substr(klass.rfind('.') + 1);
        // A nested class is written with a slash, which cannot stand in a C++ identifier:
        // Outer/Inner becomes Outer_Inner.
        std::replace(nativeClass.begin(), nativeClass.end(), '/', '_');
        // Three spellings are possible: property accessor, constructor and plain member. A
        // constructor of Outer/Inner in a module row gives Outer_Inner_CUSTOM_Inner, whereas a
        // core row for class Foo gives Foo_CUSTOM__ctor with two underscores.
        std::string expected;
        if (member.compare(0, 4, "get_") == 0 || member.compare(0, 4, "set_") == 0)
        {
            std::string name = member.substr(4);
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which a plain char can hold.
            name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
            expected = nativeClass + (member[0] == 'g' ? "_Get_Custom_Prop" : "_Set_Custom_Prop") + name;
        }
        else if (member == ".ctor")
            // A module's constructor is named for its class, a core one "_ctor".
            expected = nativeClass + "_CUSTOM_" + (row.module.empty() ? std::string("_ctor") : nativeClass.substr(nativeClass.rfind('_') + 1));
        else
            expected = nativeClass + "_CUSTOM_" + member;
        EXPECT_EQ(expected, row.nativeFunction);
        EXPECT_TRUE(row.check == "strict" || row.check == "lenient" || row.check == "none") << row.check;
    }
}

// Pins the check of selected core and cloth calls by hand, so that a change of a call's threading
// rule in its area has to be repeated here on purpose.
TEST(ScriptBindingTables, TheStrictAndUncheckedCallsAreTheOnesTheirAreasName)
{
    const std::map<std::string, std::string> expected = {
        {"KorviEngine.Object::Destroy", "strict"},
        {"KorviEngine.Object::DestroyImmediate", "strict"},
        {"KorviEngine.Object::Internal_CloneSingle", "strict"},
        {"KorviEngine.Component::get_transform", "strict"},
        {"KorviEngine.Component::get_gameObject", "strict"},
        {"KorviEngine.Behaviour::get_enabled", "lenient"},
        {"KorviEngine.Time::set_timeScale", "lenient"},
        {"KorviEngine.Object::FindObjectsOfTypeIncludingAssets", "strict"},
        {"KorviEngine.Object::DestroyObject", "lenient"},
        {"KorviEngine.Object::DoesObjectWithInstanceIDExist", "none"},
        {"KorviEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle", "none"},
        {"KorviEngine.Component::GetComponentFastPath", "strict"},
        {"KorviEngine.Component::CompareTag", "lenient"},
        {"KorviEngine.GameObject::GetComponentsInternal", "strict"},
        {"KorviEngine.GameObject::AddComponentInternal", "lenient"},
        {"KorviEngine.GameObject::Internal_CreateGameObject", "strict"},
        {"KorviEngine.GameObject::INTERNAL_get_scene", "lenient"},
        {"KorviEngine.Random::INTERNAL_get_state", "lenient"},
        {"KorviEngine.Transform::INTERNAL_set_position", "lenient"},
        {"KorviEngine.ScriptableObject::Internal_CreateScriptableObject", "none"},
        {"KorviEngine.Coroutine::ReleaseCoroutine", "none"},
        {"KorviEngine.DebugLogHandler::Internal_Log", "none"},
        {"KorviEngine.DebugLogHandler::Internal_LogException", "none"},
        {"KorviEngine.Debug::OpenConsoleFile", "lenient"},
        {"KorviEngine.Display::GetRenderingBuffersImpl", "lenient"},
        {"KorviEngine.KorviLogWriter::WriteStringToKorviLog", "none"},
        {"KorviEngine.Gradient::Cleanup", "none"},
        {"KorviEngine.VR.VRSettings::set_enabled", "strict"},
        {"KorviEngine.DozuZerorarod::.ctor", "none"},
        {"KorviEngine.Application::get_platform", "none"},
        {"KorviEngine.Application::get_webSecurityEnabled", "none"},
        {"KorviEngine.Application::get_webSecurityHostUrl", "none"},
        {"KorviEngine.Application::Quit", "lenient"},
        {"KorviEngine.WeakListenerBindings::InvokeCallbacks", "lenient"},
        {"KorviEngine.SceneManagement.SceneManager::INTERNAL_CALL_MergeScenes", "lenient"},
        {"KorviEngine.SceneManagement.Scene::GetRootGameObjectsInternal", "lenient"},
        {"KorviEngine.DozuZerorarod::get_useGUILayout", "lenient"},
        {"KorviEngine.Rendering.CommandBuffer::ReleaseBuffer", "none"},
        {"KorviEngine.Rendering.CommandBuffer::InitBuffer", "lenient"},
        {"KorviEngine.MaterialPropertyBlock::DestroyBlock", "none"},
        {"KorviEngine.MaterialPropertyBlock::InitBlock", "lenient"},
        {"KorviEngine.Renderer::get_sortingLayerName", "strict"},
        {"KorviEngine.Renderer::set_sortingLayerName", "strict"},
        {"KorviEngine.Renderer::get_sortingOrder", "lenient"},
        {"KorviEngine.Light::get_shadowSoftness", "lenient"},
        {"KorviEngine.Camera::IsFiltered", "lenient"},
        {"KorviEngine.Texture2D::GetPixels32", "lenient"},
        {"KorviEngine.RenderTexture::GetColorBuffer", "lenient"},
        {"KorviEngine.Mathf::FloatToHalf", "none"},
        {"KorviEngine.AnimationCurve::Cleanup", "none"},
        {"KorviEngine.AnimationCurve::Evaluate", "none"},
        {"KorviEngine.Screen::get_width", "none"},
        {"KorviEngine.Screen::get_height", "none"},
        {"KorviEngine.Screen::set_fullScreen", "lenient"},
        {"KorviEngine.QualitySettings::SetQualityLevel", "lenient"},
        {"KorviEngine.RenderSettings::set_fogDensity", "lenient"},
        {"KorviEngine.LightmapSettings::set_lightmaps", "lenient"},
        {"KorviEngine.LightProbes::INTERNAL_CALL_GetInterpolatedProbe", "lenient"},
        {"KorviEngine.Graphics::Internal_DrawMeshMatrix", "lenient"},
        {"KorviEngine.RenderBufferHelper::GetLoadAction", "lenient"},
        {"KorviEngine.GL::BeginInternal", "lenient"},
        {"KorviEngine.GL::InvalidateState", "lenient"},
        {"KorviEngine.RectOffset::Init", "none"},
        {"KorviEngine.RectOffset::Cleanup", "none"},
        {"KorviEngine.CullingGroup::FinalizerFailure", "none"},
        {"KorviEngine.CullingGroup::Dispose", "lenient"},
        {"KorviEngine.LODGroup::SetLODs", "lenient"},
        {"KorviEngine.Cloth::get_vertices", "lenient"},
        {"KorviEngine.Cloth::get_selfCollision", "lenient"},
        {"KorviEngine.Cloth::set_selfCollision", "lenient"},
        {"KorviEngine.Cloth::set_sphereColliders", "lenient"},
        {"KorviEngine.ComputeBuffer::DestroyBuffer", "none"},
        {"KorviEngine.ComputeBuffer::InitBuffer", "lenient"},
        {"KorviEngine.ComputeShader::FindKernel", "lenient"},
    };
    // Only the names listed above are collected. A name the manifest lacks stays out of this map,
    // so the comparison reports a missing row as well as a changed check.
    std::map<std::string, std::string> found;
    for (const ManifestRow& row : ReadManifest())
        if (expected.count(row.managedName) != 0)
            found[row.managedName] = row.check;
    EXPECT_EQ(expected, found);
}

// Externs are meant to come from the binding generator alone, so the hand-written C# sources are
// searched for them. The search is by plain text and would also hit a comment that contains one of
// the words.
TEST(ScriptBindingTables, NoHandWrittenEngineSourceDeclaresAnInternalCall)
{
    const std::filesystem::path folder = std::filesystem::path(KORVI_SOURCE_ROOT) / "Runtime/Mono/Managed/KorviEngine";
    int files = 0;
    // Looks at the folder's own entries and does not descend into subfolders. A folder that does
    // not exist makes the iterator throw, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".cs")
            continue;
        files++;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line))
        {
            number++;
            EXPECT_EQ(std::string::npos, line.find("InternalCall")) << entry.path() << ":" << number << ": " << line;
            // The space after the word keeps identifiers such as external from counting as a hit.
            EXPECT_EQ(std::string::npos, line.find(" extern ")) << entry.path() << ":" << number << ": " << line;
        }
    }
    // Guards against a test that passes because it found no C# file to read.
    EXPECT_GT(files, 0);
}

TEST(ScriptBindingTables, EveryHandleClassKeepsItsNativePointerWhereTheEngineLooksForIt)
{
    // A class's fields follow the order the compiler meets its partial
    // declarations in, so a field declared in another file can push the
    // native pointer away from where the receivers and releases read it.
    MonoImage* engine = MonoTest::Manager().GetEngineImage();
    ASSERT_NE(nullptr, engine);
    // The offset the engine itself uses to reach the native pointer, so the classes are compared
    // with the value in real use and not with a number written here.
    const size_t expected = GetManagedLayout().cachedPtrOffset;
    int checkedClasses = 0;
    const int rows = mono_image_get_table_rows(engine, MONO_TABLE_TYPEDEF);
    // Metadata rows count from 1, and the first type row is the module's own pseudo class, so the
    // walk starts at 2 and includes the last row.
    for (int row = 2; row <= rows; row++)
    {
        MonoClass* klass = mono_class_get(engine, MONO_TOKEN_TYPE_DEF | row);
        MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, "m_Ptr") : nullptr;
        // The lookup by name also finds inherited fields, so the declaring class is compared to
        // keep just the classes that declare the pointer themselves. Static fields are passed over
        // because they have no place inside an object.
        if (field == nullptr || mono_field_get_parent(field) != klass || (mono_field_get_flags(field) & 0x10) != 0 /* static */)
            continue;
        checkedClasses++;
        EXPECT_EQ(expected, size_t(mono_field_get_offset(field))) << mono_class_get_namespace(klass) << "." << mono_class_get_name(klass);
    }
    // A lower bound, so that a renamed field or a failing lookup cannot leave the loop with
    // nothing to compare.
    EXPECT_GE(checkedClasses, 8);
}

// Compares the two lists afresh and then reads the console text of the start-up, which must
// contain neither of the cross-check's two messages. This depends on other tests putting back the
// record of registrations they change.
TEST(ScriptBindingTables, TheEngineAssemblysExternsAndTheRegisteredNamesAgreeAtStartUp)
{
    if (!kInternalCallCrossCheck)
        GTEST_SKIP() << "this build records no registrations";
    MonoImage* engine = MonoTest::Manager().GetEngineImage();
    ASSERT_NE(nullptr, engine);
    const InternalCallDifferences differences = CompareInternalCalls(engine, GetRegisteredInternalCalls(), "KorviEngine");
    EXPECT_TRUE(differences.Empty()) << ::testing::PrintToString(differences.declaredWithoutRegistration) << " / "
                                     << ::testing::PrintToString(differences.registeredWithoutDeclaration);
    EXPECT_EQ(std::string::npos, MonoTest::StartupConsole().find("has no registered native function")) << MonoTest::StartupConsole();
    EXPECT_EQ(std::string::npos, MonoTest::StartupConsole().find("has no internal call in")) << MonoTest::StartupConsole();
    // Nested classes are named as registration names write them.
    const std::vector<std::string> declared = CollectDeclaredInternalCalls(engine);
    // The three samples cover a plain class, one in a deeper namespace and one outside the
    // KorviEngine namespace.
    EXPECT_NE(declared.end(), std::find(declared.begin(), declared.end(), "KorviEngine.Transform::INTERNAL_get_position"));
    EXPECT_NE(declared.end(), std::find(declared.begin(), declared.end(), "KorviEngine.VR.VRSettings::get_enabled"));
    EXPECT_NE(declared.end(), std::find(declared.begin(), declared.end(), "KorviEngineInternal.GIDebugVisualisation::get_texType"));
}

// Shows that the comparison can fail, first on lists made here and then through the logging form
// used on the real record.
TEST(ScriptBindingTables, TheCrossCheckReportsAnExternWithoutARowAndARowWithoutAnExtern)
{
    if (!kInternalCallCrossCheck)
        GTEST_SKIP() << "this build records no registrations";
    MonoImage* scripts = TestScriptsImage();
    ASSERT_NE(nullptr, scripts);
    // Starts from a list that matches the assembly exactly, so each difference reported below
    // comes from one of the edits that follow.
    std::vector<std::string> registered = CollectDeclaredInternalCalls(scripts);
    ASSERT_NE(registered.end(), std::find(registered.begin(), registered.end(), "Korvi.Tests.NativeCalls::RaiseKind"));
    // Erasing at the end iterator would be undefined; the assertion above has already stopped the
    // test if the name is absent.
    registered.erase(std::find(registered.begin(), registered.end(), "Korvi.Tests.NativeCalls::RaiseKind"));
    registered.push_back("Korvi.Tests.NativeCalls::Phantom");
    // Lies outside the Korvi.Tests. filter passed below, so it must not be reported although this
    // assembly does not declare it.
    registered.push_back("KorviEngine.Object::NotOfThisImage");
    const InternalCallDifferences differences = CompareInternalCalls(scripts, registered, "Korvi.Tests.");
    EXPECT_EQ(std::vector<std::string>{"Korvi.Tests.NativeCalls::RaiseKind"}, differences.declaredWithoutRegistration);
    EXPECT_EQ(std::vector<std::string>{"Korvi.Tests.NativeCalls::Phantom"}, differences.registeredWithoutDeclaration);

    // The logged form, over the recorded registrations of the real start-up.
    const size_t before = GetRegisteredInternalCalls().size();
    RecordRegisteredInternalCall("KorviEngine.Object::Phantom");
    LogCapture capture;
    const InternalCallDifferences logged = CrossCheckInternalCalls(MonoTest::Manager().GetEngineImage(), "KorviEngine");
    // Done before the expectations, so the false name is gone whatever they find. Left in the
    // record, it would make the start-up agreement test report a difference.
    ForgetRegisteredInternalCallsAfter(before);
    EXPECT_EQ(std::vector<std::string>{"KorviEngine.Object::Phantom"}, logged.registeredWithoutDeclaration);
    EXPECT_NE(std::string::npos, capture.Text().find("The native function registered as KorviEngine.Object::Phantom has no internal call in KorviEngine."))
        << capture.Text();
}

// Passes the managed names of the checked rows to a C# probe that calls them from another thread.
// Rows with the check none are left out, since they make no promise to refuse.
TEST(ScriptBindingTables, EveryCheckedRowRefusesAThreadTheRuntimeMadeWithTheMainThreadText)
{
    std::vector<std::string> names;
    // The engine assembly's rows: the probe finds its classes there.
    for (const ManifestRow& row : ReadManifest())
        if (row.check != "none" && row.assembly.empty())
            names.push_back(row.managedName);
    ASSERT_FALSE(names.empty());
    // The probe takes a managed string array, so the names are copied into one. mono_array_setref
    // stores the references in the way the garbage collector needs to keep track of them.
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_string_class(), names.size());
    for (size_t i = 0; i < names.size(); i++)
        mono_array_setref(array, i, mono_string_new(mono_domain_get(), names[i].c_str()));
    // The 1 is the number of parameters and is part of the lookup; a probe with another signature
    // would give null.
    MonoMethod* probe = mono_class_get_method_from_name(MonoTest::TestClass("BindingProbe"), "CallAllFromAnotherThread", 1);
    ASSERT_NE(nullptr, probe);
    // Arguments of a reference type are passed as the object pointer itself, not as a pointer to a
    // variable holding it.
    void* args[] = {array};
    MonoObject* exception = nullptr;
    LogCapture capture;
    // The null stands for the instance, as the probe is static. A managed exception comes back
    // through the last argument, so it is checked before the result is read.
    MonoObject* failures = mono_runtime_invoke(probe, nullptr, args, &exception);
    ASSERT_EQ(nullptr, exception);
    // The probe returns its failures as one text, so an empty string means it found none, and
    // otherwise the assertion prints what went wrong.
    EXPECT_EQ("", MonoStringToCpp(reinterpret_cast<MonoString*>(failures)));
    // Each refusal is logged too, with the member's own short name.
    EXPECT_NE(std::string::npos, capture.Text().find("INTERNAL_get_position can only be called from the main thread.")) << capture.Text();
}
