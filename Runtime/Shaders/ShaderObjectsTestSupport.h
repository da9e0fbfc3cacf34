#pragma once
// The object system for tests of shader assets: register it once per test
// program with
//     testing::Environment* const s_Env = testing::AddGlobalTestEnvironment(new ShaderObjectsEnvironment);
// and make objects with MakeShaderObject<T>(). Test code only.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Threads/Thread.h"

void RegisterAllClasses();

class ShaderObjectsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        Thread::SetMainThreadID();
        BaseObjectManager::StaticInitialize();
        MessageIdentifier::StaticInitialize();
        RegisterAllClasses();
        Object::InitializeAllClasses();
        Object::CallInitializeClass();
        InitializeStdConverters();
    }
    void TearDown() override
    {
        Object::CleanupAllClasses();
        BaseObjectManager::StaticDestroy();
        MessageIdentifier::StaticDestroy();
    }
};

template<class T>
T* MakeShaderObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}
