// The glyph atlas of dynamic fonts: caching the glyphs of a text, packing
// them into square cells of one Alpha8 texture, growing and rebuilding it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/RichText.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace TextRenderingPrivate
{
namespace
{
    const ProfilerInformation gCacheFontForTextMarker("Font.CacheFontForText", 0);
    // Caps the atlas side whatever the device allows: AtlasLimit gives 4096 on a device reporting
    // 16384 and 2048 on one reporting 2048.
    enum { kMaxAtlasSide = 4096 };
    const int kLinearColorSpace = 1;
    // Rebuilds of one font inside another's mesh refresh get no callback.
    int s_RebuildNesting = 0;
    GlyphBitmapSource* s_GlyphSourceForTests = nullptr;

    // The stamp put on new glyphs and the value CacheFontForText compares against. Without a time
    // manager it is 0.
    int RenderedFrame()
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetRenderedFrameCount() : 0;
    }

    uint32_t AtlasLimit()
    {
        const int deviceLimit = GetGraphicsCaps().maxTextureSize;
        return uint32_t(std::max(1, std::min<int>(deviceLimit, kMaxAtlasSide)));
    }

    // True makes ResetCachedTexture run InitTexture on every reset, even when the atlas keeps its
    // size. False without a device.
    bool RendererRecreatesAtlas()
    {
        if (!IsGfxDevice())
            return false;
        const int renderer = int(GetGfxDevice().GetRenderer());
        return renderer == 8 || renderer == 11 || renderer == 16 || renderer == 17;
    }

    // Rounds to the nearest whole size: 13 at scale 1.5 is 19.5, which gives 20. The product
    // saturates instead of overflowing the int.
    int32_t GlyphSizeAtScale(int32_t size, float scale)
    {
        return SaturatedInt(std::floor(float(size) * scale + 0.5f));
    }

    // The byte count handed over is width * height, so the rows must be tightly packed.
    // AddCharacterToTexture removes any row pitch first.
    void UploadToAtlas(Texture2D& texture, const uint8_t* bytes, int x, int y, int width, int height)
    {
        if (!IsGfxDevice())
            return;
        const TextureColorSpace colorSpace = GetActiveColorSpace() == kLinearColorSpace ? texture.GetStoredColorSpace()
                                                                                                : TextureColorSpace(0);
        GetGfxDevice().UploadTextureSubData2D(texture.GetTextureID(), bytes, width * height, 0, x, y, width, height, kTexFormatAlpha8,
                                              colorSpace);
    }
}

void SetGlyphBitmapSourceForTests(GlyphBitmapSource* source) { s_GlyphSourceForTests = source; }

namespace
{
    // Calls visit(i, format) for every character of the text that is not
    // part of a tag, with the format in force there; stops when visit
    // returns false.
    template<class Visit>
    void ForEachFormattedCharacter(const uint16_t* text, int32_t length, int32_t size, uint32_t style,
                                   const dynamic_array<TextFormatChange>* changes, Visit visit)
    {
        // The stack starts with the caller's size and style, so text without changes is visited in
        // exactly that format.
        FormatStack formats(ColorRGBA32(255, 255, 255, 255), size, int32_t(style));
        size_t nextChange = 0;
        for (int32_t i = 0; i < length; ++i)
        {
            if (changes != nullptr)
            {
                // Changes are consumed in one forward pass, so they must be sorted by
                // startPosition. A loop rather than an if, because skipping one tag can land on
                // the next. For a change at 0 that skips 3 characters, i moves from 0 to 3 and
                // character 3 is the first one visited in the new format.
                while (nextChange < changes->size() && (*changes)[nextChange].startPosition <= i)
                {
                    const TextFormatChange& change = (*changes)[nextChange++];
                    formats.PushFormat(change);
                    // A negative skip counts as 0, so i never moves backwards.
                    i += std::max<int32_t>(change.skipCharacters, 0);
                }
                // A tag at the very end of the text moves i to length or past it, where text[i]
                // must not be read.
                if (i >= length)
                    break;
            }
            if (!visit(text[i], formats.Current()))
                return;
        }
    }
}

