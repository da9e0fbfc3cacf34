#pragma once
// The engine's well-known folders.
#include <string>

// The application path joined with "resources/Data".
std::string GetAppDataPath();
// The data path joined with "Raw".
std::string GetStreamingAssetsPath();
// The platform's folders made application specific (created when missing);
// empty when the platform has none or the folder cannot be made.
std::string GetPersistentDataPathApplicationSpecific();
std::string GetTemporaryCachePathApplicationSpecific();
// The identifier the cache uses when the game names none.
std::string GetDefaultApplicationIdentifierForCache();
