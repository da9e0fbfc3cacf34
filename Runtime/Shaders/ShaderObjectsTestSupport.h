#pragma once
// The object system for tests of shader assets: fixtures call
// EnsureShaderObjectsForTests() in their SetUp and make objects with
// MakeShaderObject<T>(). Test code only.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/EngineTestSupport.h"

// Once per test program, on first use (so that tests which run without the
// engine's start-up, in processes of their own, never see it). Left up until
// the process ends.
inline void EnsureShaderObjectsForTests()
{
    static bool s_Up = false;
    if (s_Up)
        return;
    s_Up = true;
    // The test main made this the main thread before any other thread started.
    StartObjectSystemForTests();
}

template<class T>
T* MakeShaderObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// Programs the null device accepts without compiling anything (install with SetGpuProgramFactory).
class QuietGpuProgramForTests : public GpuProgram
{
};
inline GpuProgram* QuietGpuProgramFactoryForTests(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&)
{
    return new QuietGpuProgramForTests();
}
