/*
 * Turns stored or dynamic font data into a sorted glyph cache and answers glyph rectangle, advance
 * and text-fitting queries from it. Loading runs Transfer first, which reads the fields and
 * expands old grid fonts into glyphs, and then AwakeFromLoad, which scales those glyphs by the
 * texture width and calls CacheRects. The glyph queries go through Lookup, which folds the
 * character, normalises size and style and searches the cache, with a small memo of recent
 * positions. Dynamic fonts keep no stored glyphs, so changes to their names or data discard the
 * derived state, and ApplyToMeshes refreshes the text built from the old atlas.
 */
#include "Runtime/TextRendering/Font.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ModuleScriptingClasses.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/DynamicFontData.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace TextRenderingPrivate
{
namespace
{
    // The grid limit applies to each side, so a grid has at most 256 * 256 = 65536 glyphs and the
    // product of the counts cannot overflow.
    enum { kFontVersion = 5, kCharacterInfoVersion = 2, kMaxGridCount = 256 };
    ApplyToMeshesHook* s_ApplyToMeshesHook = nullptr;

    // One grid glyph of the stored forms before version 4.
    struct KerningEntry
    {
        // The character code, before m_AsciiStartOffset is taken off.
        DECLARE_SERIALIZE(pair)
        int32_t first = 0;
        // The advance in grid cells, where 1 is a full cell.
        float second = 0.0f;
    };
    template<class T>
    void KerningEntry::Transfer(T& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
}

// Converting a NaN or out-of-range float to an integer is undefined in C++, so those cases are
// settled before the cast: NaN gives 0 and 3e9 gives 2147483647.
int32_t SaturatedInt(float value)
{
    if (std::isnan(value))
        return 0;
    // As a float, 2147483647 rounds up to 2147483648, which no longer fits, so equality has to
    // saturate too.
    if (value >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// Size 0 stands for the font's own size. Only the upper end is limited here; a negative size
// passes through unchanged.
int32_t ClampedFontSize(int32_t size, int32_t fontSize)
{
    if (size == 0)
        size = fontSize;
    return std::min<int32_t>(size, kMaxFontSize);
}

void SetApplyToMeshesHook(ApplyToMeshesHook* hook) { s_ApplyToMeshesHook = hook; }

int RenderedFrameCount()
{
    TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetRenderedFrameCount() : 0;
}

void ApplyToMeshes()
{
    // The cached meshes point into the old atlas.
    TextMeshGenerator::Flush();
    TextMesh::ApplyToAllTextMeshes();
    if (s_ApplyToMeshesHook != nullptr)
        s_ApplyToMeshesHook();
}

// ---- CharacterInfo ------------------------------------------------------------

bool Font::CharacterInfo::operator<(const CharacterInfo& other) const
{
    // Glyphs sort by index, then size, then style from high to low, then scale. AddRectToCache and
    // Lookup both binary-search with this order, so changing it in one place only would hide
    // glyphs.
    if (index != other.index)
        return index < other.index;
    if (size != other.size)
        return size < other.size;
    if (style != other.style)
        return style > other.style;
    return scale < other.scale;
}

// Compares exactly the fields operator< orders by. A lower_bound result is therefore either the
// wanted glyph or proof that it is absent.
bool Font::CharacterInfo::SameKey(const CharacterInfo& other) const
{
    return index == other.index && size == other.size && style == other.style && scale == other.scale;
}

template<class T>
void Font::CharacterInfo::Transfer(T& transfer)
{
    // Style, scale and size are not part of the stored form; CacheRects replaces a zero size with
    // the font's size.
    transfer.SetVersion(kCharacterInfoVersion);
    transfer.Transfer(index, "index");
    transfer.Transfer(uv, "uv");
    transfer.Transfer(vert, "vert");
    transfer.Transfer(advance, "advance");
    transfer.Transfer(flipped, "flipped");
    transfer.Align();
    if constexpr (std::is_same<T, SafeBinaryRead>::value)
    {
        // Version 1 glyphs advance by the width of their rectangle, so this must follow the
        // reading of vert.
        if (transfer.IsOldVersion(1))
            advance = vert.width;
    }
}

// ---- Construction ----------------------------------------------------------------

Font::Font(const MemLabelId& label, ObjectCreationMode mode)
    : TextRendering::Font(label, mode),
      m_AsciiStartOffset(0), m_Tracking(1.0f), m_LineSpacing(0.1f), m_CharacterSpacing(0), m_CharacterPadding(1), m_ConvertCase(0),
      m_CharacterRects(kMemFont), m_PixelScale(0.1f), m_FontData(kMemFont), m_FontSize(0), m_Ascent(0.0f), m_Descent(0.0f),
      m_DefaultStyle(0), m_FontNames(kMemFont), m_FallbackFonts(kMemFont), m_FontRenderingMode(0), m_GlyphCache(kMemFont),
      m_TexWidth(256), m_TexHeight(256), m_PackingCellSize(1), m_PackingCellIndex(0), m_UsedRects(kMemFont),
      m_DynamicData(new DynamicFontData())
{
    // -1 marks an empty slot, which Lookup skips. Relaxed order is enough because a slot is only a
    // hint and publishes no other data.
    for (std::atomic<int32_t>& slot : m_LookupMemo)
        slot.store(-1, std::memory_order_relaxed);
    ResetPackingData();
}

Font::~Font()
{
    delete m_DynamicData;
    m_DynamicData = nullptr;
}

void Font::Reset()
{
    // This also clears the dynamic mode, which is why CreateDynamicFont sets m_ConvertCase after
    // its Reset call.
    Super::Reset();
    m_AsciiStartOffset = 0;
    m_Tracking = 1.0f;
    m_LineSpacing = 0.1f;
    m_ConvertCase = 0;
}

void Font::SetFontData(const uint8_t* data, size_t size)
{
    // Faces already open would go on serving the previous font, so they are closed before the
    // bytes are replaced.
    m_DynamicData->CloseFaces();
    m_FontData.assign(data, data + size);
}

// ---- Stored form -------------------------------------------------------------------

template<class TransferFunction>
void Font::TransferGridFont(TransferFunction& transfer)
{
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        // Only data of version 3 or lower can hold a grid; for newer data the glyphs already read
        // stand as they are.
        if (!transfer.IsVersionSmallerOrEqual(3))
            return;
        bool gridFont = false;
        transfer.Transfer(gridFont, "m_GridFont");
        if (!gridFont)
            return;
        int32_t countX = 0, countY = 0;
        dynamic_array<KerningEntry> kerning(kMemTempAlloc);
        transfer.Transfer(countX, "m_FontCountX");
        transfer.Transfer(countY, "m_FontCountY");
        transfer.Transfer(kerning, "m_PerCharacterKerning");
        // The counts drive a glyph loop: a damaged pair would ask for
        // billions of glyphs.
        if (countX < 1 || countX > kMaxGridCount || countY < 1 || countY > kMaxGridCount)
        {
            // The flag is shared by all fonts, so one message is printed per run however many
            // damaged fonts are loaded.
            static std::atomic<bool> s_Reported(false);
            if (!s_Reported.exchange(true))
                ErrorString(FormatString("Font '%s' has an unreadable glyph grid (%d x %d); it has no glyphs.", GetName(), countX, countY).c_str());
            return;
        }
        // The texture width is not used while reading, so the negated column count is kept as a
        // marker. AwakeFromLoad sees the negative value and finishes the conversion.
        m_PixelScale = -float(countX);
        const int32_t count = countX * countY;
        for (int32_t i = 0; i < count; ++i)
        {
            // Glyphs run left to right, then down. With 16 columns, glyph 35 is in column 3, row
            // 2.
            const int16_t column = int16_t(i % countX);
            const int16_t row = int16_t(i / countX);
            CharacterInfo info;
            info.index = uint32_t(i);
            // Row 0 is at the top of the texture while v grows upwards, hence the subtraction from
            // 1. In a 16 x 16 grid, column 3 and row 2 give left 0.1875, right 0.25, top 0.875 and
            // bottom 0.8125.
            const float left = float(column) / float(countX), right = float(column + 1) / float(countX);
            const float top = 1.0f - float(row) / float(countY), bottom = 1.0f - float(row + 1) / float(countY);
            info.uv = Rectf(left, bottom, right - left, top - bottom);
            // One cell wide and one cell down, in cell units until AwakeFromLoad scales it to
            // pixels.
            info.vert = Rectf(0, 0, 1, -1);
            info.advance = 1.0f;
            // Entries are keyed by character code and glyphs by index: with an offset of 32, the
            // entry for 65 sets glyph 33. If several entries match, the last one wins.
            for (const KerningEntry& entry : kerning)
                if (entry.first - m_AsciiStartOffset == i)
                    info.advance = entry.second;
            m_CharacterRects.push_back(info);
        }
    }
    else
        (void)transfer;
}

template<class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    // The faces read the old bytes: they go before the bytes change.
    if (transfer.IsReading())
        m_DynamicData->CloseFaces();
    Super::Transfer(transfer);
    transfer.SetVersion(kFontVersion);
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Tracking, "m_Tracking");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    // A dynamic font's glyphs live only in its atlas.
    if (m_ConvertCase == kDynamicFont)
    {
        // The field stays in the stream to keep the layout the same for all fonts: an empty list
        // is written, and whatever is read is thrown away. The mode must have been transferred
        // before this point.
        CharacterInfos discarded(kMemTempAlloc);
        transfer.Transfer(discarded, "m_CharacterRects");
        if (transfer.IsReading())
            m_CharacterRects.clear();
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    transfer.Transfer(m_Texture, "m_Texture");
    transfer.Transfer(m_KerningValues, "m_KerningValues");
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        if (transfer.IsOldVersion(1))
            m_LineSpacing += 1.0f;
    }
    transfer.Transfer(m_PixelScale, "m_PixelScale");
    TransferGridFont(transfer);
    transfer.Align();
    transfer.Transfer(m_FontData, "m_FontData");
    transfer.Align();
    // The size is stored as a float but held as an integer. On reading it is forced into 0 to
    // kMaxFontSize, so -5 and NaN both become 0.
    float fontSize = float(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize");
    if (transfer.IsReading())
        m_FontSize = std::max<int32_t>(std::min<int32_t>(SaturatedInt(fontSize), kMaxFontSize), 0);
    transfer.Transfer(m_Ascent, "m_Ascent");
    bool readDescent = true;
    // Versions up to 4 have no descent, so it is derived from the ascent and line spacing: 12 and
    // 15 give -3, below the baseline. Both must have been read by then.
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
        readDescent = !transfer.IsVersionSmallerOrEqual(4);
    if (readDescent)
        transfer.Transfer(m_Descent, "m_Descent");
    else
        m_Descent = m_Ascent - m_LineSpacing;
    transfer.Transfer(m_DefaultStyle, "m_DefaultStyle");
    transfer.Transfer(m_FontNames, "m_FontNames");
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts");
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
}

IMPLEMENT_OBJECT_SERIALIZE(Font)

// ---- Class life ---------------------------------------------------------------------

void Font::InitializeClass()
{
    GetFontsManager::StaticInitialize();
    StartFreeType();
    RegisterAllowNameConversion("CharacterInfo", "width", "advance");
}

void Font::CleanupClass()
{
    // FreeType stops before the lists are destroyed, the reverse of InitializeClass. The installed
    // font map is built on demand, so it appears only here.
    StopFreeType();
    DynamicFontMap::StaticDestroy();
    GetFontsManager::StaticDestroy();
}

void Font::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A negative scale is the marker left by TransferGridFont. The value becomes positive below,
    // so a later call does not scale the glyphs again.
    if (m_PixelScale < 0.0f)
    {
        Texture* texture = GetTexture();
        const int width = texture != nullptr ? texture->GetDataWidth() : 0;
        // With 16 columns and a 256 pixel texture the scale is 16 / 256 = 0.0625, which makes a
        // cell 16 pixels wide and turns an advance of 1 into 16. Without a texture width the scale
        // is 1 and the cell units remain.
        m_PixelScale = width > 0 ? -m_PixelScale / float(width) : 1.0f;
        const float s = m_PixelScale;
        for (CharacterInfo& info : m_CharacterRects)
        {
            info.vert = Rectf(0, 0, 1.0f / s, -1.0f / s);
            info.advance /= s;
        }
        m_LineSpacing /= s;
    }
    // The cache holds copies of the glyphs, so it is built only after they have been scaled.
    CacheRects();
    if (IsDynamic())
    {
        // The name list must not be empty when the dynamic setup runs, so a default name is put in
        // first.
        if (m_FontNames.empty())
        {
            ErrorString("Font does not contain font names!");
            m_FontNames.push_back("Arial");
        }
        SetupDynamicFont();
        ResetCachedTexture();
        // For a dynamic font, mode 0 both calls the scripts and refreshes the meshes. A mode with
        // the lowest bit set only calls the scripts, and other modes only refresh the meshes.
        if (mode == 0 || (mode & 1) != 0)
            InvokeFontTextureRebuiltCallback();
    }
    if ((mode & 1) == 0)
        ApplyToMeshes();
}

void Font::CacheRects()
{
    m_GlyphCache.clear();
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& info = m_CharacterRects[i];
        // An index of all ones means none was given, and the glyph takes its position in the list:
        // the third one becomes 2.
        if (info.index == 0xFFFFFFFFu)
            info.index = uint32_t(i);
        if (info.size == 0)
            info.size = m_FontSize;
        AddRectToCache(info);
    }
}

