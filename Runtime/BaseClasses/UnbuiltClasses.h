#pragma once
// Classes of subsystems not built yet are still registered with their true
// class ID, name, base, abstract and sealed flags, but without a factory:
// derivation questions are right from the start, and files that hold such
// objects still load (the objects are skipped, Produce gives null).
#include "Runtime/BaseClasses/ClassRegistry.h"

// The module classes among them, registered as one module class-registration callback.
void RegisterUnbuiltModuleClasses(ClassRegistrationContext& context);
