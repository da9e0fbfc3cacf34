#pragma once
// Making managers and loading the global managers at start-up.
//
// The global managers file stores the manager of slot n under local file ID
// n + 1. A slot receives a loaded object only when the object derives from
// the slot's expected class; anything else leaves the slot empty and is
// logged, so a damaged or mismatched file never yields a manager of the
// wrong type behind a typed getter. The loading calls return "" on success,
// else the error text for the caller to report.
//
// Until the persistent manager carries these loads, the managers file is
// read directly through SerializedFile: each manager is produced with a new
// run-time instance ID, read, checked for consistency and awoken (loaded
// from disk). Main thread only.
#include <string>
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// Produced, Reset, AwakeFromLoad(0) and named for its class; null for a
// class without a factory.
Object* CreateGameManager(int classID);
// Fills every empty global slot whose expected class is registered.
void CreateMissingGlobalGameManagers();
// Puts a global manager into the first global slot expecting exactly its
// class; a second manager of a class replaces the first (logged).
void AssignGlobalGameManager(Object* manager);
// Instance IDs of the level managers in slot order.
void CollectLevelGameManagers(dynamic_array<int>& out, bool onlyWrittenForBuild);

std::string PlayerLoadSettingsAndInput(const std::string& globalManagersPath);
std::string PlayerLoadGlobalManagers(const char* globalManagersPath, const char* assetsPath, unsigned slotMask);
// Logs one error naming every registered global class with no or several live managers.
void ValidateGlobalGameManagers();