// Only looks glyphs up and adds none. It stops at the first miss, leaving CacheFontForText to
// build its key set and do the packing.
bool Font::AllCharactersCached(const uint16_t* text, int32_t length, int32_t size, float scale, uint32_t style,
                               const dynamic_array<TextFormatChange>* changes)
{
    bool all = true;
    // Text repeats its characters: each key found once is not searched
    // (nor stamped) again in this pass.
    struct Seen
    {
        uint32_t ch;
        int32_t size;
        uint32_t style;
    };
    Seen seen[64];
    // No 16-bit character equals UINT32_MAX, so an unused slot can't pass for a hit.
    for (Seen& entry : seen)
        entry.ch = UINT32_MAX;
    // Keyed by the text's own character and format: the glyph and size
    // looked up follow from them.
    ForEachFormattedCharacter(text, length, size, style, changes, [&](uint16_t character, const TextFormat& format) {
        // Direct mapped: characters 65 and 129 both use slot 1 and push each other out. That costs
        // a repeated search, never a wrong answer, because character, size and style are all
        // compared.
        Seen& entry = seen[character % 64];
        if (entry.ch == character && entry.size == format.size && entry.style == uint32_t(format.style))
            return true;
        const uint32_t ch = uint16_t(uint32_t(GetGlyphNo(character)) + uint32_t(m_AsciiStartOffset));
        // Codes up to 31 count as cached because the packing loop in CacheFontForText skips them
        // too. If the two tests differed, text with a line break would miss the quick path on
        // every call.
        all = ch <= 31 || HasCharacterInTexture(ch, ClampedFontSize(format.size, m_FontSize), uint32_t(format.style), scale);
        if (all)
            entry = Seen{character, format.size, uint32_t(format.style)};
        return all;
    });
    return all;
}

