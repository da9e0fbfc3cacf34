#include "Runtime/Misc/UTF8.h"

bool ConvertUTF8toUTF16(const char* utf8, int byteLength, uint16_t* out, int& outLength)
{
    outLength = 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8);
    int units = 0;
    int i = 0;
    while (i < byteLength)
    {
        const uint32_t lead = in[i];
        int extra;
        uint32_t codePoint;
        uint32_t minimum;
        if (lead < 0x80)
        {
            out[units++] = static_cast<uint16_t>(lead);
            i++;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        if (byteLength - i - 1 < extra)
            return false;
        for (int k = 1; k <= extra; k++)
        {
            const uint32_t next = in[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        if (codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            out[units++] = static_cast<uint16_t>(0xD800 + (codePoint >> 10));
            out[units++] = static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF));
        }
        else
            out[units++] = static_cast<uint16_t>(codePoint);
        i += extra + 1;
    }
    outLength = units;
    return true;
}
