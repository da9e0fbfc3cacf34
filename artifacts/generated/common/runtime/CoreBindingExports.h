#pragma once
// The export functions of the core script classes' native calls: each
// registers the calls of one script area with the managed runtime under
// "KorviEngine.<Class>::<method>". Called once at start-up, after the
// runtime is up and before game code runs; main thread.
#define KORVI_CORE_BINDING_EXPORTS(X) \
    X(BaseClass) X(LayerMask) X(SortingLayer) X(CrashReporter) X(AssetBundle) X(AssetBundleManifest) X(Caching) \
    X(Gradient) X(CullingGroup) X(Graphics) X(Mesh) X(ReflectionProbe) X(RenderingClasses) X(Texture) X(GUIElement) \
    X(Gizmo) X(FlareLayer) X(Math) X(ColorUtility) X(KorviEngineAsyncOperation) X(KorviEngineObject) X(KorviEngineCamera) \
    X(KorviEngineComponent) X(KorviEngineComputeShader) X(KorviEngineGameObject) X(KorviEngineDozuZerorarod) \
    X(KorviEngineTransform) X(LOD) X(Shader) X(KorviEngineTime) X(KorviEngineBehaviour) X(KorviEngineDebug) \
    X(KorviEngineDisplay) X(KorviEngineLight) X(DynamicGI) X(GIDebugVisualisation) X(KorviEngineRandom) \
    X(KorviEngineInput) X(KorviEngineApplication) X(Sprites) X(LightProbe) X(LightProbeProxyVolume) X(Cursor) \
    X(PlayerPrefs) X(BillboardRenderer) X(DirectorPlayer) X(PlayableStructs) X(RenderingCommandBuffer) \
    X(RectTransform) X(SphericalHarmonicsL2) X(RuntimeUndo) X(Resources) X(Networking) X(KorviEnginePing) \
    X(TextAsset) X(Utils) X(KorviEnginePlayerConnection) X(SubstanceUtility) X(TelvoraTV) X(WindZone) X(Scene) \
    X(SceneManager)

#define KORVI_DECLARE_BINDING_EXPORT(AREA) void Export##AREA##Bindings();
KORVI_CORE_BINDING_EXPORTS(KORVI_DECLARE_BINDING_EXPORT)
#undef KORVI_DECLARE_BINDING_EXPORT
