// Caching 3,000 distinct CJK glyphs at 16 px in a dynamic font's atlas
// ("CacheFontForText3000Glyphs": rasterising, packing and one sub-image
// upload each on the quiet null device, the atlas kept at the size its first
// run grew it to) against FreeType's own load-and-render loop over the same
// characters ("FreeTypeLoadAndRender3000Glyphs", the baseline). Then a
// second pass over the same text, where every glyph is cached and nothing
// is rasterised ("SecondPass3000Glyphs"), against a binary search of the
// sorted glyph table alone ("GlyphTableSearch3000", its baseline).
//
// Layout: a wrapped paragraph of 1,000 Latin characters through the text
// generator ("LayoutParagraph1000") against a plain loop summing the same
// advances from the glyph table ("SumAdvances1000", the baseline). The
// text-mesh cache: N labels a frame, all hits, through its linear lookup
// ("TextMeshCacheHits/N") against an unordered_map over the same key tuple
// ("KeyTupleMapHits/N"); the label count where the map starts to win is the
// crossover. The scripts' generator: engine allocations of a repeated
// GetStringRenderInfo call after the first ("ScriptGeneratorRepeat", counter
// "allocations" per call).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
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
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/UTF16String.h"
#include "bench/EngineAllocationCount.h"

using TextRenderingPrivate::Font;

namespace
{
    // The folder is what the engine's font search is given, while the file path goes straight to
    // FreeType in the baseline. Both must lead to the same typeface, or the two glyph benchmarks
    // would rasterise different outlines.
    const char* const kFontFolder = "/usr/share/fonts/truetype/wqy";
    const char* const kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    constexpr int kGlyphs = 3000;

    // Yields consecutive code units from 0x4E00 to 0x59B7 (0x4E00 + 2999). They are distinct, so
    // each needs its own glyph, and they lie below the surrogate range, so one uint16_t is one
    // character.
    std::vector<uint16_t> Text()
    {
        std::vector<uint16_t> text;
        for (int i = 0; i < kGlyphs; ++i)
            text.push_back(uint16_t(0x4E00 + i));
        return text;
    }

    // Builds the engine, device and CJK font on the first call and hands back the same font
    // afterwards. The static holds a plain pointer that is never deleted, so no font destructor
    // runs at exit. LatinFont calls this first because the engine start-up happens only here.
    Font& BenchFont()
    {
        static Font* s_Font = [] {
            InitializeEngineNoGraphics();
            // The device is installed before any texture or font is produced. Recording is
            // switched off first, so the thousands of glyph uploads are not logged into the
            // measured time.
            GfxDeviceNull* device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            dynamic_array<core::string> folders(kMemTempAlloc);
            folders.push_back(kFontFolder);
            // The folder list has to be in place before the font awakes further down, since the
            // font is given only a family name and no path.
            TextRenderingPrivate::SetFontFolders(folders);
            Font* font = static_cast<Font*>(Object::Produce(128, 0, kMemBaseObject, kCreateObjectDefault));
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            // Reset gives both new objects their defaults, so it comes before the setters; called
            // later it could undo them. AwakeFromLoad comes last, once names, size and texture are
            // set.
            font->Reset();
            texture->Reset();
            dynamic_array<core::string> names(kMemTempAlloc);
            names.push_back("WenQuanYi Micro Hei");
            font->SetConvertCase(TextRenderingPrivate::kDynamicFont);
            font->SetFontNamesDirect(names);
            font->SetFontSize(16);
            font->SetTexture(PPtr<Texture>(texture));
            font->AwakeFromLoad(kDidLoadFromDisk);
            // The warm-up leaves all the requested characters cached, so GlyphTableSearch3000 has
            // a filled table even when it is the only benchmark selected.
            const std::vector<uint16_t> text = Text();
            font->CacheFontForText(text.data(), kGlyphs);  // grows the atlas once
            return font;
        }();
        return *s_Font;
    }

