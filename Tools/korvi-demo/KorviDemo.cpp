// Demonstrates what the player is built of so far; replaced by the host that
// loads libKorviPlayer.so once the player's entry exists.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

int main()
{
    void* block = KORVI_MALLOC(kMemDefault, 64);
    printf_console("korvi-demo: allocated 64 bytes under %s\n", GetMemcatName(kMemDefault));
    KORVI_FREE(kMemDefault, block);
    return 0;
}
