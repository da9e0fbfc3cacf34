#pragma once
// Connects the agent, obstacle and link components to the navigation
// manager: the entries of the manager's component hooks.
#include "Runtime/AI/Internal/NavMeshManager.h"

void InstallComponentHooks(NavMeshManager::ComponentHooks& hooks);
