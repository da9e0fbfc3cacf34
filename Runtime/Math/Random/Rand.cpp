/*
 * Holds the shared generator; callers get a reference, not a copy.
 */
#include "Runtime/Math/Random/Rand.h"
#include <ctime>

Rand gScriptingRand(static_cast<uint32_t>(time(nullptr)));

Rand& GetScriptingRand()
{
    return gScriptingRand;
}
