#pragma once
// Tests that install managers or load objects need the engine's classes and
// managers started once per test process, as the player starts them.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

// Whether this process's classes are started, by whichever start-up came
// first (the engine's, a test environment's or the object system's below).
// Each class's start-up may run once only: a second run makes a second set
// of its process-wide resources, and one the platform allows once (the
// physics kit's foundation) is refused and lost for the rest of the process.
inline bool& ClassesStartedForTests()
{
    static bool started = false;
    return started;
}

inline bool StartEngineClassesOnce()
{
    static const bool started = InitializeEngineNoGraphics();
    ClassesStartedForTests() = true;
    return started;
}

// The object system alone (classes, messages, safe-read converters), for
// tests of objects that need no managers. Call from the main thread.
void RegisterAllClasses();
inline void StartObjectSystemForTests()
{
    BaseObjectManager::StaticInitialize();
    MessageIdentifier::StaticInitialize();
    // A start-up that did not say so (a player started in the process) has
    // registered the classes too.
    if (!ClassesStartedForTests() && Object::ClassIDToRTTI(Object::GetClassIDStatic()) == nullptr)
    {
        RegisterAllClasses();
        Object::InitializeAllClasses();
        Object::CallInitializeClass();
        ClassesStartedForTests() = true;
    }
    InitializeStdConverters();
}
inline void StopObjectSystemForTests()
{
    Object::CleanupAllClasses();
    ClassesStartedForTests() = false;
    BaseObjectManager::StaticDestroy();
    MessageIdentifier::StaticDestroy();
}
