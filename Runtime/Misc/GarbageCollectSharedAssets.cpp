#include "Runtime/Misc/GarbageCollectSharedAssets.h"

void GarbageCollectSharedAssets(bool includeManagedReferences)
{
    (void)includeManagedReferences;
}