// Inserts in sorted order and keeps the first of two glyphs with the same key. Insertion moves
// later entries, so a pointer returned by Lookup must not be kept across this call.
void Font::AddRectToCache(const CharacterInfo& info)
{
    CharacterInfo* at = std::lower_bound(m_GlyphCache.begin(), m_GlyphCache.end(), info);
    if (at != m_GlyphCache.end() && at->SameKey(info))
        return;
    m_GlyphCache.insert(at, info);
}

// ---- Queries ---------------------------------------------------------------------

int32_t Font::GetGlyphNo(uint32_t ch) const
{
    // The case modes keep only the low eight bits and fold just the ASCII letters: 'a' (97)
    // becomes 65, which is glyph 33 with an offset of 32.
    if (m_ConvertCase == kConvertToUpper)
    {
        ch &= 0xFF;
        if (ch >= 'a' && ch <= 'z')
            ch -= 32;
    }
    else if (m_ConvertCase == kConvertToLower)
    {
        ch &= 0xFF;
        if (ch >= 'A' && ch <= 'Z')
            ch += 32;
    }
    // Wraps like the stored unsigned glyph index does: the offset is stored data.
    return int32_t(ch - uint32_t(m_AsciiStartOffset));
}

// Returns a pointer into the glyph cache, or null when the glyph is not there; it never creates
// one.
const Font::CharacterInfo* Font::Lookup(uint32_t ch, int32_t size, uint32_t style, float scale)
{
    size = ClampedFontSize(size, m_FontSize);
    // A font that is not dynamic is looked up only at its own size and plain style, so other
    // requests are warned about and answered with those.
    if (!IsDynamic() && (size != m_FontSize || style != 0))
    {
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
        size = m_FontSize;
        style = 0;
    }
    CharacterInfo key;
    key.index = uint32_t(GetGlyphNo(ch));
    key.size = size;
    key.style = style;
    key.scale = scale;
    uint32_t scaleBits;
    memcpy(&scaleBits, &scale, sizeof(scaleBits));
    // The scale enters the hash by its bit pattern. The slot comes from the upper bits, which the
    // multiplications mix best; two keys sharing a slot only cost a search.
    const uint32_t hash = (key.index * 0x9E3779B1u) ^ (uint32_t(size) * 0x85EBCA77u) ^ (style * 0xC2B2AE3Du) ^ scaleBits;
    std::atomic<int32_t>& slot = m_LookupMemo[(hash >> 16) % kLookupMemoSlots];
    const int32_t guess = slot.load(std::memory_order_relaxed);
    // The cache may have been cleared, shrunk or shifted since the position was remembered, so
    // both the range and the full key are checked before it is used.
    if (guess >= 0 && size_t(guess) < m_GlyphCache.size() && m_GlyphCache[size_t(guess)].SameKey(key))
        return &m_GlyphCache[size_t(guess)];
    CharacterInfo* at = std::lower_bound(m_GlyphCache.begin(), m_GlyphCache.end(), key);
    if (at == m_GlyphCache.end() || !at->SameKey(key))
        return nullptr;
    // Only hits are remembered; a missing glyph is searched for again each time.
    slot.store(int32_t(at - m_GlyphCache.begin()), std::memory_order_relaxed);
    return at;
}

