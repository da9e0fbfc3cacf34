// A preferences file as outside data: any bytes read as the XML file, then
// written back out and read again. Broken XML, missing attributes, odd
// types, bad Base64 and huge numbers must neither crash nor make the
// written form unreadable.
#include <cstddef>
#include <cstdint>
#include <string>
#include "PlatformDependent/WebSupport/XmlOptions.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    XmlOptions options;
    options.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = options.GetAsString();
    XmlOptions again;
    if (!again.LoadFromString(written))
        __builtin_trap();
    return 0;
}
