#pragma once
// Writes a whole built-game folder for the desktop host, the demo and tests:
//   <app>/resources/Data/globalgamemanagers         the global managers
//   <app>/resources/Data/globalgamemanagers.assets  (no objects)
//   <app>/resources/Data/level0                     the first scene
//   <app>/resources/Data/sharedassets0.assets       the first scene's preload data
//   <app>/resources/Data/sharedassets0.assets.resS  the demo texture's pixels (streamDemoTexture)
//   <app>/resources/Data/Managed/                   KorviEngine.dll, the runtime's
//                                                   class library (mono/4.5) and config
//   <app>/resources/Data/Resources/                 built-in resources (empty)
//   <persistent>/                                   the per-user folder
// Every file is a serialized file made by the build writer (its current
// version, with type trees). globalgamemanagers holds PlayerSettings (129),
// InputManager (13), TimeManager (5), BuildSettings (141), MonoManager (116,
// the engine assembly, the reserved empty name and the game's assembly) and
// DelayedCallManager (98), GraphicsSettings (30), QualitySettings (47, one
// level "Fastest") and ScriptMapper (94, naming the built-in shaders), each
// under its manager-context slot + 1;
// globalgamemanagers.assets holds the preload data. Resources/ holds the built-in
// resource file (BuiltinResourcesWriter.h).
// PlayerSettings asks for forward rendering in gamma colour space; the build
// settings turn dynamic batching off.
// level0 holds the game object "Main Camera" (1), its Transform (2, at the
// origin, unturned) and its Camera (5, clearing to kFirstSceneCameraColor,
// field of view, near and far planes below), the scene's RenderSettings
// (6, fog off, flat ambient), the least LightmapSettings (7, no lightmaps),
// the demo's cube (DemoCube.h), on request the demo's quad (DemoQuad.h), and with a game
// assembly the script asset of the demo's camera script (3) and its script
// component on the camera (4); sharedassets0.assets the scene's PreloadData
// (1) listing the demo texture (2, DemoTextures.h), the material
// "DemoColored" (3), the variant collection "DemoVariants" (4,
// DemoMaterials.h) and the cube's mesh, shader and material (DemoCube.h).
// The engine's class registry must be up (InitializeEngineNoGraphics).
#include <string>
#include "Runtime/Math/Color.h"
#include <vector>

struct GameFolderOptions
{
    std::string productName = "Korvi Demo";
    std::string companyName = "Korvi";
    std::vector<std::string> scenes = {"Assets/Scenes/Demo.korvi"};
    bool writeDataFolder = true;
    bool writeGlobalManagers = true;
    bool writeManagedFolder = true;
    bool writeEngineAssembly = true;
    // The built-in resource file (shaders, primitive meshes) and the shader
    // table (ScriptMapper) naming its shaders.
    bool writeBuiltinResources = true;
    // The start-up image "app_splash.png" beside the data folder, made with
    // the engine's own PNG encoder.
    bool writeSplashImage = false;
    // Where the built KorviEngine.dll is copied from; the class library and
    // the runtime's config are linked from the system's managed runtime.
    std::string engineAssemblyFolder = KORVI_MANAGED_BUILD_DIR;
    // The game's assembly, copied from <engineAssemblyFolder>/Demo into
    // Managed/User and listed by the MonoManager; empty for none.
    std::string gameAssembly = "Game.dll";
    // Non-native size: the display is made with this size.
    // The demo's sky (DemoCube.h): the camera clears with a skybox material
    // of one colour instead of its background colour.
    bool demoSky = false;
    // The demo's sprite (DemoSprite.h) beside the cube.
    bool demoSprite = false;
    // The demo texture's pixels in "sharedassets0.assets.resS" beside the
    // shared assets, streamed by the player, instead of inline.
    bool streamDemoTexture = false;
    // The demo's quad (DemoQuad.h): the built-in quad mesh drawn with
    // "DemoColored" beside the cube.
    bool demoQuad = false;
    // The demo's skinned strip (DemoSkinned.h), its bone moved by a script.
    bool demoSkinned = false;
    // The demo's falling and drifting bodies (DemoBodies.h).
    bool demoBodies = false;
    // The cube lit by the scene's lights (DemoLitCube.h).
    bool demoLitCube = false;
    // The first scene has occlusion data: a far cube behind a portal,
    // closed unless occlusionPortalOpen (DemoOcclusion.h).
    bool demoOcclusion = false;
    bool occlusionPortalOpen = false;
    // The camera's post layers: a GUI texture, a halo, a lens flare and a projector (DemoPostLayers.h).
    bool demoPostLayers = false;
    // The built-in font rows, "DemoFont", a TextMesh above the cube and a GUIText at the lower right (DemoText.h).
    bool demoText = false;
    // A realtime reflection probe and a sphere that reflects it (DemoReflection.h).
    bool demoReflection = false;
    // A light-probe asset of eight probes and a sphere lit by them (DemoLightProbes.h).
    bool demoLightProbes = false;
    // A quad lit by a baked lightmap of the scene's lightmap settings (DemoLightmaps.h).
    bool demoLightmaps = false;
    // A cube lit by the ambient probe baked from the scene's sky (DemoAmbient.h).
    bool demoAmbientCube = false;
    // The demo's gate, chain and car (DemoJoints.h).
    bool demoJoints = false;
    // The lit cube's hard shadow from the Sun on the bodies' ground (DemoShadows.h).
    bool demoShadows = false;
    // A LOD group, a line ribbon, a trail and a sprite outline (DemoLOD.h).
    bool demoLOD = false;
    // The flag: a cloth on a skinned grid, draped by its wind (DemoCloth.h).
    bool demoCloth = false;
    // Two falling 2D bodies, a crate and a feather (DemoPhysics2D.h).
    bool demoPhysics2D = false;
    // Hills with a terrain collider and a boulder resting on them (DemoTerrain.h).
    bool demoTerrain = false;
    // The navmesh over the ground, with NavProbe (DemoNavigation.h).
    bool demoNavigation = false;
    // The fountain: a looping particle system with a burst (DemoParticles.h).
    bool demoParticles = false;
    // The embers and the hail: legacy particles, with LegacyParticleProbe (DemoLegacyParticles.h).
    bool demoLegacyParticles = false;
    // The legacy clip "LegacySwing" in the resources container, with ClipProbe (DemoAnimation.h).
    bool demoAnimator = false;
    // The "Mannequin": a humanoid built at write time, waving (DemoMannequin.h).
    bool demoHumanoid = false;
    // The "Beacon" cube with its legacy clips and AnimationProbe (DemoLegacyAnimation.h).
    bool demoLegacyAnimation = false;
    // The profiler probe on the camera (Demo/Scripts/ProfilerProbe.cs): 60
    // frames recorded into the persistent folder's profiler log.
    bool demoProfiler = false;
    // The network probe on the camera (Demo/Scripts/NetworkProbe.cs): a
    // legacy multiplayer server on port 25010 (the listen address is the
    // player's setting).
    bool demoNetwork = false;
    // On the camera, a probe that runs two transport hosts on 127.0.0.1; the
    // transport's managed assembly ships in the game's managed folder (as
    // it does for any game whose scripts reference it).
    bool demoTransport = false;
    // A development build: the tools link on, connecting to a tool on
    // 127.0.0.1 ("PlayerConnectionConfigFile" = "connect 127.0.0.1") and
    // announcing to 127.0.0.1 only ("PlayerConnectionNetwork").
    bool development = false;
    // The graph probe on the camera (Demo/Scripts/GraphProbe.cs): a mixer of
    // two script playables, re-timed, paused and one input released.
    bool demoPlayables = false;
    // The GUI panel on the camera (Demo/Scripts/GuiPanel.cs): a window drawn
    // through OnGUI, its event counts logged once a second; the built-in
    // resource file gets the GUI's skin (BuiltinGameSkin.h) and font.
    bool demoGUI = false;
    // An overlay canvas with a nested half-alpha canvas and a world-space
    // canvas, their images filled by CanvasProbe (DemoCanvas.h).
    bool demoCanvas = false;
    // The stereo run (DemoVR.h): the stand-in VR device enabled, its plug-in
    // installed and signed, the key's public half written to this file.
    bool demoVR = false;
    std::string demoVRPluginKeyPath;
    bool nativeResolution = true;
    int screenWidth = 1024;
    int screenHeight = 768;
};

