// The core classes in their registration order, then the modules' classes.
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/MeshCooking.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"

// Each name is pasted onto RegisterClass_, so one list gives both the declarations and the calls
// and the two can't drift apart. X(Camera) becomes a declaration of RegisterClass_Camera() in one
// expansion and a call to it in the other. A name added here needs that function defined in some
// linked source, or the link fails.
#define KORVI_CORE_CLASSES(X) \
    X(GameObject) X(Component) X(LevelGameManager) X(Transform) X(RectTransform) X(TimeManager) \
    X(GlobalGameManager) X(Behaviour) X(GameManager) X(InputManager) X(EditorExtension) X(Camera) \
    X(Material) X(Mesh) X(MeshRenderer) X(MeshFilter) X(Renderer) X(Texture) X(Texture2D) \
    X(OcclusionPortal) X(Skybox) X(QualitySettings) X(Shader) X(TextAsset) X(ComputeShader) \
    X(TagManager) X(RenderTexture) X(Cubemap) X(GUILayer) X(ScriptMapper) X(TrailRenderer) \
    X(DelayedCallManager) X(Light) X(CGProgram) X(ShaderVariantCollection) X(ResourceManager) \
    X(Texture3D) X(Texture2DArray) X(Projector) X(LineRenderer) X(Flare) X(Halo) X(LensFlare) \
    X(FlareLayer) X(HaloLayer) X(PreloadData) X(LightmapSettings) X(RenderSettings) X(NamedObject) \
    X(GUITexture) X(GUIElement) X(SkinnedMeshRenderer) X(BuildSettings) X(AssetBundle) \
    X(AssetBundleManifest) X(RuntimeInitializeOnLoadManager) X(DirectorPlayer) X(OcclusionArea) \
    X(GraphicsSettings) X(PlayerSettings) X(SubstanceArchive) X(ProceduralMaterial) \
    X(ProceduralTexture) X(LODGroup) X(LightProbeGroup) X(WindZone) X(ReflectionProbe) \
    X(SpeedTreeWindAsset) X(BillboardAsset) X(BillboardRenderer) X(LightProbeProxyVolume) \
    X(MonoScript) X(MonoManager) X(DozuZerorarod) X(NetworkView) X(NetworkManager) \
    X(MasterServerInterface) X(SpriteRenderer) X(Sprite) X(SparseTexture) X(LightProbes) X(BaseVideoTexture)

#define KORVI_DECLARE_REGISTER(NAME) void RegisterClass_##NAME();
// Expanded at file scope, so the functions have external linkage and need no header for each
// class.
KORVI_CORE_CLASSES(KORVI_DECLARE_REGISTER)
#undef KORVI_DECLARE_REGISTER

void RegisterAllClasses()
{
#define KORVI_CALL_REGISTER(NAME) RegisterClass_##NAME();
    // Where such a function hands its callbacks to RegisterInitializeClassCallback, they are filed
    // by class ID, and InitializeAllClasses later runs them by ascending ID, whatever the order of
    // this list.
    KORVI_CORE_CLASSES(KORVI_CALL_REGISTER)
#undef KORVI_CALL_REGISTER

    // The mesh collider, mesh cooking and the cloth stand with the meshes
    // and skinned renderers, above the physics module: they are handed to it
    // before it registers its classes.
    InstallPhysicsMeshServices();
    // Load comes before Get(), which is asked below for the loaded manager.
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    // The context is a local that ends with this function, so a module must not keep a pointer to
    // it.
    ClassRegistrationContext context;
    ModuleManager::Get().InvokeClassRegistrations(context);
}
