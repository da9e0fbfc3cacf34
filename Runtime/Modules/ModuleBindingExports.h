#pragma once
// The export functions of the modules' script classes: each registers the
// native calls of one binding area with the managed runtime under
// "KorviEngine.<Class>::<member>" (the rows of its table under
// artifacts/generated/common/modules/<Module>/). Each module has one
// bindings callback, ExportModuleBindings_<Module>, which calls the module's
// export functions in the order listed here. A table's rows join the library
// its "library" line names, not always the module's own (the cloth, built
// with the skinned meshes it moves, has its own export function in the
// physics module's list), so the callbacks stand above every module
// (Runtime/Misc/ModuleBindingCallbacks.cpp) and the module list registers
// each right after its module (Runtime/Misc/StaticallyLinkedModules.cpp).
// RegisterAllInternalCalls runs the callbacks once per process, on the main
// thread, after the core tables and before any game assembly loads.
//
// The binding generator reads these lists: a module table's rows must name
// an export function of its own module, and an export function without rows
// is defined empty (artifacts/generated/common/modules/ModuleBindingExports.cpp).

// Per module, in the order the module's callback calls them.
#define KORVI_BINDING_EXPORTS_UI(X) X(CanvasGroup) X(CanvasRenderer) X(UICanvas) X(RectTransformUtil)
#define KORVI_BINDING_EXPORTS_Animation(X) \
    X(RuntimeAnimatorController) X(Animator) X(AnimatorUtility) X(AnimatorControllerParameter) X(Animations) \
    X(AvatarBuilder) X(Avatar) X(AnimatorOverrideController) X(AnimationPlayable) X(AnimationMixerPlayable) \
    X(AnimationLayerMixerPlayable) X(AnimationClipPlayable) X(AnimatorControllerPlayable) X(CustomAnimationPlayable) \
    X(HumanPoseHandler)
#define KORVI_BINDING_EXPORTS_ParticleSystem(X) X(ParticleSystem)
#define KORVI_BINDING_EXPORTS_ParticlesLegacy(X) X(ParticlesLegacy)
#define KORVI_BINDING_EXPORTS_Terrain(X) X(Terrains) X(TerrainData)
#define KORVI_BINDING_EXPORTS_AI(X) X(NavMesh) X(NavMeshPath) X(NavMeshAgent) X(NavMeshObstacle) X(OffMeshLink)
#define KORVI_BINDING_EXPORTS_TerrainPhysics(X) X(TerrainPhysics)
#define KORVI_BINDING_EXPORTS_Physics(X) X(Dynamics) X(Cloth)
#define KORVI_BINDING_EXPORTS_Physics2D(X) X(Physics2D)
#define KORVI_BINDING_EXPORTS_Audio(X) X(Audio) X(AudioMixer) X(AudioMixerSnapshot) X(AudioMixerGroup)
#define KORVI_BINDING_EXPORTS_TextRendering(X) X(TextRendering)

// The modules with a bindings callback, in the order the module manager
// registers them (RegisterStaticallyLinkedModules).
#define KORVI_BINDING_MODULES(X) \
    X(UI) X(Animation) X(ParticleSystem) X(ParticlesLegacy) X(Terrain) X(AI) X(TerrainPhysics) X(Physics) X(Physics2D) X(Audio) \
    X(TextRendering)

// Export functions that nothing calls: their classes have no native calls.
#define KORVI_UNCALLED_MODULE_BINDING_EXPORTS(X) \
    X(AudioPlayer) X(AudioPlayable) X(AudioClipInstance) X(MovieTexture) X(KorviEngineWebCamTexture)

// The export functions that register nothing and never get rows: the three
// the animation callback calls and the five nothing calls.
#define KORVI_EMPTY_MODULE_BINDING_EXPORTS(X) \
    X(AnimatorControllerParameter) X(AnimationPlayable) X(CustomAnimationPlayable) X(AudioPlayer) X(AudioPlayable) \
    X(AudioClipInstance) X(MovieTexture) X(KorviEngineWebCamTexture)

#define KORVI_DECLARE_MODULE_BINDING_EXPORT(AREA) void Export##AREA##Bindings();
KORVI_BINDING_EXPORTS_UI(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_Animation(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_ParticleSystem(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_ParticlesLegacy(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_Terrain(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_AI(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_TerrainPhysics(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_Physics(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_Physics2D(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_Audio(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_BINDING_EXPORTS_TextRendering(KORVI_DECLARE_MODULE_BINDING_EXPORT)
KORVI_UNCALLED_MODULE_BINDING_EXPORTS(KORVI_DECLARE_MODULE_BINDING_EXPORT)
#undef KORVI_DECLARE_MODULE_BINDING_EXPORT

// The modules' bindings callbacks (ModuleBindingCallbacks.cpp).
#define KORVI_DECLARE_MODULE_BINDINGS_CALLBACK(MODULE) void ExportModuleBindings_##MODULE();
KORVI_BINDING_MODULES(KORVI_DECLARE_MODULE_BINDINGS_CALLBACK)
#undef KORVI_DECLARE_MODULE_BINDINGS_CALLBACK