    // Measures the cold path: each iteration starts from a reset cache, so the call has to produce
    // all 3,000 glyphs again. The time reported is for the whole set; 30 ms would mean 10
    // microseconds a glyph.
    void CacheFontForText3000Glyphs(benchmark::State& state)
    {
        Font& font = BenchFont();
        const std::vector<uint16_t> text = Text();
        for (auto _ : state)
        {
            // The reset is kept out of the timing. Without it, iterations after the first would
            // find their glyphs cached and measure the same thing as SecondPass3000Glyphs.
            state.PauseTiming();
            font.ResetCachedTexture();
            state.ResumeTiming();
            benchmark::DoNotOptimize(font.CacheFontForText(text.data(), kGlyphs));
        }
        // The atlas area in texels, for example 1024 x 1024 = 1,048,576. The width is made a
        // double before multiplying, so the product is not computed in int. A change in this
        // counter between runs means the packing or growth has changed.
        state.counters["atlas"] = double(font.GetTexWidth()) * font.GetTexHeight();
    }

    void FreeTypeLoadAndRender3000Glyphs(benchmark::State& state)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        FT_Init_FreeType(&library);
        FT_New_Face(library, kFontFile, 0, &face);
        // FreeType takes the size in 26.6 fixed point, so 16 * 64 is 16 points. At 72 dpi one
        // point is one pixel, which gives the 16 px of the engine's font. A width of 0 means the
        // same as the height.
        FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
        for (auto _ : state)
            for (int i = 0; i < kGlyphs; ++i)
            {
                // Loading fills the face's single glyph slot with an outline, and rendering turns
                // that into a grey bitmap in the same slot. The next load overwrites it, so
                // nothing is stored or packed; this is the rasterising cost without an atlas.
                FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(0x4E00 + i)), FT_LOAD_NO_HINTING);
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            }
        // The face goes before the library: FT_Done_FreeType also destroys the faces that belong
        // to it, so the reverse order would use a dead face.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    void SecondPass3000Glyphs(benchmark::State& state)
    {
        Font& font = BenchFont();
        const std::vector<uint16_t> text = Text();
        // Reset and refill before the loop, so the first timed pass already finds its glyphs
        // whichever benchmarks ran before. The rectangle count is taken after the refill; taken
        // earlier, it would make the "added" counter report the warm-up's glyphs.
        font.ResetCachedTexture();
        font.CacheFontForText(text.data(), kGlyphs);
        const size_t cached = font.GetCharacterRects().size();
        for (auto _ : state)
            benchmark::DoNotOptimize(font.CacheFontForText(text.data(), kGlyphs));
        // Nothing was added by the passes: no glyph was rasterised.
        state.counters["added"] = double(font.GetCharacterRects().size() - cached);
    }

    // Times only the lookups: a binary search over 3,000 entries takes about 12 steps, and one
    // iteration does 3,000 of them. The table is held by reference, so nothing may be cached into
    // the font while the loop runs.
    void GlyphTableSearch3000(benchmark::State& state)
    {
        Font& font = BenchFont();
        const Font::CharacterInfos& table = font.GetGlyphCache();
        for (auto _ : state)
            for (int i = 0; i < kGlyphs; ++i)
            {
                Font::CharacterInfo key;
                // Only the index changes from key to key; size, style and scale stay fixed. The
                // keys are built inside the timed loop, so filling these few fields is part of the
                // baseline.
                key.index = uint32_t(0x4E00 + i);
                key.size = 16;
                key.style = 0;
                key.scale = 1.0f;
                benchmark::DoNotOptimize(std::lower_bound(table.begin(), table.end(), key));
            }
    }
}

namespace
{
    const char* const kLatinFolder = "/usr/share/fonts/truetype/liberation2";
    const ColorRGBA32 kWhite(255, 255, 255, 255);

    // Liberation Sans at 16 px, dynamic, in the same engine as the CJK font.
    Font& LatinFont()
    {
        static Font* s_Font = [] {
            // Called for its side effect, the engine and device start-up; the returned CJK font is
            // not needed here.
            BenchFont();
            dynamic_array<core::string> folders(kMemTempAlloc);
            // The new list names the CJK folder again along with the Latin one, because this call
            // passes the complete set of folders to use from now on.
            folders.push_back(kFontFolder);
            folders.push_back(kLatinFolder);
            TextRenderingPrivate::SetFontFolders(folders);
            // The font map is destroyed after the folders change and before the Latin font awakes,
            // so that this font is not resolved through a map made for the earlier list.
            TextRenderingPrivate::DynamicFontMap::StaticDestroy();
            Font* font = static_cast<Font*>(Object::Produce(128, 0, kMemBaseObject, kCreateObjectDefault));
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            font->Reset();
            texture->Reset();
            dynamic_array<core::string> names(kMemTempAlloc);
            names.push_back("Liberation Sans");
            font->SetConvertCase(TextRenderingPrivate::kDynamicFont);
            font->SetFontNamesDirect(names);
            font->SetFontSize(16);
            font->SetTexture(PPtr<Texture>(texture));
            font->AwakeFromLoad(kDidLoadFromDisk);
            return font;
        }();
        return *s_Font;
    }

