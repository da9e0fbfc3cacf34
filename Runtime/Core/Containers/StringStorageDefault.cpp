/*
 * Logs the size of a string allocation that failed and aborts the program; also instantiates the
 * storage for char.
 */
#include "Runtime/Core/Containers/StringStorageDefault.h"
#include <cstdlib>
#include "Runtime/Utilities/LogAssert.h"

namespace core
{
namespace detail
{
    void StringStorageAllocationFailed(size_t characters)
    {
        printf_console("core::string: could not allocate storage for %zu characters\n", characters);
        abort();
    }
}

template class StringStorageDefault<char>;
}
