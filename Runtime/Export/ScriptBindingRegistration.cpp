/*
 * Walks a table of export functions, each called without arguments, and then gets the modules to
 * make their own registrations. The entry point without parameters fetches the built-in table and
 * hands it to the overload with two, so a shorter table can go through the same steps. Order is
 * the contract here: the table first, then the services that module callbacks rely on, then
 * loading, then the callbacks.
 */
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Dynamics/MeshCooking.h"
#include "Runtime/Export/NetworkingBindings.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

namespace
{
    // Position is meaning: the tests pin indices 0, 3, 7, 25 and 62, so a row inserted ahead of
    // one of these shifts it and fails there.
    const BindingExportFunction kCoreBindingExports[] = {
        ExportBaseClassBindings, ExportLayerMaskBindings, ExportSortingLayerBindings, ExportCrashReporterBindings,
        ExportAssetBundleBindings, ExportAssetBundleManifestBindings, ExportCachingBindings, ExportCrashReporterBindings,
        ExportGradientBindings, ExportCullingGroupBindings, ExportGraphicsBindings, ExportMeshBindings,
        ExportReflectionProbeBindings, ExportRenderingClassesBindings, ExportTextureBindings, ExportGUIElementBindings,
        ExportGizmoBindings, ExportFlareLayerBindings, ExportMathBindings, ExportColorUtilityBindings,
        ExportKorviEngineAsyncOperationBindings, ExportKorviEngineObjectBindings, ExportKorviEngineCameraBindings,
        ExportKorviEngineComponentBindings, ExportKorviEngineComputeShaderBindings, ExportKorviEngineGameObjectBindings,
        ExportKorviEngineDozuZerorarodBindings, ExportKorviEngineTransformBindings, ExportLODBindings, ExportShaderBindings,
        ExportKorviEngineTimeBindings, ExportKorviEngineBehaviourBindings, ExportKorviEngineDebugBindings,
        ExportKorviEngineDisplayBindings, ExportKorviEngineLightBindings, ExportDynamicGIBindings,
        ExportGIDebugVisualisationBindings, ExportKorviEngineRandomBindings, ExportKorviEngineInputBindings,
        ExportKorviEngineApplicationBindings, ExportSpritesBindings, ExportLightProbeBindings,
        ExportLightProbeProxyVolumeBindings, ExportCursorBindings, ExportPlayerPrefsBindings, ExportBillboardRendererBindings,
        ExportDirectorPlayerBindings, ExportPlayableStructsBindings, ExportRenderingCommandBufferBindings,
        ExportRectTransformBindings, ExportSphericalHarmonicsL2Bindings, ExportRuntimeUndoBindings, ExportResourcesBindings,
        ExportNetworkingBindings, ExportKorviEnginePingBindings, ExportTextAssetBindings, ExportUtilsBindings,
        ExportKorviEnginePlayerConnectionBindings, ExportSubstanceUtilityBindings, ExportTelvoraTVBindings,
        ExportWindZoneBindings, ExportSceneBindings, ExportSceneManagerBindings,
    };
    // A row added or dropped by accident stops the build; 62 different functions and one repeat
    // make 63.
    static_assert(sizeof(kCoreBindingExports) / sizeof(kCoreBindingExports[0]) == 63, "the core binding table has 63 entries");
}

// The array is constant with static storage, so the pointer stays valid and the caller frees
// nothing.
const BindingExportFunction* GetCoreBindingExports(size_t& count)
{
    count = sizeof(kCoreBindingExports) / sizeof(kCoreBindingExports[0]);
    return kCoreBindingExports;
}

// The table must hold at least count callable entries, as none is tested for null. A count of 0
// skips the loop but still runs the module steps.
void RegisterAllInternalCalls(const BindingExportFunction* coreExports, size_t count)
{
    for (size_t i = 0; i < count; i++)
        coreExports[i]();
    // The physics module's bindings callback runs the cloth's export, which
    // the mesh services hand it; the managed runtime registers the calls
    // before the classes are registered, so they are handed over here too.
    InstallPhysicsMeshServices();
    NetworkingBindings::InstallScriptStateSerializer();
    // Loading has to precede the next line, which invokes the callbacks the loaded modules have
    // put in the array.
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    ModuleManager::Get().m_ExportCallbacks.Invoke();
}

void RegisterAllInternalCalls()
{
    size_t count = 0;
    const BindingExportFunction* exports = GetCoreBindingExports(count);
    RegisterAllInternalCalls(exports, count);
}
