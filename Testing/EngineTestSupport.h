#pragma once
// Tests that install managers or load objects need the engine's classes and
// managers started once per test process, as the player starts them.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

inline bool StartEngineClassesOnce()
{
    static const bool started = InitializeEngineNoGraphics();
    return started;
}

// The object system alone (classes, messages, safe-read converters), for
// tests of objects that need no managers. Call from the main thread.
void RegisterAllClasses();
inline void StartObjectSystemForTests()
{
    BaseObjectManager::StaticInitialize();
    MessageIdentifier::StaticInitialize();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Object::CallInitializeClass();
    InitializeStdConverters();
}
inline void StopObjectSystemForTests()
{
    Object::CleanupAllClasses();
    BaseObjectManager::StaticDestroy();
    MessageIdentifier::StaticDestroy();
}
