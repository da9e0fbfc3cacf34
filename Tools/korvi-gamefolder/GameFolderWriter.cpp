/*
 * Writes a complete game folder for the player: managed assemblies, global managers, built-in
 * resources, an optional VR plug-in and splash image, and the first scene with its shared assets.
 * Each serialized file follows one pattern: make objects in memory, add them to a writer under
 * fixed local identifiers, write, then destroy them. References to objects in another file, or to
 * objects that are never made, go through instance IDs mapped to a file index and a local
 * identifier. The writers keep pointers, so everything added must live until WriteToFile returns.
 */
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Camera/Camera.h"
#include "Tools/korvi-gamefolder/AssemblyReferences.h"
#include "Tools/korvi-gamefolder/DemoCompute.h"
#include "Tools/korvi-gamefolder/DemoAmbient.h"
#include "Tools/korvi-gamefolder/DemoAnimation.h"
#include "Tools/korvi-gamefolder/DemoMannequin.h"
#include "Tools/korvi-gamefolder/DemoOptimizedStrip.h"
#include "Tools/korvi-gamefolder/DemoLegacyAnimation.h"
#include "Tools/korvi-gamefolder/DemoCanvas.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Tools/korvi-gamefolder/DemoVR.h"
#include "Tools/korvi-gamefolder/DemoLightmaps.h"
#include "Tools/korvi-gamefolder/DemoLightProbes.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/DemoLitCube.h"
#include "Tools/korvi-gamefolder/DemoLOD.h"
#include "Tools/korvi-gamefolder/DemoAudio.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Tools/korvi-gamefolder/BuiltinGameSkin.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoCloth.h"
#include "Tools/korvi-gamefolder/DemoTerrain.h"
#include "Tools/korvi-gamefolder/DemoNavigation.h"
#include "Tools/korvi-gamefolder/DemoLegacyParticles.h"
#include "Tools/korvi-gamefolder/DemoParticles.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoSkinned.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/DemoOcclusion.h"
#include "Tools/korvi-gamefolder/DemoPostLayers.h"
#include "Tools/korvi-gamefolder/DemoText.h"
#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Tools/korvi-gamefolder/DemoJoints.h"
#include "Tools/korvi-gamefolder/DemoQuad.h"
#include "Tools/korvi-gamefolder/DemoReflection.h"
#include "Tools/korvi-gamefolder/DemoShadows.h"
#include "Tools/korvi-gamefolder/DemoPhysics2D.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/DemoProcedural.h"
#include "Tools/korvi-gamefolder/DemoTextureKinds.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/TextureFormat.h"

namespace
{
    // Instance IDs no live object has (negative, even), standing in for the
    // built-in shaders while the shader table is written.
    const int kBuiltinShaderPlaceholderIDs = -2000000;
    // The same for the text asset of the resources container.
    const int kGreetingPlaceholderID = -2100000;
    // The same for the demo's legacy clip there (its local identifier 2).
    const int kLegacyClipPlaceholderID = -2100001;
    const int64_t kLegacyClipLocalID = kDemoLegacyClipLocalID;
    // The same for the dancer's avatar and controller there.
    const int kDancerAvatarPlaceholderID = -2100004;
    // The placeholders have to differ from one another and from the built-in shaders' numbers,
    // which count down by two from -2000000; two objects on one ID would share one mapping.
    const int kDancerControllerPlaceholderID = -2100006;
    const int kBobClipPlaceholderID = -2100008;
    // The resources container's one asset: a text scripts load by path.
    const char kResourcesFile[] = "resources.assets";
    // Serves both as the path registered with the resource manager and as the text asset's name.
    const char kGreetingPath[] = "greeting";
    const char kGreetingText[] = "Hello from the resources container.";
    // Assemblies are copied from this system folder, and the managed folder's "mono/4.5" is a link
    // to it, so the folder must also exist where the player runs.
    const char kFrameworkAssemblyFolder[] = "/usr/lib/mono/4.5";
    const char* const kMonoNativeHelpers[] = {"libmono-native.so", "libMonoPosixHelper.so", "libmono-btls-shared.so"};

    // Creates every missing folder along the path, one prefix at a time: "/a/b" makes "/a" and
    // then "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix. An empty path
    // makes nothing and succeeds.
    bool MakeFolders(const std::string& path, std::string* error)
    {
        for (size_t at = 1; at <= path.size(); at++)
        {
            if (at != path.size() && path[at] != '/')
                continue;
            const std::string prefix = path.substr(0, at);
            // A folder that exists already is no error, so the writer can run again over an
            // earlier result.
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            {
                *error = "cannot create folder " + prefix + ": " + strerror(errno);
                return false;
            }
        }
        return true;
    }

    // Copies in blocks of 64 KB and replaces a file already at the destination. The source is
    // opened first, so a missing source leaves the destination untouched; a failure later on can
    // leave a partial copy.
    bool CopyFile(const std::string& from, const std::string& to, std::string* error)
    {
        FILE* in = fopen(from.c_str(), "rb");
        if (in == nullptr)
        {
            *error = "cannot read " + from + ": " + strerror(errno);
            return false;
        }
        FILE* out = fopen(to.c_str(), "wb");
        bool ok = out != nullptr;
        char buffer[65536];
        size_t n;
        while (ok && (n = fread(buffer, 1, sizeof(buffer), in)) > 0)
            ok = fwrite(buffer, 1, n, out) == n;
        // A read of zero bytes means either the end of the file or an error, and ferror tells the
        // two apart.
        ok = ok && !ferror(in);
        fclose(in);
        // Closing flushes the last buffered bytes, so a full disk may show up only here. The
        // result of the close therefore counts as part of the copy.
        if (out != nullptr && fclose(out) != 0)
            ok = false;
        if (!ok)
            *error = "cannot write " + to;
        return ok;
    }