// Returns true when every glyph of the text is in the atlas. A miss is packed into the current
// atlas first. If that runs full, the atlas is emptied, grown where needed, and filled again from
// the key set. A rebuild moves glyphs, so texture coordinates taken before the call may be stale
// after it.
bool Font::CacheFontForText(const uint16_t* text, int32_t length, int32_t size, float scale, uint32_t style,
                            const dynamic_array<TextFormatChange>* changes)
{
    if (!IsDynamic())
        return true;
    PROFILER_AUTO(gCacheFontForTextMarker, this);
    // The negated comparison also catches NaN, and isfinite catches infinity. Either would
    // otherwise become part of the glyph keys.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    if (text == nullptr || length < 0)
        length = 0;
    if (dynamic_pptr_cast<Texture2D*>(m_Texture) == nullptr && !ResetCachedTexture())
        return false;

    // Text drawn again finds every glyph cached: answer it with the binary
    // searches alone (stamping each hit), before any key set is built.
    if (AllCharactersCached(text, length, size, scale, style, changes))
        return true;

    // The set holds each glyph once however often the text repeats it, so wantedArea counts it
    // once as well. The area is nominal, size squared, and serves only as an estimate for growing.
    std::set<CharacterInfo> keys;
    int64_t maxSize = 0;
    int64_t wantedArea = 0;
    ForEachFormattedCharacter(text, length, size, style, changes, [&](uint16_t character, const TextFormat& format) {
        CharacterInfo key;
        key.index = uint32_t(GetGlyphNo(character));
        key.size = ClampedFontSize(format.size, m_FontSize);
        key.style = uint32_t(format.style);
        key.scale = scale;
        if (keys.insert(key).second)
        {
            maxSize = std::max<int64_t>(maxSize, key.size);
            wantedArea += int64_t(key.size) * key.size;
        }
        return true;
    });

    bool rebuilt = false;
    // The first pass packs into the atlas as it stands. After the first failure the size is
    // estimated, and after each later one the atlas grows by one doubling. This ends because
    // either everything fits or a side passes AtlasLimit and ResetCachedTexture returns false.
    for (;;)
    {
        bool added = false;
        bool full = false;
        for (const CharacterInfo& key : keys)
        {
            const uint32_t ch = uint16_t(key.index + uint32_t(m_AsciiStartOffset));
            if (ch <= 31 || HasCharacterInTexture(ch, key.size, key.style, scale))
                continue;
            if (!AddCharacterToTexture(ch, key.size, scale, key.style))
            {
                // The pass can stop here: the reset below empties the atlas, and the next pass
                // goes through all the keys again.
                full = true;
                break;
            }
            added = true;
        }
        if (!full)
        {
            (void)added;  // uploads went to the device glyph by glyph
            if (rebuilt)
            {
                // Existing meshes still hold coordinates from before the rebuild, so they are
                // refreshed before the callback runs. The refresh may come back into this method.
                // The inner call then drops the counter from 2 to 1 and stays silent, while the
                // outer one reaches 0 and reports.
                ++s_RebuildNesting;
                ApplyToMeshes();
                --s_RebuildNesting;
                if (s_RebuildNesting == 0)
                    InvokeFontTextureRebuiltCallback();
            }
            return true;
        }
        if (rebuilt)
            GrowTexture(GlyphSizeAtScale(int32_t(maxSize), scale));
        else
        {
            int64_t used = 0;
            const int frame = RenderedFrame();
            for (const CharacterInfo& info : m_GlyphCache)
            {
                used += int64_t(info.size) * info.size;
                // Glyphs stamped in the current frame join the keys, because the reset is about to
                // drop them from the cache. insert reports duplicates, so a glyph the text already
                // asked for isn't counted twice.
                if (info.lastUsedFrame == frame && keys.insert(info).second)
                {
                    maxSize = std::max<int64_t>(maxSize, info.size);
                    wantedArea += int64_t(info.size) * info.size;
                }
            }
            // Measures how much nominal glyph area the old atlas held per texel and assumes the
            // new one will pack alike, with a tenth to spare. With 32768 used in 256x256 the
            // density is 0.5, so a wanted area of 40000 needs 88000 texels and one doubling to
            // 256x512 is enough. An empty cache gives no measure, and 2.0 is assumed.
            const double density = used > 0 ? double(used) / (double(m_TexWidth) * double(m_TexHeight)) : 2.0;
            const int64_t needed = int64_t(double(wantedArea) / density * 1.1 + 0.5);
            // Stops at the limit: the size check below then ends the call.
            const uint32_t limit = AtlasLimit();
            while (int64_t(m_TexWidth) * int64_t(m_TexHeight) < needed && (m_TexWidth <= limit && m_TexHeight <= limit))
                GrowTexture(GlyphSizeAtScale(int32_t(maxSize), scale));
        }
        if (!ResetCachedTexture())
            return false;
        rebuilt = true;
    }
}

