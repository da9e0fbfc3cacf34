#pragma once
// The modules linked into the player, in their registration order. The list
// names every module, so it stands above all of them, with the engine's
// start-up: the module manager below them is handed it
// (ModuleManager::Load(&RegisterStaticallyLinkedModules)).
#include "Runtime/Modules/ModuleManager.h"

#define KORVI_STATICALLY_LINKED_MODULES(X) \
    X(UI) X(ZNET) X(Animation) X(ParticleSystem) X(ParticlesLegacy) X(Terrain) X(AI) X(TerrainPhysics) \
    X(Physics) X(Physics2D) X(Audio) X(TextRendering) X(Umbra) X(VR) X(IMGUI) X(JSONSerialize)

#define KORVI_DECLARE_MODULE(NAME) void RegisterModule_##NAME();
KORVI_STATICALLY_LINKED_MODULES(KORVI_DECLARE_MODULE)
#undef KORVI_DECLARE_MODULE

// Calls every module's RegisterModule_<Name> in the order above.
void RegisterStaticallyLinkedModules();