bool WriteBuiltGameFolder(const std::string& appPath, const std::string& persistentPath, const GameFolderOptions& options,
                          std::string* error);

// The managed class of the first scene's script component (none when the
// class name is empty).
struct FirstSceneScript
{
    std::string className;
    std::string nameSpace;
    std::string assemblyName;
};
// The demo game's camera script (Demo/Scripts).
const char* const kDemoCameraScriptClass = "CameraCounter";
const char* const kDemoCameraScriptNamespace = "KorviDemo";
const char* const kDemoProfilerProbeScriptClass = "ProfilerProbe";
// The probe's script asset and component in the first scene.
enum { kDemoProfilerProbeScriptLocalID = 1700, kDemoProfilerProbeComponentLocalID = 1701 };
const char* const kDemoNetworkProbeScriptClass = "NetworkProbe";
enum { kDemoNetworkProbeScriptLocalID = 3750, kDemoNetworkProbeComponentLocalID = 3751 };
const char* const kDemoTransportProbeScriptClass = "TransportProbe";
const char* const kTransportAssemblyName = "KorviEngine.Networking.dll";
enum { kDemoTransportProbeScriptLocalID = 4050, kDemoTransportProbeComponentLocalID = 4051 };
const char* const kDemoGraphProbeScriptClass = "GraphProbe";
enum { kDemoGraphProbeScriptLocalID = 1702, kDemoGraphProbeComponentLocalID = 1703 };
const char* const kDemoGuiPanelScriptClass = "GuiPanel";
enum { kDemoGuiPanelScriptLocalID = 1752, kDemoGuiPanelComponentLocalID = 1753 };

// Writes the demo's start-up image; false when the file cannot be written.
bool WriteSplashImage(const std::string& path);
// The first scene's two serialized files, with the demo parts the options ask for.
bool WriteFirstSceneFiles(const std::string& scenePath, const std::string& sharedAssetsPath, std::string* error,
                          const FirstSceneScript& script = FirstSceneScript(), const GameFolderOptions& options = GameFolderOptions());
const char* const kFirstSceneCameraName = "Main Camera";
// The colour the first scene's camera clears to (what the demo's screenshot shows).
const ColorRGBAf kFirstSceneCameraColor(0.2f, 0.3f, 0.4f, 1.0f);
// The first scene's flat ambient light (its render settings' sky colour).
const ColorRGBAf kFirstSceneAmbientColor(0.212f, 0.227f, 0.259f, 1.0f);
const float kFirstSceneCameraFov = 60.0f;
const float kFirstSceneCameraNear = 0.3f;
const float kFirstSceneCameraFar = 100.0f;

class Object;
// One serialized file of live objects, each under its local identifier.
bool WriteSerializedObjectFile(const std::string& path, const std::vector<std::pair<int64_t, Object*> >& objects, std::string* error);