// Empties the atlas and restarts packing at the current m_TexWidth and m_TexHeight. False means
// the glyphs can't be placed: the size passed the limit, or there is no usable texture. In a
// dynamic font, cached entries and their coordinates don't survive a successful reset.
bool Font::ResetCachedTexture()
{
    if (!IsDynamic())
        return true;
    const uint32_t limit = AtlasLimit();
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(m_Texture);
    if (m_TexWidth > limit || m_TexHeight > limit)
    {
        ErrorString(FormatString("Failed to update dynamic font (%s) texture; all the needed characters do not fit onto a single texture "
                                 "(max size %i). Try using less text or a smaller font size.",
                                 GetName(), int(limit)).c_str());
        // Sizes are pulled back to the limit, so a later call starts from a size the device
        // accepts instead of failing here again at once.
        m_TexWidth = limit;
        m_TexHeight = limit;
        // Glyphs placed from now on are mapped for the limit size: the
        // texture is made that size at once, so every upload stays inside it.
        if (texture != nullptr && texture->InitTexture(int(limit), int(limit), kTexFormatAlpha8, Texture2D::kNoMipmap, 1, -1, 0))
        {
            texture->UpdateImageData();
            m_CharacterRects.clear();
            m_GlyphCache.clear();
            ResetPackingData();
            m_PackingCellIndex = 0;
            m_PackingCellSize = std::min(m_PackingCellSize, m_TexWidth);
        }
        return false;
    }
    // Both lists describe places in the old atlas and have to go together with its texels.
    m_CharacterRects.clear();
    m_GlyphCache.clear();
    if (texture == nullptr)
        return false;
    // The atlas lives on the device only.
    texture->MarkOnlyOnGfxDevice();
    if (texture->GetDataWidth() != int(m_TexWidth) || texture->GetDataHeight() != int(m_TexHeight) || !texture->IsTextureUploaded() ||
        RendererRecreatesAtlas())
    {
        if (!texture->InitTexture(int(m_TexWidth), int(m_TexHeight), kTexFormatAlpha8, Texture2D::kNoMipmap, 1, -1, 0))
            return false;
        texture->UpdateImageData();
    }
    // Zeroes the whole atlas so that texels of old glyphs don't show in the padding and gaps
    // around new ones. This must follow InitTexture, since the upload covers the new size.
    dynamic_array<uint8_t> zeros(size_t(m_TexWidth) * m_TexHeight, uint8_t(0), kMemTempAlloc);
    UploadToAtlas(*texture, zeros.data(), 0, 0, int(m_TexWidth), int(m_TexHeight));
    ResetPackingData();
    m_PackingCellIndex = 0;
    // The cell is at least eight font sizes wide, rounded up to a power of two: size 20 gives 160,
    // then 256. A larger cell from GrowTexture is kept, but none is wider than the atlas.
    m_PackingCellSize = std::max(m_PackingCellSize, NextPowerOfTwo(uint32_t(std::min<int64_t>(int64_t(8) * m_FontSize, 1u << 30))));
    m_PackingCellSize = std::min(m_PackingCellSize, m_TexWidth);
    return true;
}

// Changes only the numbers. Texture and cached coordinates still match the old size until
// ResetCachedTexture runs, so that call must follow before any glyph is added. The shorter side
// doubles, height first on a tie: 256x256, 256x512, 512x512.
void Font::GrowTexture(int32_t glyphSize)
{
    if (m_TexWidth >= m_TexHeight)
        m_TexHeight *= 2;
    else
        m_TexWidth *= 2;
    // Raising the cell size as well lets in a glyph whose slot was too big for the old cell. A
    // glyph size of 40 asks for 160, rounded up to 256.
    const uint32_t wanted = NextPowerOfTwo(uint32_t(std::min<int64_t>(std::max<int64_t>(int64_t(4) * glyphSize, 0), 1u << 30)));
    m_PackingCellSize = std::max(m_PackingCellSize, wanted);
    m_PackingCellSize = std::min(m_PackingCellSize, m_TexWidth);
}

// Starts an empty cell with its top-left corner as the only candidate. m_PackingCellIndex is left
// to the caller, which sets it to 0 for a fresh atlas or advances it to the next cell.
void Font::ResetPackingData()
{
    m_FreePositions.clear();
    m_FreePositions.insert(TexturePosition{0, 0});
    m_UsedRects.clear();
    // clear() invalidated the old iterator, so it has to be set again here.
    m_NextPosition = m_FreePositions.begin();
}

// Coordinates are relative to the current cell, and m_UsedRects holds only that cell's slots.
// Touching edges don't count as overlap: beside a slot covering x 0 to 10, one starting at x 10 is
// free.
bool Font::IsRectFree(const IntRect& r) const
{
    const int64_t cell = m_PackingCellSize;
    if (r.x < 0 || r.y < 0 || int64_t(r.x) + r.width > cell || int64_t(r.y) + r.height > cell)
        return false;
    for (const IntRect& u : m_UsedRects)
    {
        if (u.x + u.width > r.x && u.y + u.height > r.y && u.x < r.x + r.width && u.y < r.y + r.height)
            return false;
    }
    return true;
}

