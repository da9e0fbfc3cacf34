/*
 * Each function prints the failed request or the bad index to the console, then aborts, so control
 * does not return to the array.
 */
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/LogAssert.h"

namespace dynamic_array_detail
{
    void AllocationFailed(size_t count, size_t elementSize)
    {
        printf_console("dynamic_array: could not allocate %zu elements of %zu bytes\n", count, elementSize);
        abort();
    }

    void IndexOutOfRange(size_t index, size_t size)
    {
        printf_console("dynamic_array: index %zu is out of range (size %zu)\n", index, size);
        abort();
    }
}
