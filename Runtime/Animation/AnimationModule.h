#pragma once
// The animation module's entry in the module manager (RegisterModule_Animation):
// its classes, in the order below, through one class-registration callback;
// its start-up, which also installs the module's animation interface and
// the skinning-matrix job of optimized skeletons, and its clean-up, which
// takes both back. The module's script bindings callback is registered by
// the module list (ModuleBindingExports.h has its export functions in order).
// Main thread, during start-up and shutdown.

struct AnimationModuleClass
{
    const char* name;
    int classID;
    void (*registerClass)();
};

// The module's classes in registration order. A null function: the class
// is registered elsewhere (Motion with the clip, its base; the classes not
// built yet through their rows of the unbuilt-class table), and a second
// registration of one class ID is an error.
enum { kAnimationModuleClassCount = 8 };
extern const AnimationModuleClass kAnimationModuleClasses[kAnimationModuleClassCount];

// The module's animation interface (AnivoraAnimation, under the allocation
// root "AnimationInterface") and the skinning-matrix job; an interface that
// something else installed first is left in place and never freed here.
void InstallAnimationInterfaces();
void RemoveAnimationInterfaces();

void InitializeAnimationModule();
void CleanupAnimationModule();
void RegisterModule_Animation();