// Rasterises one glyph, finds it a slot in the current cell or a later one, uploads it and records
// it in the cache. Returns false, with nothing recorded, when the slot is larger than a cell or no
// cell is left. The caller then has to rebuild the atlas.
bool Font::AddCharacterToTexture(uint32_t ch, int32_t size, float scale, uint32_t style)
{
    uint32_t w = 0, h = 0, pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    const uint8_t* bitmap = s_GlyphSourceForTests != nullptr
                                ? s_GlyphSourceForTests(*this, w, h, pitch, vert, advance, ch, size, scale, style | m_DefaultStyle)
                                : GetCharacterBitmap(w, h, pitch, vert, advance, ch, size, scale, style | m_DefaultStyle);
    // A size without pixels is treated as an empty glyph with no advance. It still gets a cache
    // entry, so the same text doesn't ask for it again each time. A null bitmap with zero area, as
    // for a blank, keeps its advance.
    if (bitmap == nullptr && uint64_t(w) * h != 0)
    {
        w = h = 0;
        advance = 0.0f;
    }
    bool flipped = false;
    dynamic_array<uint8_t> packed(kMemTempAlloc);
    if (bitmap != nullptr)
    {
        if (h < w)
        {
            // Glyphs lie in the atlas at least as tall as wide.
            packed.resize_uninitialized(size_t(w) * h);
            // Exchanges rows and columns and drops the pitch in the same step. For a 3x2 bitmap,
            // the first pixel lands in byte 5, the last of six, and the result is 2 wide and 3
            // tall. The flipped flag records this with the glyph.
            for (uint32_t j = 0; j < h; ++j)
                for (uint32_t i = 0; i < w; ++i)
                    packed[size_t(w - 1 - i) * h + (h - 1 - j)] = bitmap[size_t(j) * pitch + i];
            std::swap(w, h);
            flipped = true;
            bitmap = packed.data();
        }
        else if (w < pitch)
        {
            packed.resize_uninitialized(size_t(w) * h);
            for (uint32_t j = 0; j < h; ++j)
                std::memcpy(&packed[size_t(j) * w], bitmap + size_t(j) * pitch, w);
            bitmap = packed.data();
        }
    }
    // Padding and spacing come from the stored font. Negative ones would put
    // a glyph's texels outside its own slot, over its neighbours or past the
    // atlas; a slot larger than one packing cell never fits.
    const int32_t padding = std::max<int32_t>(m_CharacterPadding, 0);
    const int64_t spacing = std::max<int32_t>(m_CharacterSpacing, 0);
    const int64_t slotWidth = int64_t(w) + spacing + 2 * int64_t(padding);
    const int64_t slotHeight = int64_t(h) + spacing + 2 * int64_t(padding);
    if (slotWidth > int64_t(m_PackingCellSize) || slotHeight > int64_t(m_PackingCellSize))
        return false;
    // Grows the quad by the padding on every side. The height runs negative, hence the opposite
    // signs: with padding 1, y 10 and height -10 become y 11 and height -12.
    vert = Rectf(vert.x - float(padding), vert.y + float(padding), vert.width + 2.0f * float(padding), vert.height - 2.0f * float(padding));
    IntRect slot = {0, 0, int32_t(slotWidth), int32_t(slotHeight)};

    std::set<TexturePosition>::iterator found = m_FreePositions.end();
    for (;;)
    {
        // The search resumes after the last position used. If that finds nothing, it wraps once to
        // the start. Only a failed search from the start proves the cell full.
        const bool fromFirst = m_NextPosition == m_FreePositions.begin();
        for (std::set<TexturePosition>::iterator it = m_NextPosition; it != m_FreePositions.end(); ++it)
        {
            slot.x = it->x;
            slot.y = it->y;
            if (IsRectFree(slot))
            {
                found = it;
                break;
            }
        }
        if (found != m_FreePositions.end())
            break;
        if (!fromFirst)
        {
            m_NextPosition = m_FreePositions.begin();
            continue;
        }
        const uint32_t cell = std::max<uint32_t>(m_PackingCellSize, 1);
        // Moves on only while another whole cell exists: a 512x512 atlas with 128 cells has 16, so
        // index 15 is the last.
        if (uint64_t(m_TexHeight / cell) * (m_TexWidth / cell) <= uint64_t(m_PackingCellIndex) + 1)
            return false;
        ++m_PackingCellIndex;
        // Used rectangles belong to one cell, so they are dropped for the next one. Glyphs already
        // placed keep their cache entries.
        ResetPackingData();
    }

    // Settle the slot left, then up, as far as it stays free.
    for (;;)
    {
        IntRect moved = slot;
        moved.x -= 1;
        // IsRectFree rejects negative coordinates, so both settling loops end at the cell's edge
        // at the latest.
        if (!IsRectFree(moved))
            break;
        slot = moved;
    }
    for (;;)
    {
        IntRect moved = slot;
        moved.y -= 1;
        if (!IsRectFree(moved))
            break;
        slot = moved;
    }
    m_UsedRects.push_back(slot);
    // The successor is taken before the erase, which invalidates only the erased iterator.
    // Positions inserted below may sort before it and are then found after the wrap.
    std::set<TexturePosition>::iterator next = found;
    ++next;
    m_NextPosition = next;
    m_FreePositions.erase(found);
    const int32_t cell = int32_t(m_PackingCellSize);
    // The corners right of and below the slot become new candidates. One lying on the cell's edge
    // could hold nothing and is left out.
    if (slot.x + slot.width < cell)
        m_FreePositions.insert(TexturePosition{slot.x + slot.width, slot.y});
    if (slot.y + slot.height < cell)
        m_FreePositions.insert(TexturePosition{slot.x, slot.y + slot.height});

    // Turns the cell index into atlas coordinates, row by row. With cell 128, width 512 and index
    // 5, the start is 640, so the cell lies at x 128, y 128.
    const uint64_t cellStart = uint64_t(cell) * m_PackingCellIndex;
    const int32_t x = slot.x + int32_t(cellStart % m_TexWidth);
    const int32_t y = slot.y + int32_t(uint64_t(cell) * (cellStart / m_TexWidth));

    if (bitmap != nullptr)
    {
        if (Texture2D* texture = dynamic_pptr_cast<Texture2D*>(m_Texture))
            UploadToAtlas(*texture, bitmap, x + padding, y + padding, int(w), int(h));
    }
    // Covers glyph and padding but not the spacing, which stays as a gap to the right and below.
    // The rectangle starts at the far edge with a negative height: y 128, h 14 and padding 1 in a
    // 512 atlas give 0.28125 and -0.03125.
    const Rectf uv(float(x) / float(m_TexWidth), float(int64_t(y) + h + 2 * padding) / float(m_TexHeight),
                   float(int64_t(w) + 2 * padding) / float(m_TexWidth), -float(int64_t(h) + 2 * padding) / float(m_TexHeight));
    AddCharacterInfoEntry(uv, vert, advance, ch, flipped, size, style, scale);
    return true;
}

void Font::AddCharacterInfoEntry(const Rectf& uv, const Rectf& vert, float advance, uint32_t ch, bool flipped, int32_t size,
                                 uint32_t style, float scale)
{
    CharacterInfo info;
    // Undoes the offset CacheFontForText added, so the entry is stored under the glyph number. The
    // style stored is the requested one, without the default style that was mixed in for
    // rasterising.
    info.index = ch - uint32_t(m_AsciiStartOffset);
    info.uv = uv;
    info.vert = vert;
    info.advance = advance;
    info.size = size == 0 ? m_FontSize : size;
    info.style = style;
    info.scale = scale;
    info.lastUsedFrame = RenderedFrame();
    info.flipped = flipped;
    m_CharacterRects.push_back(info);
    AddRectToCache(info);
}
}
