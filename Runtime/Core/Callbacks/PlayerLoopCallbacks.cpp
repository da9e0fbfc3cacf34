/*
 * Defines the slot table and proves its constructor is constant.
 */
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"

PlayerLoopCallbacks gPlayerLoopCallbacks;

static_assert(PlayerLoopCallbacks().FontCacheGarbageCollection48 == nullptr, "the table is constant-initialised");