bool Font::HasCharacter(uint32_t ch, int32_t size, uint32_t style)
{
    // For a dynamic font, size and style play no part in the answer. For others the glyph must be
    // in the cache at scale 1.
    return IsDynamic() ? HasCharacterDynamic(ch) : HasCharacterInTexture(ch, size, style, 1.0f);
}

bool Font::HasCharacterInTexture(uint32_t ch, int32_t size, uint32_t style, float scale)
{
    CharacterInfo* info = const_cast<CharacterInfo*>(Lookup(ch, size, style, scale));
    if (info == nullptr)
        return false;
    // Only this query marks a glyph as used in the current frame; the render info and advance
    // queries leave the mark alone.
    info->lastUsedFrame = RenderedFrameCount();
    return true;
}

void Font::GetCharacterRenderInfo(uint32_t ch, int32_t size, uint32_t style, float scale, Rectf& vert, Rectf& uv, bool& flipped)
{
    const CharacterInfo* info = Lookup(ch, size, style, scale);
    vert = info != nullptr ? info->vert : Rectf(0, 0, 0, 0);
    uv = info != nullptr ? info->uv : Rectf(0, 0, 0, 0);
    flipped = info != nullptr && info->flipped;
}

float Font::GetCharacterRenderInfoAndAdvance(uint32_t ch, int32_t size, uint32_t style, float scale, Rectf& vert, Rectf& uv, bool& flipped)
{
    const CharacterInfo* info = Lookup(ch, size, style, scale);
    vert = info != nullptr ? info->vert : Rectf(0, 0, 0, 0);
    uv = info != nullptr ? info->uv : Rectf(0, 0, 0, 0);
    flipped = info != nullptr && info->flipped;
    // Tracking multiplies the advance: 10 at a tracking of 1.5 gives 15. A missing glyph yields 0,
    // which GetNumCharactersThatFitWithinWidth relies on.
    return info != nullptr ? info->advance * m_Tracking : 0.0f;
}

