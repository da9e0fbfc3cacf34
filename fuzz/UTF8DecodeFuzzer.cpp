// Any bytes as UTF-8 through every decoder and back: no read or write
// outside the documented room, the validity test agreeing with the strict
// decoder on legal text, and text that decodes re-encoding to a prefix of
// what was read when nothing was replaced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Misc/UTF8.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    const int length = static_cast<int>(size);
    std::vector<UTF16Unit> utf16(size > 0 ? size : 1);
    std::vector<UTF32Unit> utf32(size > 0 ? size : 1);
    int count16 = 0;
    int count32 = 0;
    const bool ok16 = ConvertUTF8toUTF16(data, length, utf16.data(), count16);
    const bool ok32 = ConvertUTF8toUTF32(data, length, utf32.data(), count32);
    if (ok16 != ok32 || count16 > length || count32 > length)
        __builtin_trap();

    // Legal text is structurally valid; the reverse does not hold (surrogates).
    const UTF8Unit* source = data;
    UTF32Unit* target = utf32.data();
    if (ConvertUTF8toUTF32(&source, data + size, &target, utf32.data() + utf32.size(), kStrictConversion) == kConversionOK
        && !IsStringValidUTF8(reinterpret_cast<const char*>(data), length))
        __builtin_trap();

    if (ok32)
    {
        std::vector<UTF8Unit> back(4 * static_cast<size_t>(count32) + 1);
        int written = 0;
        if (!ConvertUTF32toUTF8(utf32.data(), count32, back.data(), written))
            __builtin_trap();
        // Whatever decoded re-encodes to the bytes it came from (an incomplete tail is dropped).
        if (written > length || std::string(back.begin(), back.begin() + written) != std::string(data, data + written))
            __builtin_trap();
    }
    if (ok16)
    {
        std::string back;
        ConvertUTF16toUTF8(utf16.data(), count16, back);
        if (back.size() > 4 * static_cast<size_t>(count16))
            __builtin_trap();
    }
    return 0;
}
