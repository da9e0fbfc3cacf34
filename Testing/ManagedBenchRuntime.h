#pragma once
// The managed runtime of a benchmark (or fuzz) program, started once as the player
// starts it: a throwaway game folder with the engine and test assemblies, the
// engine's classes registered, one MonoManager that loaded the assemblies.
// registerCalls, when given, registers native calls while the runtime starts
// (the player's RegisterAllInternalCalls, or the benchmark's own).
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Testing/ManagedTestFolder.h"

struct ManagedBenchRuntime
{
    ManagedTestFolder folder;
    MonoManager* manager = nullptr;

    // Without calls of its own the bench registers the player's: the engine
    // assembly's classes call into the engine as soon as they are touched.
    ManagedBenchRuntime(const char* prefix, RegisterInternalCallsFunction registerCalls = &RegisterAllInternalCalls)
        : folder(prefix, KORVI_MANAGED_BUILD_DIR)
    {
        if (!folder.IsReady())
            abort();
        const std::string& managed = folder.Managed();
        std::vector<core::string> paths(1, managed.c_str());
        const char* argv[1] = {"bench"};
        SetRegisterAllInternalCallsFunction(registerCalls);
        if (!InitializeMonoFromMain(paths, paths[0], 1, argv, false))
            abort();
        MessageIdentifier::StaticInitialize();
        RegisterAllClasses();
        Object::InitializeAllClasses();
        Object::CallInitializeClass();
        GameObject::InitializeMessageIdentifiers();
        manager = static_cast<MonoManager*>(Object::Produce(MonoManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        manager->SetAssemblyNames({"KorviEngine.dll", "", "TestScripts.dll"});
        manager->AwakeFromLoad(kDidLoadFromDisk);
    }

    // The static method of the class with the arguments; the program stops
    // when the method is missing or throws (a benchmark measures nothing then).
    static MonoObject* CallStatic(MonoClass* klass, const char* name, std::vector<void*> args)
    {
        MonoMethod* method = mono_class_get_method_from_name(klass, name, static_cast<int>(args.size()));
        if (method == nullptr)
            abort();
        MonoObject* exception = nullptr;
        MonoObject* result = mono_runtime_invoke(method, nullptr, args.data(), &exception);
        if (exception != nullptr)
            abort();
        return result;
    }

    // klass.name(count), a static method of one int answering an int.
    static int CallIntMethod(MonoClass* klass, const char* name, int count)
    {
        return *static_cast<int*>(mono_object_unbox(CallStatic(klass, name, {&count})));
    }
};
