#pragma once
// The player of the render benchmarks, on the demo's game folder: the folder
// written by the game-folder tool (KORVI_GAMEFOLDER_PROGRAM, defined by the
// benchmark programs that link it) into a new temporary folder, the engine
// started on it and its first scene loaded. Benchmarks start it once per
// process and find the scene's objects by name.
#include <cstdlib>
#include <cstring>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Testing/ManagedTestFolder.h"

namespace demo_player_start
{
// The game folder (its "app" and "persistent" folders) in a new folder named
// after the pattern's prefix, written without game scripts and with the
// tool's extra options; empty when the folder or the tool failed. The
// player keeps it for the rest of the process: it goes when the benchmark
// program ends.
inline std::string WriteDemoFolder(const char* prefix, const std::string& options = std::string())
{
    const std::string pattern = TemporaryFolderUntilExit(prefix);
    if (pattern.empty())
        return std::string();
    const std::string command = std::string(KORVI_GAMEFOLDER_PROGRAM) + " '" + pattern + "/app' '" + pattern + "/persistent' --no-game-scripts" +
                                (options.empty() ? "" : " " + options) + " > /dev/null";
    if (system(command.c_str()) != 0)
        return std::string();
    return pattern;
}

// The engine without graphics on the folder's game; the graphics device is
// the caller's to start.
inline bool StartEngineOnFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    RuntimeInitialize();
    const core::string app = (folder + "/app").c_str();
    GetFileSystem().SetApplicationPath(app);
    return PlayerInitEngineNoGraphics(SelectDataFolder(), app);
}

// The whole player on the null device, its first scene loaded.
inline bool StartNullDevicePlayer(const std::string& folder)
{
    if (!StartEngineOnFolder(folder) || !InitializeGfxDevice(0) || !PlayerInitEngineGraphics())
        return false;
    PlayerLoadFirstScene();
    return true;
}

inline GameObject* FindNamedGameObject(const char* name)
{
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), found);
    for (Object* o : found)
        if (strcmp(o->GetName(), name) == 0)
            return static_cast<GameObject*>(o);
    return nullptr;
}
} // namespace demo_player_start
