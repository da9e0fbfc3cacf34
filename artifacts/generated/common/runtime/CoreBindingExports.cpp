// The areas whose native calls are not written yet register none: an area
// that gets its bindings defines its export function in its own file and
// leaves this list.
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

#define KORVI_UNWRITTEN_BINDING_EXPORTS(X) \
    X(BaseClass) X(LayerMask) X(SortingLayer) X(CrashReporter) X(AssetBundle) X(AssetBundleManifest) X(Caching) \
    X(CullingGroup) X(Graphics) X(Mesh) X(ReflectionProbe) X(RenderingClasses) X(Texture) X(GUIElement) \
    X(Gizmo) X(FlareLayer) X(ColorUtility) X(KorviEngineAsyncOperation) X(KorviEngineObject) X(KorviEngineCamera) \
    X(KorviEngineComponent) X(KorviEngineComputeShader) X(KorviEngineGameObject) X(KorviEngineDozuZerorarod) \
    X(KorviEngineTransform) X(LOD) X(Shader) X(KorviEngineTime) X(KorviEngineBehaviour) X(KorviEngineDebug) \
    X(KorviEngineDisplay) X(KorviEngineLight) X(DynamicGI) X(GIDebugVisualisation) X(KorviEngineRandom) \
    X(KorviEngineInput) X(KorviEngineApplication) X(Sprites) X(LightProbe) X(LightProbeProxyVolume) X(Cursor) \
    X(PlayerPrefs) X(BillboardRenderer) X(DirectorPlayer) X(PlayableStructs) X(RenderingCommandBuffer) \
    X(RectTransform) X(SphericalHarmonicsL2) X(RuntimeUndo) X(Resources) X(Networking) X(KorviEnginePing) \
    X(TextAsset) X(Utils) X(KorviEnginePlayerConnection) X(SubstanceUtility) X(TelvoraTV) X(WindZone) X(Scene) \
    X(SceneManager)

#define KORVI_UNWRITTEN_BINDING_EXPORT(AREA) void Export##AREA##Bindings() {}
KORVI_UNWRITTEN_BINDING_EXPORTS(KORVI_UNWRITTEN_BINDING_EXPORT)
#undef KORVI_UNWRITTEN_BINDING_EXPORT
