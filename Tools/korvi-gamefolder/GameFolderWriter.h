#pragma once
// Writes a whole built-game folder for the desktop host, the demo and tests:
//   <app>/resources/Data/globalgamemanagers         the global managers
//   <app>/resources/Data/globalgamemanagers.assets  (no objects)
//   <app>/resources/Data/level0                     the first scene
//   <app>/resources/Data/sharedassets0.assets       (no objects)
//   <app>/resources/Data/Managed/                   managed assemblies (empty)
//   <app>/resources/Data/Resources/                 built-in resources (empty)
//   <persistent>/                                   the per-user folder
// The global-manager files are in the interim object-list form the player's
// global-manager loader reads (GameManagerLoading.h): "KGGM", uint32 1,
// uint32 count, then per object int32 class ID, uint32 size and its streamed
// binary form. globalgamemanagers holds PlayerSettings (129), InputManager
// (13), TimeManager (5) and BuildSettings (141). level0 and
// sharedassets0.assets are serialized files made by the build writer, loaded
// by the scene manager: level0 holds the game object "Main Camera" (1) and
// its Transform (2) (the camera component itself joins when cameras are
// built), sharedassets0.assets the scene's PreloadData (1), empty.
// The engine's class registry must be up (InitializeEngineNoGraphics).
#include <string>
#include <vector>

struct GameFolderOptions
{
    std::string productName = "Korvi Demo";
    std::string companyName = "Korvi";
    std::vector<std::string> scenes = {"Assets/Scenes/Demo.korvi"};
    bool writeDataFolder = true;
    bool writeGlobalManagers = true;
    bool writeManagedFolder = true;
    // Non-native size: the display is made with this size.
    bool nativeResolution = true;
    int screenWidth = 1024;
    int screenHeight = 768;
};

bool WriteBuiltGameFolder(const std::string& appPath, const std::string& persistentPath, const GameFolderOptions& options,
                          std::string* error);

// The first scene's two serialized files.
bool WriteFirstSceneFiles(const std::string& scenePath, const std::string& sharedAssetsPath, std::string* error);
const char* const kFirstSceneCameraName = "Main Camera";

class Object;
// One object-list file: the objects' streamed binary forms.
bool WriteObjectListFile(const std::string& path, const std::vector<Object*>& objects, std::string* error);
// The same with bodies given as (class ID, bytes).
bool WriteRawObjectListFile(const std::string& path, const std::vector<std::pair<int, std::string> >& objects, std::string* error);
