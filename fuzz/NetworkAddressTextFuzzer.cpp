// Address and GUID texts as scripts hand them to the legacy multiplayer
// layer (any bytes, NUL-terminated): the strict parsers may accept only
// what they print back the same, and a refused text leaves the value
// unassigned with its port or system index untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "External/RakNet/RakNetTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    SystemAddress address(0x01020304u, 4242);
    if (address.SetBinaryAddress(text.c_str()))
    {
        SystemAddress again(0, 4242);
        if (!again.SetBinaryAddress(address.ToString(false).c_str()) || again != address)
            abort();
    }
    else if (address.binaryAddress != UNASSIGNED_SYSTEM_ADDRESS.binaryAddress || address.port != 4242)
        abort();

    RakNetGUID guid(42);
    guid.systemIndex = 7;
    if (guid.FromString(text.c_str()))
    {
        RakNetGUID again;
        if (!again.FromString(guid.ToString().c_str()) || again != guid)
            abort();
    }
    else if (guid != UNASSIGNED_RAKNET_GUID)
        abort();
    if (guid.systemIndex != 7)
        abort();
    return 0;
}