    // The phrase is 66 characters including its trailing space, which keeps repeats apart. Fifteen
    // copies give 990 characters, so a sixteenth is added (1,056) and the result is cut to exactly
    // 1,000. It is plain ASCII, so the UTF-16 length is also 1,000.
    std::string Paragraph()
    {
        const std::string words = "the quick brown fox jumps over a lazy dog while seven wizards box ";
        std::string text;
        while (text.size() < 1000)
            text += words;
        text.resize(1000);
        return text;
    }

    void LayoutParagraph1000(benchmark::State& state)
    {
        Font& font = LatinFont();
        const UTF16String text(Paragraph().c_str());
        // Four vertices for each character plus four spare: 4 * 1,001 = 4,004. The buffer is made
        // once outside the loop, so its allocation is not timed.
        dynamic_array<UI::UIVertex> vertices(size_t(4 * (text.length + 1)), kMemTempAlloc);
        int lines = 0;
        for (auto _ : state)
        {
            // A new generator is built in each iteration, so its construction counts as part of
            // the layout. The area is 400 wide, which forces wrapping, and 1e30 high, so height
            // does not cut the text off.
            TextRenderingPrivate::NativeTextGenerator layout(text, &font, kWhite, 16, 1.0f, Vector2f(400.0f, 1e30f), false, 0, 1.0f, 0, 4,
                                                             false, 1.0f, 1.0f, true, false, false, &vertices);
            benchmark::DoNotOptimize(TextRenderingPrivate::NativeTextGenerator::InternalStringGenerator(layout, true));
            lines = layout.GetLineCount();
        }
        // The line count of the last layout. A paragraph that really wraps shows more than one; a
        // value of 1 would mean the benchmark no longer exercises line breaking.
        state.counters["lines"] = lines;
        state.SetItemsProcessed(int64_t(state.iterations()) * text.length);
    }

