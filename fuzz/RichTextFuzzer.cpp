// Markup text (the input's bytes as UTF-16 code units, little-endian)
// through the scanner and the nesting check, then applied to a format stack
// as the layout applies it. Whatever the text: every change lies in the
// text, a kept list nests, sizes stay in 0..500, a quad's height is above
// 0, and the stack never loses its base format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/TextRendering/RichText.h"
#include "Runtime/Utilities/UTF16String.h"

using namespace TextRenderingPrivate;

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32_t length = int32_t(std::min<size_t>(size / 2, 1 << 16));
    dynamic_array<uint16_t> units(size_t(length), kMemTempAlloc);
    if (length > 0)
        std::memcpy(units.data(), data, size_t(length) * 2);
    UTF16String text;
    text.text = units.data();
    text.length = length;
    text.owns = false;
    dynamic_array<TextFormatChange> changes(kMemTempAlloc);
    GetFormatString(text, changes);
    Check(changes.empty() || ValidateFormat(changes));
    FormatStack stack(ColorRGBA32(255, 255, 255, 255), 16, 0);
    for (const TextFormatChange& change : changes)
    {
        Check(change.startPosition >= 0 && change.skipCharacters >= 0 && change.startPosition + change.skipCharacters <= length);
        Check(change.size >= 0 && change.size <= kMaxTagSize);
        Check(change.imageRect.height > 0.0f);
        stack.PushFormat(change);
        Check(!stack.empty());
    }
    Check(changes.empty() || stack.size() == 1);
    text.text = nullptr;
    text.length = 0;
    return 0;
}