float Font::GetCharacterAdvance(uint32_t ch, int32_t size, uint32_t style, float scale)
{
    const CharacterInfo* info = Lookup(ch, size, style, scale);
    return info != nullptr ? info->advance * m_Tracking : 0.0f;
}

// Returns how many leading UTF-16 units fit, or -1 as soon as one has a zero advance. Advances of
// 5, 5 and 5 in a width of 12 give 2; a sum exactly equal to the width still fits.
int32_t Font::GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width, int32_t size, uint32_t style)
{
    // The text is requested first so that a dynamic font can have its glyphs ready before the
    // advances are read.
    CacheFontForText(text.text, text.length, size, 1.0f, style, nullptr);
    float sum = 0.0f;
    for (int32_t i = 0; i < text.length; ++i)
    {
        const float advance = GetCharacterAdvance(text.text[i], size, style, 1.0f);
        if (advance == 0.0f)
            return -1;
        sum += advance;
        if (sum > width)
            return i;
    }
    return text.length;
}

// The font's own texture comes first, then the main texture of its default material; with neither,
// the result is an empty pointer.
PPtr<Texture> Font::GetTexture() const
{
    if (Texture* texture = m_Texture)
        return PPtr<Texture>(texture);
    if (Material* material = m_DefaultMaterial)
    {
        if (material->HasProperty(Prismel::FastPropertyName("_MainTex")))
            return PPtr<Texture>(material->GetTexture(Prismel::FastPropertyName("_MainTex")));
    }
    return PPtr<Texture>();
}

