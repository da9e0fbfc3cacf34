// Caching 3,000 distinct CJK glyphs at 16 px in a dynamic font's atlas
// ("CacheFontForText3000Glyphs": rasterising, packing and one sub-image
// upload each on the quiet null device, the atlas kept at the size its first
// run grew it to) against FreeType's own load-and-render loop over the same
// characters ("FreeTypeLoadAndRender3000Glyphs", the baseline). Then a
// second pass over the same text, where every glyph is cached and nothing
// is rasterised ("SecondPass3000Glyphs"), against a binary search of the
// sorted glyph table alone ("GlyphTableSearch3000", its baseline).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/TextRendering/DynamicFontData.h"
#include "Runtime/TextRendering/Font.h"

using TextRenderingPrivate::Font;

namespace
{
    const char* const kFontFolder = "/usr/share/fonts/truetype/wqy";
    const char* const kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    constexpr int kGlyphs = 3000;

    std::vector<uint16_t> Text()
    {
        std::vector<uint16_t> text;
        for (int i = 0; i < kGlyphs; ++i)
            text.push_back(uint16_t(0x4E00 + i));
        return text;
    }

    Font& BenchFont()
    {
        static Font* s_Font = [] {
            InitializeEngineNoGraphics();
            GfxDeviceNull* device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            dynamic_array<core::string> folders(kMemTempAlloc);
            folders.push_back(kFontFolder);
            TextRenderingPrivate::SetFontFolders(folders);
            Font* font = static_cast<Font*>(Object::Produce(128, 0, kMemBaseObject, kCreateObjectDefault));
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            font->Reset();
            texture->Reset();
            dynamic_array<core::string> names(kMemTempAlloc);
            names.push_back("WenQuanYi Micro Hei");
            font->SetConvertCase(TextRenderingPrivate::kDynamicFont);
            font->SetFontNamesDirect(names);
            font->SetFontSize(16);
            font->SetTexture(PPtr<Texture>(texture));
            font->AwakeFromLoad(kDidLoadFromDisk);
            const std::vector<uint16_t> text = Text();
            font->CacheFontForText(text.data(), kGlyphs);  // grows the atlas once
            return font;
        }();
        return *s_Font;
    }

    void CacheFontForText3000Glyphs(benchmark::State& state)
    {
        Font& font = BenchFont();
        const std::vector<uint16_t> text = Text();
        for (auto _ : state)
        {
            state.PauseTiming();
            font.ResetCachedTexture();
            state.ResumeTiming();
            benchmark::DoNotOptimize(font.CacheFontForText(text.data(), kGlyphs));
        }
        state.counters["atlas"] = double(font.GetTexWidth()) * font.GetTexHeight();
    }

    void FreeTypeLoadAndRender3000Glyphs(benchmark::State& state)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        FT_Init_FreeType(&library);
        FT_New_Face(library, kFontFile, 0, &face);
        FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
        for (auto _ : state)
            for (int i = 0; i < kGlyphs; ++i)
            {
                FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(0x4E00 + i)), FT_LOAD_NO_HINTING);
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            }
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    void SecondPass3000Glyphs(benchmark::State& state)
    {
        Font& font = BenchFont();
        const std::vector<uint16_t> text = Text();
        font.ResetCachedTexture();
        font.CacheFontForText(text.data(), kGlyphs);
        const size_t cached = font.GetCharacterRects().size();
        for (auto _ : state)
            benchmark::DoNotOptimize(font.CacheFontForText(text.data(), kGlyphs));
        // Nothing was added by the passes: no glyph was rasterised.
        state.counters["added"] = double(font.GetCharacterRects().size() - cached);
    }

    void GlyphTableSearch3000(benchmark::State& state)
    {
        Font& font = BenchFont();
        const Font::CharacterInfos& table = font.GetGlyphCache();
        for (auto _ : state)
            for (int i = 0; i < kGlyphs; ++i)
            {
                Font::CharacterInfo key;
                key.index = uint32_t(0x4E00 + i);
                key.size = 16;
                key.style = 0;
                key.scale = 1.0f;
                benchmark::DoNotOptimize(std::lower_bound(table.begin(), table.end(), key));
            }
    }
}

BENCHMARK(FreeTypeLoadAndRender3000Glyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheFontForText3000Glyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(GlyphTableSearch3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondPass3000Glyphs)->Unit(benchmark::kMicrosecond);
