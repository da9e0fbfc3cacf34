#pragma once
// Shared by the tests that start the whole player in a fresh process over a
// game folder written by the game-folder writer (PlayerTestSupport.h has the
// fresh-process rule).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/ManagedTestFolder.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

// The first loaded object of a class (or its subclasses) with that name, or null.
template<class T>
T* FindLoadedObjectNamed(const char* name)
{
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindObjectsOfType(T::GetClassIDStatic(), found);
    for (Object* o : found)
        if (strcmp(o->GetName(), name) == 0)
            return static_cast<T*>(o);
    return nullptr;
}

// In the parent: writes a built game folder, runs the current test again
// in a fresh process over it (the folder in kFreshPlayerProcessVariable),
// expects it to pass, removes the folder and returns true. In the fresh
// process: false, and the test goes on to do its work.
inline bool RanInFreshProcessOverGameFolder(const GameFolderOptions& options)
{
    if (InFreshPlayerProcess())
        return false;
    // The writer makes the folder's objects here, in the parent, so the
    // engine's classes must be started whichever test of the shard runs first.
    StartEngineClassesOnce();
    ScopedTemporaryFolder made("korvi-player");
    const std::string folder = made.Path();
    std::string error;
    if (!WriteBuiltGameFolder(folder + "/app", folder + "/persistent", options, &error))
        ADD_FAILURE() << error;
    else
        EXPECT_EQ(RunCurrentTestInFreshProcess(kFreshPlayerProcessVariable, folder.c_str()), 0);
    return true;
}

// In the fresh process over the game folder: the engine started as the
// player starts it, with a graphics device.
inline void StartPlayerWithGraphics()
{
    const core::string app = (std::string(getenv(kFreshPlayerProcessVariable)) + "/app").c_str();
    GetFileSystem().SetApplicationPath(app);
    ASSERT_TRUE(PlayerInitEngineNoGraphics(SelectDataFolder(), app));
    ASSERT_TRUE(InitializeGfxDevice(0));
    ASSERT_TRUE(PlayerInitEngineGraphics());
}