    void SumAdvances1000(benchmark::State& state)
    {
        Font& font = LatinFont();
        const UTF16String text(Paragraph().c_str());
        // Caches the text at size 16 before timing, matching the size passed to
        // GetCharacterAdvance, so the loop measures lookups and not rasterising.
        font.CacheFontForText(text.text, text.length, 16);
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (int i = 0; i < text.length; ++i)
                sum += font.GetCharacterAdvance(text.text[i], 16, 0, 1.0f);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * text.length);
    }

    // The number at the end makes each label distinct, so N labels need N cache entries and N map
    // entries.
    std::vector<std::string> Labels(int count)
    {
        std::vector<std::string> labels;
        for (int i = 0; i < count; ++i)
            labels.push_back("Label " + std::to_string(i));
        return labels;
    }

    void TextMeshCacheHits(benchmark::State& state)
    {
        Font& font = LatinFont();
        // Starts from an empty cache so that it holds this run's labels and not those left by a
        // run with another count. The flush at the end does the same for whatever runs next.
        TextRenderingPrivate::TextMeshGenerator::Flush();
        std::vector<UTF16String> labels;
        for (const std::string& label : Labels(int(state.range(0))))
            labels.emplace_back(label.c_str());
        // The untimed fill. Its arguments must stay identical to those in the timed loop, because
        // a difference in one of them would make a new entry and turn the hits into misses.
        for (const UTF16String& label : labels)
            TextRenderingPrivate::TextMeshGenerator::Get(label, &font, 0, 0, 0.0f, 4.0f, 1.0f, true, true, kWhite, 1.0f);
        // With a linear lookup, each of N labels may be compared with up to N entries, so the work
        // grows with the square: at most 100 comparisons a frame for 10 labels, but 250,000 for
        // 500.
        for (auto _ : state)
            for (const UTF16String& label : labels)
                benchmark::DoNotOptimize(TextRenderingPrivate::TextMeshGenerator::Get(label, &font, 0, 0, 0.0f, 4.0f, 1.0f, true, true, kWhite, 1.0f));
        state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
        TextRenderingPrivate::TextMeshGenerator::Flush();
    }

    // The same key tuple the cache compares, hashed.
    struct LabelKey
    {
        int font, anchor, alignment;
        float width, tabSize, lineSpacing;
        bool richText, pixelCorrect;
        uint32_t color;
        float pixelScale;
        int fontSize, fontStyle;
        std::u16string text;
        bool operator==(const LabelKey& o) const
        {
            // The text comes last, so strings are compared only when the cheap fields already
            // match. In this benchmark those fields are the same in all keys, so the text alone
            // decides.
            return font == o.font && anchor == o.anchor && alignment == o.alignment && width == o.width && tabSize == o.tabSize &&
                   lineSpacing == o.lineSpacing && richText == o.richText && pixelCorrect == o.pixelCorrect && color == o.color &&
                   pixelScale == o.pixelScale && fontSize == o.fontSize && fontStyle == o.fontStyle && text == o.text;
        }
    };
    // Leaves the floats and bools out. Equal keys still hash alike, as the map requires; keys that
    // differ only in an omitted field share a hash and are told apart by operator==. A field added
    // here must also be compared there.
    struct LabelKeyHash
    {
        size_t operator()(const LabelKey& k) const
        {
            size_t h = std::hash<std::u16string>()(k.text);
            for (const size_t v : {size_t(k.font), size_t(k.anchor), size_t(k.alignment), size_t(k.color), size_t(k.fontSize), size_t(k.fontStyle)})
                h = h * 31 + v;
            return h;
        }
    };

    void KeyTupleMapHits(benchmark::State& state)
    {
        Font& font = LatinFont();
        std::unordered_map<LabelKey, int, LabelKeyHash> map;
        std::vector<UTF16String> labels;
        for (const std::string& label : Labels(int(state.range(0))))
            labels.emplace_back(label.c_str());
        auto key = [&](const UTF16String& text) {
            // The values follow the field order of LabelKey and repeat the arguments of the
            // TextMeshGenerator::Get calls, so inserting a field in the struct means changing this
            // list. The text is copied into the key by length.
            return LabelKey{font.GetInstanceID(), 0, 0, 0.0f, 4.0f, 1.0f, true, true, 0xFFFFFFFFu, 1.0f, 0, 0,
                            std::u16string(reinterpret_cast<const char16_t*>(text.text), size_t(text.length))};
        };
        for (size_t i = 0; i < labels.size(); ++i)
            map.emplace(key(labels[i]), int(i));
        for (auto _ : state)
            for (const UTF16String& label : labels)
                benchmark::DoNotOptimize(map.find(key(label)));
        state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    }

    void ScriptGeneratorRepeat(benchmark::State& state)
    {
        Font& font = LatinFont();
        // One generator serves all the calls. The call before the loop lets it take its first-use
        // allocations, so the counter shows only what a repeat costs.
        TextRenderingPrivate::ScriptingTextGenerator generator;
        const std::string text = Paragraph().substr(0, 200);
        auto call = [&] {
            return TextRenderingPrivate::ScriptingTextGenerator::GetStringRenderInfo(
                generator, text.c_str(), &font, kWhite, 16, 1.0f, 1.0f, 0, false, false, 10, 40, 0, 0, false, 0, Vector2f(300, 300),
                Vector2f(0.5f, 0.5f), false, false, false);
        };
        call();
        size_t allocations = 0;
        for (auto _ : state)
        {
            EngineAllocationCount count;
            count.Start();
            benchmark::DoNotOptimize(call());
            // Counting starts and stops around each call, so allocations made elsewhere in the
            // loop stay out of the sum. kAvgIterations then divides by the iterations: 3,000
            // allocations over 1,000 iterations are reported as 3.
            allocations += count.Stop();
        }
        state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    }
}

// Benchmarks run in the order of registration by default, so the Latin ones come first and the
// first of them sets up both fonts before its timing begins.
BENCHMARK(SumAdvances1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayoutParagraph1000)->Unit(benchmark::kMicrosecond);
// The label counts must match those of KeyTupleMapHits, since the crossover is read by comparing
// the two at the same N.
BENCHMARK(TextMeshCacheHits)->Arg(10)->Arg(50)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyTupleMapHits)->Arg(10)->Arg(50)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScriptGeneratorRepeat)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreeTypeLoadAndRender3000Glyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheFontForText3000Glyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(GlyphTableSearch3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondPass3000Glyphs)->Unit(benchmark::kMicrosecond);
