#pragma once
// Enumerations shared by every engine object and its factories.

typedef int ClassIDType;

// Why AwakeFromLoad runs (a bit set).
enum AwakeFromLoadMode
{
    kDefaultAwakeFromLoad = 0,             // managers created from code
    kDidLoadFromDisk = 1 << 0,             // loaded from a file
    kDidLoadThreaded = 1 << 1,             // loaded on the loading thread
    kInstantiateOrCreateFromCodeAwakeFromLoad = 1 << 2,  // instantiated, created or added from code
    kActivateAwakeFromLoad = 1 << 3,       // a game object was activated
    kAnimationAwakeFromLoad = 1 << 4,      // animation wrote the object's fields behind its back
    kDefaultAwakeFromLoadInvalid = -1      // no mode given
};
// What integrated objects receive after loading.
enum { kLoadedAndIntegratedAwakeFromLoad = kDidLoadFromDisk | kDidLoadThreaded };

// How an object being made is registered in the ID table.
enum ObjectCreationMode
{
    kCreateObjectDefault = 0,          // register under the object-creation lock
    kCreateObjectFromNonMainThread = 1,  // made on a loading thread; its loader registers it later
    kCreateObjectDefaultNoLock = 2     // the caller already holds the object-creation lock
};

// Hide flags an object carries: kHideFlagDontSave keeps it out of scene
// unloading (it survives loads, as objects marked not to be destroyed on load).
enum { kHideFlagDontSave = 4 };

// Event code sent to an object's event list just before it is destroyed.
enum { kWillDestroyEvent = 2 };
