#pragma once
// Loading the global managers from the global managers file at start-up, in
// two calls: first the player settings and the input manager (before the
// graphics device exists), then every other manager the file holds. Each
// loaded manager goes into its manager-context slot, after CheckConsistency
// and AwakeFromLoad. Both return an empty string on success, else the reason.
//
// Until the serialized-file reader carries these calls, the file is read in
// the build tools' interim manager-list form: "KGGM", uint32 form version 1,
// uint32 object count, then per object int32 class ID, uint32 byte size and
// the object's streamed binary form (little-endian, as the player's own
// transfer writes it). Damaged input is refused, never read past its end.
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

enum { kGlobalManagersFormVersion = 1 };
extern const char kGlobalManagersMagic[4];

core::string PlayerLoadSettingsAndInput(const core::string& path);
// The same over bytes in memory (name is used in messages): the settings and
// input manager when settingsAndInput, else every other manager.
core::string LoadGlobalManagersFromMemory(const void* data, size_t size, const core::string& name, bool settingsAndInput);
// mask -1 selects every manager.
core::string PlayerLoadGlobalManagers(const core::string& path, const core::string& assetsPath, int mask);