void Font::SetFontNames(const dynamic_array<core::string>& names)
{
    if (!IsDynamic())
    {
        ErrorString("Font.names can only be set for dynamic fonts.");
        return;
    }
    // An identical list returns early and spares the reset. Order counts, so the same names
    // rearranged are a change.
    if (names.size() == m_FontNames.size() && std::equal(names.begin(), names.end(), m_FontNames.begin()))
        return;
    m_FontNames = names;
    ResetCachedTexture();
}

Font* Font::CreateDynamicFont(const dynamic_array<core::string>& names, int32_t size)
{
    Font* font = static_cast<Font*>(Object::Produce(128, 0, kMemBaseObject, kCreateObjectDefault));
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    texture->Reset();
    material->Reset();
    font->SmartReset();
    texture->SmartReset();
    material->SmartReset();
    if (!names.empty())
    {
        font->SetName(names[0].c_str());
        texture->SetName(names[0].c_str());
        material->SetName(names[0].c_str());
    }
    // Must come before SetFontNames, which refuses fonts that are not dynamic.
    font->m_ConvertCase = kDynamicFont;
    font->SetFontNames(names);
    font->m_Texture = PPtr<Texture>(texture);
    font->SetFontSize(size);
    font->m_DefaultMaterial = PPtr<Material>(material);
    font->SetupDynamicFont();
    // Any reset made by SetFontNames ran before the texture and size were assigned, so it is
    // repeated now that both are in place.
    font->ResetCachedTexture();
    if (Shader* shader = dynamic_pptr_cast<Shader*>(GetBuiltinResourceManager().GetResource(Shader::GetClassIDStatic(), "Font.shader")))
        material->SetShader(shader);
    material->SetTexture(Prismel::FastPropertyName("_MainTex"), texture);
    return font;
}

