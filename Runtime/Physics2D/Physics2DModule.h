#pragma once
// The 2D physics module: RegisterModule_Physics2D hands the module manager
// its classes (in the module's fixed order), its script bindings and its
// initialise and cleanup callbacks (the manager made and published through
// SetIPhysics2D, then freed and null). Main thread only.
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/dynamic_array.h"

void InitializePhysics2DModule();
void CleanupPhysics2DModule();

// The class IDs the module's class registration registered, in its order
// (empty before it ran). Classes not built yet are registered by the
// registry's list of unbuilt classes instead and are not in it.
const dynamic_array<ClassIDType>& GetPhysics2DModuleClassIDs();
