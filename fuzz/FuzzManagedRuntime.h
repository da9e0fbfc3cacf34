#pragma once
// The managed runtime for the fuzz targets that need it: started once per
// process over the build's assemblies (copied into a folder of the target's
// own, removed at exit), with every native call registered as the player
// does, the engine's classes registered and a script manager loaded with the
// engine assembly and the test scripts. A target calls it from its
// LLVMFuzzerInitialize; the source defines KORVI_MANAGED_BUILD_DIR.
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Testing/ManagedTestFolder.h"

inline MonoManager& FuzzStartManagedRuntimeOnce(const char* folderName)
{
    static MonoManager* s_Manager = nullptr;
    if (s_Manager != nullptr)
        return *s_Manager;
    static ManagedTestFolder* s_Folder = new ManagedTestFolder(folderName, KORVI_MANAGED_BUILD_DIR);
    if (!s_Folder->IsReady())
        abort();
    std::vector<core::string> paths(1, s_Folder->Managed().c_str());
    const char* argv[1] = {"fuzz"};
    // The engine assembly's classes call into the engine as soon as they
    // are touched: every call is registered, as the player does.
    SetRegisterAllInternalCallsFunction(&RegisterAllInternalCalls);
    if (!InitializeMonoFromMain(paths, paths[0], 1, argv, false))
        abort();
    MessageIdentifier::StaticInitialize();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Object::CallInitializeClass();
    GameObject::InitializeMessageIdentifiers();
    s_Manager = static_cast<MonoManager*>(Object::Produce(MonoManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    s_Manager->SetAssemblyNames({"KorviEngine.dll", "", "TestScripts.dll"});
    s_Manager->AwakeFromLoad(kDidLoadFromDisk);
    return *s_Manager;
}

// libFuzzer's leak check re-runs inputs with its allocation hooks, which the
// runtime's thread states do not survive (and the runtime's own allocations
// are not leaks of the code under test): a target on the runtime turns it off.
inline void FuzzTurnOffLeakCheck(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char noLeakCheck[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(noLeakCheck);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
}
