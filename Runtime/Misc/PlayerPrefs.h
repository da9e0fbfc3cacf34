#pragma once
// The player-preferences store lives with the platform's web support, beside
// its file format; engine code includes it under this name too.
#include "PlatformDependent/WebSupport/PlayerPrefs.h"
