#pragma once
// Native plug-ins: shared libraries a game ships whose functions its scripts
// import. A plug-in is found in the TV's plug-in folder ("/dtv/libN.so" for
// a request of N), accepted only when its detached signature
// ("libN.so.signature" in the application folder) verifies with the
// plug-in key, loaded, asked for its optional engine entry points and kept
// in the registry until UnloadAllPlugins.
//
// The bytes verified are the bytes loaded: the file is opened once, read and
// checked through that descriptor, and the library is loaded from the same
// descriptor, so a file swapped after the check is never run. A name is
// resolved and verified once; later requests get the same result. A refused
// plug-in, or one that verified but could not be loaded, gives an empty path
// and no handle, and the import fails.
//
// Main thread for everything but the path lookup, which is locked; the
// registry is read by device and render events on the main thread.
#include <string>
#include "Runtime/Core/Containers/String.h"

struct KorviInterfaceTable;

typedef void (*KorviSetGraphicsDeviceFunc)(void* device, int rendererType, int eventType);
typedef void (*KorviRenderEventFunc)(int eventId);
typedef int (*KorviGetAudioEffectDefinitionsFunc)(void*** definitions);
typedef void (*KorviPluginLoadFunc)(KorviInterfaceTable* interfaces);
typedef void (*KorviPluginUnloadFunc)();

// Every entry point may be missing (null).
struct KorviPluginFunctions
{
    KorviSetGraphicsDeviceFunc setGraphicsDevice = nullptr;
    KorviRenderEventFunc renderEvent = nullptr;
    KorviGetAudioEffectDefinitionsFunc getAudioEffectDefinitions = nullptr;
    KorviPluginLoadFunc pluginLoad = nullptr;
    KorviPluginUnloadFunc pluginUnload = nullptr;
};

// The verified path of the plug-in, or an empty string (with "ERROR: File
// does not exist %s" or "ERROR: Unable to verify file %s" printed). Checks
// the file as it is now; loading goes through FindAndLoadKorviPlugin.
std::string FindPluginExecutable(const std::string& name);

// Resolves, verifies and loads the plug-in once per name; returns the path
// (empty when refused) and sets *outHandle, when given, to the library
// handle (null when refused). The handle stays the registry's: callers do
// not close it.
const char* FindAndLoadKorviPlugin(const char* name, void** outHandle);

// Adds a loaded library to the registry (once per handle) and gives it the
// engine's interfaces and, when a device exists, the device.
void RegisterPlugin(void* handle, const KorviPluginFunctions& functions);

// Device events (0 initialised, 1 shutting down) for the engine's callbacks
// and every plug-in; event 0 records the renderer type.
void PluginsSetGraphicsDevice(void* device, int rendererType, int eventType);
// Calls every plug-in's render-event entry, in load order, between the
// device's before- and after-plug-in-render calls.
void PluginsRenderMarker(int eventId);
int PluginsGetCount();
// The plug-in's audio effect definitions; 0 past the registry or without the entry.
int GetAudioEffectDefinitions(int index, void*** definitions);
// Unload entry, then the library closed, for every plug-in in load order;
// then the registry and the name cache are emptied.
void UnloadAllPlugins();
// The build settings' preloaded plug-ins, loaded at engine start-up.
void PluginsInitializePreloadedPlugins();

// Where plug-ins and their signatures are looked for. The signature folder
// defaults to the application path; tests point both at their own folders.
void SetPluginFolders(const std::string& pluginFolder, const std::string& signatureFolder);
