/*
 * Holds the global physics interface pointer, null until SetIPhysics stores one.
 */
#include "Runtime/Dynamics/IPhysics.h"

namespace
{
    IPhysics* s_Physics = nullptr;
}

IPhysics* GetIPhysics() { return s_Physics; }
void SetIPhysics(IPhysics* physics) { s_Physics = physics; }
