#pragma once
// The 3D physics module: RegisterModule_Physics hands the module manager its
// classes (in the module's fixed order), its script bindings and its
// initialise and cleanup callbacks. InitializePhysicsModule publishes the
// IPhysics service (SetIPhysics); CleanupPhysicsModule frees it and installs
// null. Main thread only.
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/dynamic_array.h"

void InitializePhysicsModule();
void CleanupPhysicsModule();
void ExportDynamicsBindings();

// The class IDs the module registers, in registration order (the classes
// not built yet take their places as they arrive).
const dynamic_array<ClassIDType>& GetPhysicsModuleClassIDs();
