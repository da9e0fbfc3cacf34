// A stored Font (any of its five forms) read into a fresh font, with font
// file bytes of its own, awakened and asked to cache a text with markup and
// characters from several scripts. The first byte is the mode: bit 0 the
// other byte order, bit 4 the safe reader against the class's own tree
// (otherwise the streamed reader), bit 7 a stored tree at the start of the
// stored part (read by the safe reader instead: how the old forms arrive).
// Then a 32-bit little-endian length of the stored part, the stored part,
// and the rest: the bytes handed to FreeType when the font is dynamic.
//
// Whatever the bytes, nothing reads or writes outside them, and:
// - the font size stays in 0..500 and a grid font has at most 256 x 256 glyphs;
// - the atlas never exceeds 4096 on a side and every cached glyph's
//   texture rectangle lies in the atlas.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/RichText.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

using TextRenderingPrivate::Font;

namespace
{
    // Names the broken invariant by its line before ending the run.
    void Check(bool condition, int line = __builtin_LINE())
    {
        if (!condition)
        {
            fprintf(stderr, "FontFuzzer: check at line %d failed\n", line);
            abort();
        }
    }

    bool Inside(float v) { return std::isfinite(v) && v >= -1e-4f && v <= 1.0001f; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started || size < 5)
        return 0;
    uint32_t storedSize = 0;
    std::memcpy(&storedSize, data + 1, 4);
    const size_t stored = std::min<size_t>(storedSize, size - 5);
    dynamic_array<uint8_t> input(kMemTempAlloc);
    input.push_back(data[0]);
    input.insert(input.end(), data + 5, data + 5 + stored);
    FuzzTreeInput reading;
    if (!reading.Read(input.data(), input.size(), FuzzObjectTree<Font>()))
        return 0;
    const bool safe = (data[0] & 0x10) != 0 || (data[0] & 0x80) != 0;

    Font* font = NewFuzzObject<Font>();
    font->Reset();
    FuzzReadObject(*font, reading.bytes, *reading.tree, safe, reading.swap);
    Check(font->GetFontSize() >= 0 && font->GetFontSize() <= 500);
    Check(font->GetCharacterRects().size() <= 65536 || !font->IsDynamic());
    Texture2D* texture = NewFuzzObject<Texture2D>();
    texture->Reset();
    const size_t rest = size - 5 - stored;
    if (font->IsDynamic())
    {
        if (rest > 0)
            font->SetFontData(data + 5 + stored, rest);
        font->SetTexture(PPtr<Texture>(texture));
    }
    font->AwakeFromLoad(kDidLoadFromDisk);

    const UTF16String text("Korvi 0123 \xE4\xB8\xAD <b>b</b><size=40>s</size><i>\xD0\x96</i>\t");
    dynamic_array<TextRenderingPrivate::TextFormatChange> changes(kMemTempAlloc);
    TextRenderingPrivate::GetFormatString(text, changes);
    font->CacheFontForText(text.text, text.length, 0, 1.0f, 0, &changes);
    font->GetNumCharactersThatFitWithinWidth(text, 100.0f, 0, 0);
    if (font->IsDynamic())
    {
        Check(font->GetTexWidth() <= 4096 && font->GetTexHeight() <= 4096);
        for (const Font::CharacterInfo& info : font->GetGlyphCache())
        {
            Check(Inside(info.uv.x) && Inside(info.uv.y) && Inside(info.uv.x + info.uv.width) && Inside(info.uv.y + info.uv.height));
        }
    }
    DestroySingleObject(font);
    DestroySingleObject(texture);
    return 0;
}