void Font::LoadAllFonts()
{
    dynamic_array<Object*> fonts(kMemTempAlloc);
    Object::FindObjectsOfType(128, fonts);
    for (Object* object : fonts)
        static_cast<Font*>(object)->ResetCachedTexture();
    // Done once after every font has been reset, so the meshes are not refreshed for each font in
    // turn.
    ApplyToMeshes();
}

void Font::InvokeFontTextureRebuiltCallback()
{
    // Only a font that already has a scripting object is reported; none is created for the call.
    ScriptingObjectPtr wrapper = GetCachedScriptingObject();
    if (wrapper == nullptr)
        return;
    const TextRenderingScriptingClasses* classes = GetTextRenderingScriptingClassesPtr();
    if (classes == nullptr)
        return;
    static std::atomic<bool> s_Reported(false);
    if (!IsModuleScriptingMethodAvailable(classes->fontInvokeTextureRebuilt_Internal, s_Reported,
                                          "Font.InvokeTextureRebuilt_Internal is missing: scripts are not told of rebuilt font textures."))
        return;
    ScriptingInvocation invocation(classes->fontInvokeTextureRebuilt_Internal);
    invocation.AddObject(wrapper);
    invocation.Invoke();
}
}

void RegisterClass_Font()
{
    using TextRenderingPrivate::Font;
    RegisterInitializeClassCallback(Font::GetClassIDStatic(), &Font::RegisterClass, &Font::InitializeClass, nullptr, &Font::CleanupClass);
}
