/*
 * Creates the process-wide wind-zone list on the first call.
 */
#include "Runtime/Terrain/WindManager.h"

WindManager& WindManager::GetInstance()
{
    static WindManager s_Instance;
    return s_Instance;
}