    // An entry that already has the link's name is kept as it is, even if it points elsewhere. The
    // target is not checked: symlink succeeds for a path that does not exist.
    bool LinkInto(const std::string& target, const std::string& link, std::string* error)
    {
        if (symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
        {
            *error = "cannot link " + link + " to " + target + ": " + strerror(errno);
            return false;
        }
        return true;
    }

    // The class library's assemblies that the given ones reference, and
    // theirs in turn, copied into the managed folder, where the player's
    // runtime resolves a game's references (the class library's own folder
    // serves only its core library). Names the class library does not hold
    // are the game's own or the engine's.
    bool CopyReferencedFrameworkAssemblies(const std::string& managed, std::vector<std::string> pending, std::string* error)
    {
        // Names already handled. Class library assemblies can refer to each other in a circle, as
        // System and System.Xml do, and this set is what ends the walk.
        std::set<std::string> seen;
        while (!pending.empty())
        {
            const std::string assembly = pending.back();
            pending.pop_back();
            std::vector<std::string> references;
            // The reader's message does not have to name the file, so the path is put in front of
            // it.
            if (!ReadAssemblyReferencesFromFile(assembly, references, error))
            {
                *error = assembly + ": " + *error;
                return false;
            }
            for (const std::string& name : references)
            {
                const std::string framework = std::string(kFrameworkAssemblyFolder) + "/" + name + ".dll";
                // The insertion comes before the file check, so a name the class library does not
                // hold is looked up once and then skipped. The core library is left out because
                // the runtime loads it from its own folder.
                if (name == "mscorlib" || !seen.insert(name).second || access(framework.c_str(), R_OK) != 0)
                    continue;
                const std::string copy = managed + "/" + name + ".dll";
                if (!CopyFile(framework, copy, error))
                    return false;
                // The copy joins the list, so that its own references are followed in a later
                // round.
                pending.push_back(copy);
            }
        }
        return true;
    }

    // The transport's assembly goes with a game that asks for it or whose
    // scripts reference it: without it the runtime refuses such an assembly.
    bool ShipsTransportAssembly(const GameFolderOptions& options)
    {
        // Both the managed folder and the MonoManager's assembly list ask this function, which
        // keeps the shipped files and the listed names in step.
        if (options.demoTransport)
            return true;
        if (options.gameAssembly.empty())
            return false;
        std::vector<std::string> references;
        // An assembly that cannot be read counts as one without the reference. The message can be
        // dropped here because WriteManagedFolder copies the same file before it asks, and reports
        // the failure itself.
        std::string ignored;
        if (!ReadAssemblyReferencesFromFile(options.engineAssemblyFolder + "/Demo/" + options.gameAssembly, references, &ignored))
            return false;
        return std::find(references.begin(), references.end(), "KorviEngine.Networking") != references.end();
    }

    // KorviEngine.dll (with its debug symbols where built), the game's
    // assembly with the class library's assemblies it uses, and the
    // runtime's class library and config, as the player's managed folder
    // holds them.
    bool WriteManagedFolder(const std::string& managed, const GameFolderOptions& options, std::string* error)
    {
        // The subfolders come first, since the copies and links below do not create their own
        // parents.
        if (!MakeFolders(managed + "/User", error) || !MakeFolders(managed + "/mono", error))
            return false;
        if (options.writeEngineAssembly &&
            !CopyFile(options.engineAssemblyFolder + "/KorviEngine.dll", managed + "/KorviEngine.dll", error))
            return false;
        if (!options.gameAssembly.empty() &&
            !CopyFile(options.engineAssemblyFolder + "/Demo/" + options.gameAssembly, managed + "/User/" + options.gameAssembly, error))
            return false;
        // The transport's assembly is a game's own choice, shipped with its scripts.
        if (ShipsTransportAssembly(options) &&
            !CopyFile(options.engineAssemblyFolder + "/" + kTransportAssemblyName, managed + "/User/" + kTransportAssemblyName, error))
            return false;
        // Debug symbols are optional, so a failed copy is ignored and its message goes into a
        // throwaway string. Depending on the compiler used, one format, both or neither may be
        // there.
        for (const char* symbols : {".dll.mdb", ".pdb"})
        {
            std::string ignored;
            CopyFile(options.engineAssemblyFolder + "/KorviEngine" + symbols, managed + "/KorviEngine" + symbols, &ignored);
        }
        // The walk starts from the copies just made in the managed folder, not from the build
        // folder, so it sees what the player will load.
        std::vector<std::string> assemblies;
        if (options.writeEngineAssembly)
            assemblies.push_back(managed + "/KorviEngine.dll");
        if (!options.gameAssembly.empty())
            assemblies.push_back(managed + "/User/" + options.gameAssembly);
        if (!CopyReferencedFrameworkAssemblies(managed, assemblies, error))
            return false;
        if (!LinkInto(kFrameworkAssemblyFolder, managed + "/mono/4.5", error) || !LinkInto("/etc/mono/config", managed + "/mono/config", error))
            return false;
        // The runtime's config maps the class library's native helpers into
        // "lib" beside the managed folder (number formatting, sockets, TLS).
        const std::string lib = managed + "/../lib";
        // The path goes through "..", so the managed folder must already exist for it to resolve.
        // The result is "lib" in the data folder, next to "Managed".
        if (!MakeFolders(lib, error))
            return false;
        for (const char* helper : kMonoNativeHelpers)
            if (!LinkInto(std::string("/usr/lib/") + helper, lib + "/" + helper, error))
                return false;
        return true;
    }
}

// Each pair gives an object's local identifier and the object. The objects remain the caller's and
// must stay alive for the whole call, and an identifier may appear once.
bool WriteSerializedObjectFile(const std::string& path, const std::vector<std::pair<int64_t, Object*> >& objects, std::string* error)
{
    // The extra parentheses are needed: without them the line would declare a function named
    // writer instead of making an object.
    SerializedFileWriter writer((SerializedFileWriter::Settings()));
    for (const std::pair<int64_t, Object*>& object : objects)
        writer.AddObject(*object.second, object.first);
    if (!writer.WriteToFile(path))
    {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

namespace
{
    bool WriteTextFile(const std::string& path, const char* text, std::string* error)
    {
        FILE* file = fopen(path.c_str(), "w");
        const bool written = file != nullptr && fputs(text, file) >= 0;
        if (file != nullptr && fclose(file) != 0)
            return false;
        if (!written)
            *error = "cannot write " + path + ": " + strerror(errno);
        return written;
    }

    // The tools link of a development build, kept on this machine: a tool
    // on 127.0.0.1 is connected to, and announcements go to 127.0.0.1 only.
    bool WriteDevelopmentLinkFiles(const std::string& data, std::string* error)
    {
        return WriteTextFile(data + "/PlayerConnectionConfigFile", "connect 127.0.0.1", error) &&
               WriteTextFile(data + "/PlayerConnectionNetwork", "listen 127.0.0.1\nannounce 127.0.0.1\n", error);
    }
}

// Writes the parts the options ask for and stops at the first failure, leaving in place what was
// written so far. The scene files come last and are written whenever the data folder is, even if
// the global managers or built-in resources are switched off.
bool WriteBuiltGameFolder(const std::string& appPath, const std::string& persistentPath, const GameFolderOptions& options,
                          std::string* error)
{
    if (!MakeFolders(appPath, error) || !MakeFolders(persistentPath, error))
        return false;
    // Without a data folder the result is just the two empty folders; the splash image and the VR
    // plug-in are skipped as well.
    if (!options.writeDataFolder)
        return true;
    const std::string data = appPath + "/resources/Data";
    if (!MakeFolders(data + "/Resources", error))
        return false;
    if (options.writeManagedFolder && !WriteManagedFolder(data + "/Managed", options, error))
        return false;
    if (options.development && !WriteDevelopmentLinkFiles(data, error))
        return false;

    if (options.writeGlobalManagers)
    {
        // The managers are made as live objects, set up here, written under their slot numbers and
        // destroyed again. A new manager has to be entered in the managers list below, which
        // drives both the writing and the destruction.
        PlayerSettings* settings = MakeDemoObject<PlayerSettings>();
        settings->productName = options.productName.c_str();
        settings->companyName = options.companyName.c_str();
        settings->defaultIsNativeResolution = options.nativeResolution;
        settings->defaultScreenWidth = options.screenWidth;
        settings->defaultScreenHeight = options.screenHeight;
        InputManager* input = MakeDemoObject<InputManager>();
        TimeManager* time = MakeDemoObject<TimeManager>();
        MonoManager* mono = MakeDemoObject<MonoManager>();
        std::vector<std::string> assemblies = {kEngineAssemblyName, ""};
        // Before the game's assembly, whose scripts use it.
        if (options.writeManagedFolder && ShipsTransportAssembly(options))
            assemblies.push_back(kTransportAssemblyName);
        // The game's assembly goes last, after the assemblies it depends on.
        if (!options.gameAssembly.empty())
            assemblies.push_back(options.gameAssembly);
        mono->SetAssemblyNames(assemblies);
        DelayedCallManager* delayed = MakeDemoObject<DelayedCallManager>();
        settings->SetRenderingPathRuntime(kRenderPathForward);
        settings->SetDesiredColorSpace(kGammaColorSpace);
        BuildSettings* build = MakeDemoObject<BuildSettings>();
        build->enableDynamicBatching = false;
        build->isDebugBuild = options.development;
        // A development build renders on its render thread, as the frame
        // debugger needs.
        if (options.development)
            settings->SetMTRenderingRuntime(true);
        if (options.demoVR)
            SetDemoVRBuildSettings(*build);
        // No run-on-load methods: the lists are empty.
        RuntimeInitializeOnLoadManager* runOnLoad = MakeDemoObject<RuntimeInitializeOnLoadManager>();
        // One quality level, cheap enough for any TV; the built-in features on their defaults.
        QualitySettings* quality = MakeDemoObject<QualitySettings>();
        quality->Reset();
        // Replaces the levels that Reset set up with a single one, so index 0 is the one valid
        // choice. The shadow settings change that entry in place and therefore have to come after
        // the assignment.
        quality->GetQualitySettingsForEditing().assign(1, QualitySettings::GetBuiltinLevel(0));
        if (options.demoShadows)
            SetDemoShadowsQuality(quality->GetQualitySettingsForEditing()[0]);
        quality->SetCurrentIndex(0, false);
        // The demo's realtime probe renders only where the level allows realtime probes.
        if (options.demoReflection)
            quality->SetRealtimeReflectionProbes(true);
        GraphicsSettings* graphics = MakeDemoObject<GraphicsSettings>();
        graphics->Reset();
        // The audio settings on their defaults: the player starts the audio kit.
        AudioManager* audio = MakeDemoObject<AudioManager>();
        audio->Reset();
        PhysicsManager* physics = MakeDemoObject<PhysicsManager>();
        // The 2D settings on their defaults (gravity (0, -9.81)).
        Physics2DSettings* physics2D = MakeDemoObject<Physics2DSettings>();
        physics2D->Reset();
        // The navigation areas on their defaults ("Walkable", "Not Walkable", "Jump").
        NavMeshAreas* areas = MakeDemoObject<NavMeshAreas>();
        areas->Reset();
        // The legacy multiplayer settings on their defaults (send rate 15, no
        // network-instantiable prefabs).
        NetworkManager* network = MakeDemoObject<NetworkManager>();
        network->Reset();
        ResourceManager* resources = MakeDemoObject<ResourceManager>();
        // Registers the path with a placeholder instead of a live object, as the text belongs to
        // another file. The matching MapReference call is further down; without it the container's
        // entry would lead nowhere.
        resources->AddResource(kGreetingPath, kGreetingPlaceholderID);
        // The same option guards three places: these entries, the mappings in the manager file,
        // and the objects added to the resources file. They must change together.
        if (options.demoAnimator)
        {
            resources->AddResource(kDemoLegacyClipName, kLegacyClipPlaceholderID);
            resources->AddResource(kDemoDancerAvatarName, kDancerAvatarPlaceholderID);
            resources->AddResource(kDemoDancerControllerName, kDancerControllerPlaceholderID);
            resources->AddResource(kDemoCubeBobClipName, kBobClipPlaceholderID);
        }
        for (const std::string& scene : options.scenes)
            build->scenes.push_back(core::string(scene.c_str()));
        // The manager of context slot n is stored under local identifier n + 1.
        const std::vector<std::pair<int64_t, Object*> > managers = {
            {ManagerContext::kPlayerSettings + 1, settings}, {ManagerContext::kInputManager + 1, input},
            {ManagerContext::kTimeManager + 1, time}, {ManagerContext::kBuildSettings + 1, build},
            {ManagerContext::kRuntimeInitializeOnLoadManager + 1, runOnLoad},
            {ManagerContext::kMonoManager + 1, mono}, {ManagerContext::kDelayedCallManager + 1, delayed},
            {ManagerContext::kGraphicsSettings + 1, graphics}, {ManagerContext::kQualitySettings + 1, quality},
            {ManagerContext::kAudioManager + 1, audio}, {ManagerContext::kPhysicsManager + 1, physics},
            {ManagerContext::kPhysics2DSettings + 1, physics2D}, {ManagerContext::kResourceManager + 1, resources},
            {ManagerContext::kNavMeshAreas + 1, areas}, {ManagerContext::kNetworkManager + 1, network}};
        // The shader table names the built-in shaders of the resource file.
        ScriptMapper* mapper = MakeDemoObject<ScriptMapper>();
        // References are mapped on this writer before it writes, because the mapping is what turns
        // a placeholder into a file and a local identifier.
        SerializedFileWriter managerWriter((SerializedFileWriter::Settings()));
        if (options.writeBuiltinResources)
        {
            // The index of the built-in resource file among this file's externals. Inside this
            // block the name hides the ResourceManager pointer declared above.
            const int resources = managerWriter.AddExternal(kDefaultResourcesPath);
            int placeholder = kBuiltinShaderPlaceholderIDs;
            for (const BuiltinShaderSource& s : MakeBuiltinShaderSources())
            {
                // Each shader gets the next placeholder, -2000000, then -2000002 and so on, mapped
                // to its identifier in the built-in resource file. The shader table and the
                // graphics settings then refer to the shader by that number, without a shader
                // object being made.
                managerWriter.MapReference(placeholder, resources, s.fileID);
                mapper->AddBuiltinShader(s.shaderName, PPtr<Shader>(placeholder));
                SetBuiltinPostLayerShaderSetting(*graphics, s.shaderName, PPtr<Shader>(placeholder));
                placeholder -= 2;
            }
            // Needs the index of the built-in resource file, which is why it is in this block:
            // without built-in resources the shadow settings for graphics are not made.
            if (options.demoShadows)
                SetDemoShadowsGraphics(*graphics, managerWriter, resources);
        }
        // The 1 is the local identifier under which the greeting is added to the resources file
        // below; the two have to match.
        managerWriter.MapReference(kGreetingPlaceholderID, managerWriter.AddExternal(kResourcesFile), 1);
        if (options.demoAnimator)
        {
            const int resourcesFile = managerWriter.AddExternal(kResourcesFile);
            managerWriter.MapReference(kLegacyClipPlaceholderID, resourcesFile, kLegacyClipLocalID);
            managerWriter.MapReference(kDancerAvatarPlaceholderID, resourcesFile, kDemoDancerAvatarLocalID);
            managerWriter.MapReference(kDancerControllerPlaceholderID, resourcesFile, kDemoDancerControllerLocalID);
            managerWriter.MapReference(kBobClipPlaceholderID, resourcesFile, kDemoBobClipLocalID);
        }
        for (const std::pair<int64_t, Object*>& manager : managers)
            managerWriter.AddObject(*manager.second, manager.first);
        managerWriter.AddObject(*mapper, ManagerContext::kScriptMapper + 1);
        // The result is kept rather than acted on at once, so that the objects are destroyed on
        // failure too. The message is put together before that, while errno still belongs to the
        // write.
        bool written = managerWriter.WriteToFile(data + "/globalgamemanagers");
        if (!written)
            *error = "cannot write " + data + "/globalgamemanagers: " + strerror(errno);
        DestroySingleObject(mapper);
        for (const std::pair<int64_t, Object*>& manager : managers)
            DestroySingleObject(manager.second);
        if (!written)
            return false;
        // An empty preload list, alone in its file as object 1.
        PreloadData* preload = MakeDemoObject<PreloadData>();
        SerializedFileWriter assets((SerializedFileWriter::Settings()));
        assets.AddObject(*preload, 1);
        const bool assetsWritten = assets.WriteToFile(data + "/globalgamemanagers.assets");
        DestroySingleObject(preload);
        if (!assetsWritten)
        {
            *error = "cannot write " + data + "/globalgamemanagers.assets";
            return false;
        }
        TextAsset* greeting = MakeDemoObject<TextAsset>();
        greeting->SetName(kGreetingPath);
        greeting->SetScriptDontDirty(kGreetingText);
        SerializedFileWriter resourcesWriter((SerializedFileWriter::Settings()));
        resourcesWriter.AddObject(*greeting, 1);
        // Stays null without the animator demo, and the steps below test the pointer rather than
        // the option again.
        AnimationClip* legacyClip = options.demoAnimator ? MakeDemoLegacySwingClip() : nullptr;
        if (legacyClip != nullptr)
            resourcesWriter.AddObject(*legacyClip, kLegacyClipLocalID);
        // Adds its assets to the writer and has to live past WriteToFile; the pointer holds it
        // until this block ends. It is given the game's assembly name along with the writer.
        std::unique_ptr<DemoDancerAssets> dancer(options.demoAnimator ? new DemoDancerAssets(resourcesWriter, options.gameAssembly) : nullptr);
        const bool resourcesWritten = resourcesWriter.WriteToFile(data + "/" + kResourcesFile);
        DestroySingleObject(greeting);
        if (legacyClip != nullptr)
            DestroySingleObject(legacyClip);
        if (!resourcesWritten)
        {
            *error = "cannot write " + data + "/" + kResourcesFile;
            return false;
        }
    }
    if (options.writeBuiltinResources)
    {
        // The shadow demo starts from its own set of rows, the others from the default set. Font
        // and skin rows are then appended to whichever was chosen, so the file has to be written
        // after both.
        std::vector<BuiltinResourceRow> rows = options.demoShadows ? DemoShadowsBuiltinResourceRows() : DefaultBuiltinResourceRows();
        // The GUI panel's text is in the built-in font too.
        if ((options.demoText || options.demoGUI) && !AppendBuiltinFontRows(rows, error))
            return false;
        // The GUI panel draws in the built-in skin.
        if (options.demoGUI)
            AppendBuiltinGameSkinRows(rows);
        // This file goes into the application folder itself, not into the data folder with the
        // other serialized files.
        if (!WriteBuiltinResourceFile(appPath + "/" + kBuiltinResourceFileInAppFolder, rows, error))
            return false;
    }
    // Runs after the application folder was made, which the plug-in's own folder and signature
    // file need. The build settings that name the plug-in are written separately, with the global
    // managers.
    if (options.demoVR && !WriteDemoVRPlugin(appPath, options.demoVRPluginKeyPath, error))
        return false;
    if (options.writeSplashImage && !WriteSplashImage(appPath + "/app_splash.png"))
    {
        *error = "cannot write " + appPath + "/app_splash.png";
        return false;
    }
    // Without a game assembly the class name stays unset, and WriteFirstSceneFiles takes that as a
    // scene without scripts: the camera gets no script component and no probe is added.
    FirstSceneScript script;
    if (!options.gameAssembly.empty())
    {
        script.className = kDemoCameraScriptClass;
        script.nameSpace = kDemoCameraScriptNamespace;
        script.assemblyName = options.gameAssembly;
    }
    return WriteFirstSceneFiles(data + "/level0", data + "/sharedassets0.assets", error, script, options);
}

bool WriteSplashImage(const std::string& path)
{
    // A 64 x 36 picture: a vertical blue gradient with a light band across.
    const int kWidth = 64;
    // The height bounds the gradient: the last row is 35, where blue reaches 90 + 35 * 4 = 230,
    // green 110 and red 55. A picture of 42 rows or more would push blue past 255 and make it wrap
    // around.
    const int kHeight = 36;
    Image image(kWidth, kHeight, kTexFormatRGB24);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
        {
            // Three bytes per pixel, matching the RGB24 format chosen for the image. The row
            // pointer is asked for each row, so padding between rows does no harm.
            uint8_t* pixel = image.GetRowPtr(y) + x * 3;
            // Six rows around the middle: with a height of 36 the band covers rows 15 to 20.
            const bool band = y >= kHeight / 2 - 3 && y < kHeight / 2 + 3;
            pixel[0] = band ? 230 : uint8_t(20 + y);
            pixel[1] = band ? 230 : uint8_t(40 + y * 2);
            pixel[2] = band ? 230 : uint8_t(90 + y * 4);
        }
    return ConvertImageToPNGFile(image, path.c_str());
}

// Builds the shared assets first and the scene second, since scene objects refer to the assets by
// local identifier. Every optional demo has an asset half and a scene half, tied together by its
// option or by a null test on the asset pointer. The scene file is written inside the block that
// owns the scene objects, and the shared file at the end, while the asset holders are still alive.
bool WriteFirstSceneFiles(const std::string& scenePath, const std::string& sharedAssetsPath, std::string* error,
                          const FirstSceneScript& script, const GameFolderOptions& options)
{
    // The demo font's bytes come first: without them no file is begun.
    std::vector<uint8_t> demoFontData;
    if (options.demoText && !ReadDemoFontData(demoFontData, error))
        return false;
    // The shared assets: the scene's preload list as object 1, the demo's
    // texture, material and variants, and the cube's mesh, shader and material.
    PreloadData* preload = MakeDemoObject<PreloadData>();
    SerializedFileWriter shared;
    // The preload list is added while still empty. This works because the writer keeps a pointer:
    // the entries that the asset classes append afterwards are in the list by the time the file is
    // written.
    shared.AddObject(*preload, 1);
    // With streaming on, the pixels go into a ".resS" file beside the shared assets; that file is
    // written during construction, which is why validity is checked straight away and not after
    // WriteToFile.
    const DemoSharedAssets demoAssets(shared, *preload, options.streamDemoTexture ? sharedAssetsPath + ".resS" : std::string());
    if (!demoAssets.IsValid())
    {
        *error = "cannot write " + sharedAssetsPath + ".resS";
        return false;
    }
    const DemoSharedMaterials demoMaterials(shared, *preload);
    const DemoTextureKindAssets demoTextureKinds(shared, *preload);
    const DemoProceduralAssets demoProcedural(shared, *preload);
    AddDemoComputeShader(shared, *preload);
    const DemoCubeSharedAssets cubeAssets(shared, *preload, options.demoSky);
    // Left null without the option, and passed on as a null pointer to the cube's scene objects,
    // which are made either way.
    std::unique_ptr<DemoLitCubeSharedAssets> litCubeAssets;
    if (options.demoLitCube)
        litCubeAssets.reset(new DemoLitCubeSharedAssets(shared, *preload));
    std::unique_ptr<DemoLODSharedAssets> lodAssets(options.demoLOD ? new DemoLODSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoParticlesSharedAssets> particleAssets(options.demoParticles ? new DemoParticlesSharedAssets(shared, *preload) : nullptr);
    // Borrows the demo texture, so demoAssets has to outlive it; declared earlier in the same
    // function, it is destroyed later.
    std::unique_ptr<DemoLegacyParticlesSharedAssets> legacyParticleAssets(
        options.demoLegacyParticles ? new DemoLegacyParticlesSharedAssets(shared, *preload, demoAssets.GetTexture()) : nullptr);
    const DemoAudioSharedAssets audioAssets(shared, *preload, sharedAssetsPath);
    if (!audioAssets.IsValid())
    {
        *error = "cannot write the demo's audio resource beside " + sharedAssetsPath;
        DestroySingleObject(preload);
        return false;
    }
    std::unique_ptr<DemoSpriteSharedAssets> spriteAssets;
    // The constructor takes the texture by reference, so the null test has to come first. Without
    // a texture there are no sprite assets, and the sprite's scene objects are left out too.
    if (options.demoSprite && demoAssets.GetTexture() != nullptr)
        spriteAssets.reset(new DemoSpriteSharedAssets(shared, *preload, *demoAssets.GetTexture()));
    std::unique_ptr<DemoSkinnedSharedAssets> skinnedAssets;
    if (options.demoSkinned)
        skinnedAssets.reset(new DemoSkinnedSharedAssets(shared, *preload));
    std::unique_ptr<DemoClothSharedAssets> clothAssets(options.demoCloth ? new DemoClothSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoNavigationSharedAssets> navigationAssets(options.demoNavigation ? new DemoNavigationSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoTerrainSharedAssets> terrainAssets(options.demoTerrain ? new DemoTerrainSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoReflectionSharedAssets> reflectionAssets(options.demoReflection ? new DemoReflectionSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoLightProbesSharedAssets> lightProbeAssets(options.demoLightProbes ? new DemoLightProbesSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoLightmapSharedAssets> lightmapAssets(options.demoLightmaps ? new DemoLightmapSharedAssets(shared, *preload) : nullptr);
    std::unique_ptr<DemoAmbientSharedAssets> ambientAssets(options.demoAmbientCube ? new DemoAmbientSharedAssets(shared, *preload) : nullptr);
    // Made for the bodies demo and used by the shadow demo as well: shadows without bodies get no
    // receiver, because there is no ground material to give it.
    std::unique_ptr<DemoGroundSharedAssets> groundAssets;
    if (options.demoBodies)
        groundAssets.reset(new DemoGroundSharedAssets(shared, *preload));
    std::unique_ptr<DemoPostLayerSharedAssets> postLayerAssets(options.demoPostLayers ? new DemoPostLayerSharedAssets(shared, *preload) : nullptr);
    if (options.demoShadows && groundAssets != nullptr)
        AddDemoShadowReceiver(shared, *preload, *groundAssets->GetMaterial());

    // The scene: the camera's game object and its transform, with a script
    // class its script asset (3) and script component (4), the camera (5),
    // the scene's render settings (6), its lightmap settings (7) and the
    // cube's objects. The camera
    // stays at the origin unturned, so it looks along world +z at the cube.
    GameObject& camera = CreateGameObject(kFirstSceneCameraName, "Transform", "Camera", nullptr);
    // Tagged "MainCamera" (tag 5), so scripts find it as the main camera.
    camera.SetTag(5);
    Camera& cameraComponent = *camera.QueryComponent<Camera>();
    // With the sky demo the camera clears to the skybox; otherwise it clears to the background
    // colour set on the next line, which is stored in both cases.
    cameraComponent.SetClearFlags(options.demoSky ? Camera::kClearSkybox : Camera::kClearSolidColor);
    cameraComponent.SetBackgroundColor(kFirstSceneCameraColor);
    cameraComponent.SetFov(kFirstSceneCameraFov);
    cameraComponent.SetNear(kFirstSceneCameraNear);
    cameraComponent.SetFar(kFirstSceneCameraFar);
    if (options.demoVR)
        SetDemoVRCamera(cameraComponent);
    // Set up with flat ambient light as a base. The reflection and ambient demos receive this same
    // object below and may change it, so its contents are final only when the scene is written.
    RenderSettings* renderSettings = MakeDemoObject<RenderSettings>();
    renderSettings->Reset();
    renderSettings->SetUseFogNoDirty(false);
    renderSettings->SetAmbientMode(kAmbientFlat);
    renderSettings->SetAmbientSkyColor(kFirstSceneAmbientColor);
    // The settings the render loops take their snapshot from: no lightmaps
    // unless the demo's lightmapped quad brings its one; with the demo's
    // light probes they name its probe asset.
    LightmapSettings* lightmapSettings = MakeDemoObject<LightmapSettings>();
    SerializedFileWriter scene;
    // Scene files name their shared assets relative to the data folder.
    const int sharedIndex = scene.AddExternal("sharedassets0.assets");
    // The scene must refer to the sky material in the shared file, not hold a copy. Mapping the
    // live object's instance ID to its local identifier there does that, and the render settings
    // then name it by the same ID.
    if (Material* sky = cubeAssets.GetSkyMaterial())
    {
        scene.MapReference(sky->GetInstanceID(), sharedIndex, kDemoSkyMaterialLocalID);
        renderSettings->SetSkyboxMaterial(PPtr<Material>(sky->GetInstanceID()));
    }
    // Local identifiers in the scene are fixed: 1 and 2 for the camera object and its transform, 5
    // to 7 for the camera component and the two settings. Numbers 3 and 4 are reserved for the
    // script, even when there is none.
    scene.AddObject(camera, 1);
    scene.AddObject(camera.GetComponentTransform(), 2);
    scene.AddObject(cameraComponent, 5);
    scene.AddObject(*renderSettings, 6);
    scene.AddObject(*lightmapSettings, 7);
    MonoScript* asset = nullptr;
    DozuZerorarod* component = nullptr;
    if (!script.className.empty())
    {
        // The asset and the component have different owners: the component belongs to the camera
        // and goes with it, while the asset is destroyed on its own at the end. Joining the camera
        // after it was added is fine, since the writer reads the camera when it writes.
        asset = MakeDemoScript(script.className.c_str(), script);
        component = &AddDemoScriptComponent(camera, *asset);
        scene.AddObject(*asset, 3);
        scene.AddObject(*component, 4);
    }
    MonoScript* probeAsset = nullptr;
    // The probes need the game's assembly as well as their option, because their classes live in
    // it. Each has its own pair of local identifiers, so any combination of options gives the same
    // numbers.
    if (!script.className.empty() && options.demoProfiler)
    {
        probeAsset = MakeDemoScript(kDemoProfilerProbeScriptClass, script);
        scene.AddObject(*probeAsset, kDemoProfilerProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(camera, *probeAsset), kDemoProfilerProbeComponentLocalID);
    }
    if (!script.className.empty() && options.demoNetwork)
    {
        MonoScript* networkAsset = MakeDemoScript(kDemoNetworkProbeScriptClass, script);
        scene.AddObject(*networkAsset, kDemoNetworkProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(camera, *networkAsset), kDemoNetworkProbeComponentLocalID);
    }
    if (!script.className.empty() && options.demoTransport)
    {
        MonoScript* transportAsset = MakeDemoScript(kDemoTransportProbeScriptClass, script);
        scene.AddObject(*transportAsset, kDemoTransportProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(camera, *transportAsset), kDemoTransportProbeComponentLocalID);
    }
    MonoScript* graphAsset = nullptr;
    if (!script.className.empty() && options.demoPlayables)
    {
        graphAsset = MakeDemoScript(kDemoGraphProbeScriptClass, script);
        scene.AddObject(*graphAsset, kDemoGraphProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(camera, *graphAsset), kDemoGraphProbeComponentLocalID);
    }
    MonoScript* guiAsset = nullptr;
    if (!script.className.empty() && options.demoGUI)
    {
        guiAsset = MakeDemoScript(kDemoGuiPanelScriptClass, script);
        scene.AddObject(*guiAsset, kDemoGuiPanelScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(camera, *guiAsset), kDemoGuiPanelComponentLocalID);
    }
    bool sceneWritten = false;
    // Starts as true so that a scene without the flag passes; the cloth demo alone can clear it.
    bool clothPinned = true;
    {
        // The objects in this block must exist while the scene is written, and they are gone at
        // its closing brace, before the camera and the shared assets they refer to. Moving the
        // write outside the block would leave the writer with dangling pointers.
        const DemoCubeSceneObjects cube(scene, sharedIndex, cubeAssets, script, litCubeAssets.get());
        const DemoLightSceneObjects lights(scene);
        std::unique_ptr<DemoLightProbesSceneObjects> lightProbes(
            lightProbeAssets != nullptr ? new DemoLightProbesSceneObjects(scene, sharedIndex, *lightProbeAssets, *lightmapSettings) : nullptr);
        std::unique_ptr<DemoLightmapSceneObjects> lightmapped(
            lightmapAssets != nullptr ? new DemoLightmapSceneObjects(scene, sharedIndex, *lightmapAssets, *lightmapSettings) : nullptr);
        const DemoAudioSceneObjects audio(scene, sharedIndex, audioAssets, camera, script);
        std::unique_ptr<DemoSpriteSceneObjects> sprite;
        if (spriteAssets != nullptr)
            sprite.reset(new DemoSpriteSceneObjects(scene, sharedIndex, *spriteAssets));
        std::unique_ptr<DemoQuadSceneObjects> quad;
        if (options.demoQuad)
            quad.reset(new DemoQuadSceneObjects(scene, sharedIndex));
        std::unique_ptr<DemoSkinnedSceneObjects> skinned;
        if (skinnedAssets != nullptr)
            skinned.reset(new DemoSkinnedSceneObjects(scene, sharedIndex, *skinnedAssets, *cubeAssets.GetMaterial(), kDemoCubeMaterialLocalID,
                                                      script));
        std::unique_ptr<DemoBodiesSceneObjects> bodies;
        // Dereferencing the ground assets is sound because they were made under this same option.
        if (options.demoBodies)
            bodies.reset(new DemoBodiesSceneObjects(scene, sharedIndex, *groundAssets, camera, script));
        std::unique_ptr<DemoReflectionSceneObjects> reflection(
            reflectionAssets != nullptr ? new DemoReflectionSceneObjects(scene, sharedIndex, *reflectionAssets, *renderSettings) : nullptr);
        // After the reflection, which names its two-colour sky unless a sky is named: the ambient is baked from the sky named last.
        std::unique_ptr<DemoAmbientSceneObjects> ambient;
        if (ambientAssets != nullptr)
        {
            // Gives the light of the reflection demo's sky for a direction: the upper colour for y
            // of 0 or more, the lower colour below the horizon. Both this function object and the
            // pointer to it are valid only inside the enclosing block, so the ambient objects may
            // use them only during construction.
            const DemoSkyRadiance twoColorSky = [](const Vector3f& d) { return d.y >= 0.0f ? kDemoReflectionSkyUpper : kDemoReflectionSkyLower; };
            // Compares the material the render settings name now with the reflection demo's own.
            // If another sky was named, the two colours would be wrong for it, and a null pointer
            // is passed instead.
            const bool reflectionSky = reflectionAssets != nullptr &&
                                       renderSettings->GetSkyboxMaterial().GetInstanceID() == reflectionAssets->GetSkyMaterial()->GetInstanceID();
            ambient.reset(new DemoAmbientSceneObjects(scene, sharedIndex, *ambientAssets, *renderSettings, reflectionSky ? &twoColorSky : nullptr));
        }
        std::unique_ptr<DemoOcclusionSceneObjects> occlusion;
        if (options.demoOcclusion)
            occlusion.reset(new DemoOcclusionSceneObjects(scene, sharedIndex, cubeAssets, script, options.occlusionPortalOpen));
        // Needs the sun from the lights and the ground from the bodies, so it has to follow both
        // and does nothing when the bodies demo is off.
        if (options.demoShadows && bodies != nullptr)
            SetDemoShadowsLights(lights.GetSun(), bodies->GetGround());
        std::unique_ptr<DemoPostLayerSceneObjects> postLayers(
            postLayerAssets != nullptr ? new DemoPostLayerSceneObjects(scene, sharedIndex, *postLayerAssets, camera) : nullptr);
        std::unique_ptr<DemoTextSceneObjects> text(options.demoText ? new DemoTextSceneObjects(scene, camera, demoFontData, script) : nullptr);
        std::unique_ptr<DemoJointsSceneObjects> joints;
        if (options.demoJoints)
            joints.reset(new DemoJointsSceneObjects(scene, sharedIndex, script));
        std::unique_ptr<DemoLODSceneObjects> lod(
            options.demoLOD ? new DemoLODSceneObjects(scene, sharedIndex, cubeAssets, *lodAssets, cube.GetCube(), script) : nullptr);
        std::unique_ptr<DemoClothSceneObjects> flag(clothAssets != nullptr ? new DemoClothSceneObjects(scene, sharedIndex, *clothAssets,
                                                                                                       *cubeAssets.GetMaterial(),
                                                                                                       kDemoCubeMaterialLocalID, script)
                                                                         : nullptr);
        // The sprite assets may be null here; the 2D demo then gets a null pointer and is still
        // made.
        std::unique_ptr<DemoPhysics2DSceneObjects> bodies2D(
            options.demoPhysics2D ? new DemoPhysics2DSceneObjects(scene, sharedIndex, spriteAssets.get(), script) : nullptr);
        std::unique_ptr<DemoTerrainSceneObjects> hills(terrainAssets != nullptr ? new DemoTerrainSceneObjects(scene, sharedIndex, *terrainAssets, script)
                                                                                 : nullptr);
        std::unique_ptr<DemoNavigationSceneObjects> navigation(
            navigationAssets != nullptr ? new DemoNavigationSceneObjects(scene, sharedIndex, *navigationAssets, script, *cubeAssets.GetMaterial(), kDemoCubeMaterialLocalID) : nullptr);
        std::unique_ptr<DemoParticlesSceneObjects> fountain(particleAssets != nullptr ? new DemoParticlesSceneObjects(scene, sharedIndex, *particleAssets, &script) : nullptr);
        // The spray collides with the ground, so it needs the bodies demo in addition to the
        // particle assets; the fountain above needs the assets alone.
        std::unique_ptr<DemoParticleCollisionSceneObjects> spray(
            particleAssets != nullptr && bodies != nullptr ? new DemoParticleCollisionSceneObjects(scene, sharedIndex, *particleAssets, bodies->GetGround(), &script) : nullptr);
        std::unique_ptr<DemoLegacyParticlesSceneObjects> legacyParticles(
            legacyParticleAssets != nullptr ? new DemoLegacyParticlesSceneObjects(scene, sharedIndex, *legacyParticleAssets, script) : nullptr);
        std::unique_ptr<DemoAnimationSceneObjects> clipProbe(options.demoAnimator ? new DemoAnimationSceneObjects(scene, script) : nullptr);
        std::unique_ptr<DemoDancerSceneObjects> dancerRig(options.demoAnimator ? new DemoDancerSceneObjects(scene, sharedIndex, cubeAssets, script) : nullptr);
        std::unique_ptr<DemoOptimizedStripSceneObjects> optimizedStrip(
            options.demoAnimator ? new DemoOptimizedStripSceneObjects(scene, sharedIndex, cubeAssets, script) : nullptr);
        std::unique_ptr<DemoMannequinSceneObjects> mannequin(options.demoHumanoid ? new DemoMannequinSceneObjects(scene, sharedIndex, cubeAssets, script) : nullptr);
        std::unique_ptr<DemoLegacyAnimationSceneObjects> beacon(
            options.demoLegacyAnimation ? new DemoLegacyAnimationSceneObjects(scene, sharedIndex, cubeAssets, script) : nullptr);
        std::unique_ptr<DemoCanvasSceneObjects> canvases(options.demoCanvas ? new DemoCanvasSceneObjects(scene, script, options.demoText) : nullptr);
        // No flag counts as success. A flag that could not be pinned stops the scene from being
        // written at all, and the value is kept outside the block so that the right message can be
        // chosen later.
        clothPinned = flag == nullptr || flag->IsValid();
        sceneWritten = clothPinned && scene.WriteToFile(scenePath);
    }
    // Takes the camera's transform, camera component and script components with it; the settings
    // objects belong to no game object and are destroyed one by one.
    DestroyObjectHighLevel(&camera, true);
    DestroySingleObject(renderSettings);
    DestroySingleObject(lightmapSettings);
    if (asset != nullptr)
        DestroySingleObject(asset);
    if (probeAsset != nullptr)
        DestroySingleObject(probeAsset);
    if (graphAsset != nullptr)
        DestroySingleObject(graphAsset);
    if (guiAsset != nullptr)
        DestroySingleObject(guiAsset);

    // Written even if the scene failed, with the outcome judged below. The preload list can be
    // destroyed only after this call, since it is object 1 of the file.
    const bool sharedWritten = shared.WriteToFile(sharedAssetsPath);
    DestroySingleObject(preload);
    // Has to be tested before the general check: a failed pinning also leaves sceneWritten false,
    // and the message would then blame the scene's path.
    if (!clothPinned)
    {
        *error = "the demo's flag could not pin its top row (no cloth was made)";
        return false;
    }
    // One path is named in the message: the scene's if that failed, even when both did, otherwise
    // the shared assets'.
    if (!sceneWritten || !sharedWritten)
    {
        *error = "cannot write " + (sceneWritten ? sharedAssetsPath : scenePath);
        return false;
    }
    return true;
}
