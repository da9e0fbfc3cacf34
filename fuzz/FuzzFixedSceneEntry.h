#pragma once
// The libFuzzer entry points of a script-binding target over a fixed scene
// on the managed runtime: the initialiser turns libFuzzer's leak check off
// (FuzzManagedRuntime.h) and makes the scene once; each input's first byte
// picks one of the target's steps, which reads the rest as values.
#include <cstddef>
#include <cstdint>
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

template<class Scene>
int FuzzInitializeFixedScene(int* argc, char*** argv, Scene& (*fixedScene)())
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    fixedScene();
    return 0;
}

// StepScene: the scene or a const scene, as the steps take it.
template<class Scene, class StepScene, size_t N>
int FuzzRunOneStep(const uint8_t* data, size_t size, Scene& (*fixedScene)(), void (*const (&steps)[N])(FuzzQueryBytes&, StepScene&))
{
    FuzzQuietLog();
    Scene& scene = fixedScene();
    if (size < 1)
        return 0;
    FuzzQueryBytes in{data + 1, size - 1};
    steps[data[0] % N](in, scene);
    return 0;
}
