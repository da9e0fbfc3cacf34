// korvi-gamefolder: writes a built-game folder for the desktop host.
//   korvi-gamefolder <app folder> <persistent folder> [options]
//     --no-data-folder         the application folder only
//     --no-global-managers     the data folder without globalgamemanagers
//     --no-managed             the data folder without its Managed folder
//     --no-engine-assembly     the Managed folder without KorviEngine.dll
//     --no-game-scripts        without the game's assembly and its camera script:
//                              the scene keeps its stored pose
//     --sky                    the camera clears with the demo's one-colour sky
//     --sprite                 the demo's sprite beside the cube
//     --quad                   the first scene also shows the built-in quad
//     --skinned                the demo's skinned strip, its upper bone moved by a script
//     --bodies                 the first scene also has a falling and a drifting body
//                              drawn with the demo's coloured material
//     --lit-cube               the cube lit by the scene's Sun and Lamp
//     --joints                 a motorised gate, a hanging chain and a car on wheels
//     --occlusion              occlusion data: a far cube hidden behind a closed portal
//     --open-portal            the same with the portal open, so the far cube shows
//     --post-layers            a GUI texture, a halo on the cube, a lens flare and a projector
//     --text                   the built-in font, "DemoFont", a TextMesh above the cube and a GUIText at the lower right
//     --reflection             a realtime reflection probe and a sphere reflecting the sky and the cube
//     --light-probes           a light-probe asset of eight probes and a sphere lit by them
//     --lightmaps              a quad lit by a baked lightmap of the scene's lightmap settings
//     --ambient-cube           a cube lit by the ambient probe baked from the scene's sky
//     --shadows                the lit cube and the bodies, the cube casting the Sun's
//                              hard shadow onto the ground
//     --lod                    a LOD group, a line ribbon, a trail and a sprite outline
//     --profiler               the camera records 60 profiler frames into the persistent folder
//     --network                the camera starts a legacy multiplayer server on port 25010
//     --transport              the transport's assembly ships; the camera runs two transport hosts on 127.0.0.1
//     --development            a development build whose tools link connects to
//                              127.0.0.1:54999 (korvi-toolpeer listens there)
//     --playables              the camera builds a small playable graph and logs its callbacks
//     --gui                    the camera draws a GUI window through OnGUI and logs its event counts;
//                              the resource file gets the built-in skin and font
//     --canvas                 an overlay canvas (scale factor 2) with a nested half-alpha canvas, and a
//                              world-space canvas, their images filled by CanvasProbe
//     --cloth                  a flag: a cloth on a skinned grid, its top row pinned, blown
//                              by its wind over two sphere colliders in front of it
//     --physics2d              two 2D bodies, an interpolated crate and a feather, landing on a static ground
//                              at a tenth of the gravity
//     --terrain                hills behind the cube, with a terrain collider, and a boulder
//     --navigation             a navmesh over the ground, with a ramp, and NavProbe's queries
//                              dropped onto them
//     --particles              a fountain: a looping particle system with a burst at its start
//     --legacy-particles       legacy particles: embers left of the cube and hail bouncing on the ground
//     --animator               the legacy clip "LegacySwing" in the resources, and ClipProbe loading it
//                              (with "CubeBob", a clip built from its curve for the dancer controller)
//                              and "OptimizedStrip", a skinned strip without bone transforms bent by its Animator
//     --humanoid               the "Mannequin": a humanoid avatar built from its boxes' hierarchy, waving, and MannequinProbe
//     --legacy-animation       the "Beacon" cube bobbing with the legacy clip "bob", and AnimationProbe
//     --vr <key file>          the stereo run: the stand-in VR device enabled and its plug-in
//                              installed, signed with a key whose public half goes to <key file>
//     --screen <W>x<H>         a non-native default screen size
//     --scene <path>           a scene of the build (repeatable; replaces the default)
//     --no-scenes              an empty scene list
//     --product <name>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: korvi-gamefolder <app folder> <persistent folder> [--no-data-folder] [--no-global-managers] "
                        "[--no-managed] [--no-engine-assembly] [--no-game-scripts] [--sky] [--sprite] [--quad] [--skinned] [--bodies] [--joints] [--lit-cube] [--occlusion] [--open-portal] [--post-layers] [--text] [--reflection] [--light-probes] [--lightmaps] [--ambient-cube] [--shadows] [--lod] [--cloth] [--physics2d] [--terrain] [--navigation] [--particles] [--legacy-animation] [--legacy-particles] [--animator] [--humanoid] [--profiler] [--network] [--transport] [--playables] [--gui] [--canvas] [--development] [--vr KEYFILE] [--screen WxH] [--scene PATH]... [--no-scenes] [--product NAME]\n");
        return 2;
    }
    GameFolderOptions options;
    options.writeSplashImage = true;
    options.streamDemoTexture = true;
    bool scenesGiven = false;
    for (int i = 3; i < argc; i++)
    {
        const std::string option = argv[i];
        if (option == "--no-data-folder")
            options.writeDataFolder = false;
        else if (option == "--no-global-managers")
            options.writeGlobalManagers = false;
        else if (option == "--no-managed")
            options.writeManagedFolder = false;
        else if (option == "--no-engine-assembly")
            options.writeEngineAssembly = false;
        else if (option == "--no-game-scripts")
            options.gameAssembly.clear();
        else if (option == "--sky")
            options.demoSky = true;
        else if (option == "--sprite")
            options.demoSprite = true;
        else if (option == "--quad")
            options.demoQuad = true;
        else if (option == "--skinned")
            options.demoSkinned = true;
        else if (option == "--bodies")
            options.demoBodies = true;
        else if (option == "--joints")
            options.demoJoints = true;
        else if (option == "--lit-cube")
            options.demoLitCube = true;
        else if (option == "--occlusion")
            options.demoOcclusion = true;
        else if (option == "--open-portal")
            options.demoOcclusion = options.occlusionPortalOpen = true;
        else if (option == "--post-layers")
            options.demoPostLayers = true;
        else if (option == "--text")
            options.demoText = true;
        else if (option == "--reflection")
            options.demoReflection = true;
        else if (option == "--light-probes")
            options.demoLightProbes = true;
        else if (option == "--lightmaps")
            options.demoLightmaps = true;
        else if (option == "--ambient-cube")
            options.demoAmbientCube = true;
        else if (option == "--shadows")
            options.demoShadows = options.demoLitCube = options.demoBodies = true;
        else if (option == "--lod")
            options.demoLOD = true;
        else if (option == "--cloth")
            options.demoCloth = true;
        else if (option == "--physics2d")
            options.demoPhysics2D = true;
        else if (option == "--terrain")
            options.demoTerrain = true;
        else if (option == "--navigation")
            options.demoNavigation = true;
        else if (option == "--particles")
            options.demoParticles = true;
        else if (option == "--legacy-particles")
            options.demoLegacyParticles = true;
        else if (option == "--animator")
            options.demoAnimator = true;
        else if (option == "--humanoid")
            options.demoHumanoid = true;
        else if (option == "--legacy-animation")
            options.demoLegacyAnimation = true;
        else if (option == "--profiler")
            options.demoProfiler = true;
        else if (option == "--network")
            options.demoNetwork = true;
        else if (option == "--transport")
            options.demoTransport = true;
        else if (option == "--development")
            options.development = true;
        else if (option == "--playables")
            options.demoPlayables = true;
        else if (option == "--gui")
            options.demoGUI = true;
        else if (option == "--canvas")
            options.demoCanvas = true;
        else if (option == "--vr" && i + 1 < argc)
        {
            options.demoVR = true;
            options.demoVRPluginKeyPath = argv[++i];
        }
        else if (option == "--no-scenes")
        {
            options.scenes.clear();
            scenesGiven = true;
        }
        else if (option == "--screen" && i + 1 < argc &&
                 sscanf(argv[i + 1], "%dx%d", &options.screenWidth, &options.screenHeight) == 2)
        {
            options.nativeResolution = false;
            i++;
        }
        else if (option == "--scene" && i + 1 < argc)
        {
            if (!scenesGiven)
                options.scenes.clear();
            scenesGiven = true;
            options.scenes.push_back(argv[++i]);
        }
        else if (option == "--product" && i + 1 < argc)
            options.productName = argv[++i];
        else
        {
            fprintf(stderr, "korvi-gamefolder: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    RuntimeInitialize();
    InitializeEngineNoGraphics();
    std::string error;
    const bool written = WriteBuiltGameFolder(argv[1], argv[2], options, &error);
    if (!written)
        fprintf(stderr, "korvi-gamefolder: %s\n", error.c_str());
    return written ? 0 : 1;
}
