#pragma once
// Connects the crowd of the navigation core to the navigation manager: the
// crowd entries of the manager's system hooks. The other entries of the
// given hooks are left as they are, so other systems install beside it.
#include "Runtime/AI/Internal/NavMeshManager.h"

void InstallCrowdSystemHooks(NavMeshManager::SystemHooks& hooks);
