#pragma once
// The engine's well-known folders.
#include "Runtime/Core/Containers/String.h"

// The application path joined with "resources/Data".
core::string GetAppDataPath();
// The data path joined with "Raw".
core::string GetStreamingAssetsPath();
// The platform's folders made application specific (created when missing);
// empty when the platform has none or the folder cannot be made.
core::string GetPersistentDataPathApplicationSpecific();
core::string GetTemporaryCachePathApplicationSpecific();
// The identifier the cache uses when the game names none.
core::string GetDefaultApplicationIdentifierForCache();
