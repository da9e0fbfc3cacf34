#pragma once
// The ordered start-up and shutdown of the engine around the frame loop:
// the two start-up halves without and with graphics, the data folder, the
// first scene, and the teardown. Main thread only. Start-up failures print
// one console line naming the cause and answer false.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Misc/EngineStartup.h"

class AsyncOperation;

extern const char* const kPlayerDataBundleFilename;     // "data.korvi3d"
extern const char* const kGlobalGameManagersPath;       // "globalgamemanagers"
extern const char* const kGlobalGameManagersAssetPath;  // "globalgamemanagers.assets"

// The application path joined with "resources/Data", computed on the first
// call and kept until run-time cleanup.
core::string SelectDataFolder();

bool PlayerInitEngineNoGraphics(const core::string& dataFolder, const core::string& appPath);
bool PlayerInitEngineGraphics(bool unused = false);
bool InitializeEngineGraphics(bool unused = false);
bool CleanupEngineGraphics();

void PlayerLoadFirstScene();
// Loads scene "level0" of the build settings' list: synchronously (null), or
// when async in the background, returning the load operation, whose first
// reference the caller owns. Null when the list is empty (one error line).
AsyncOperation* PlayerStartFirstScene(bool async);

// The quit notification and the whole teardown; false when the quit was
// cancelled (the engine keeps running, unpaused).
bool PlayerCleanup(bool forceQuit);
// Asks every object to quit. A script may cancel an unforced quit from its
// quit handler (answer false); a forced quit cannot be cancelled.
bool NotifyPlayerQuit(bool forceQuit);
void CleanupEngine();
// Destroys every object: scene hierarchies first, protected ones last among
// them, then assets, then the managers from slot 26 down, then the rest.
void CleanupAllObjects();

// Engine-graphics start-up has run (tests).
bool IsEngineGraphicsInitialized();
