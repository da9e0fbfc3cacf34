// Script text handed to the colour parser and the 128-bit hash parser, as
// the script API passes it: any bytes, NUL-terminated for the colour and
// with its length for the hash. Neither may read past the text; a parsed
// colour is white unless the parser says it succeeded, and a hash written
// back as text parses to the same hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/Hash128.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ColorRGBA32 colour;
    if (!TryParseHtmlColor(text.c_str(), colour) && !(colour.r == 255 && colour.g == 255 && colour.b == 255 && colour.a == 255))
        abort();
    const Hash128 hash = StringToHash128(text.data(), text.size());
    const core::string written = Hash128ToString(hash);
    if (!(StringToHash128(written) == hash))
        abort();
    return 0;
}
