#pragma once
// Font (class 128): the asset every piece of text is drawn with. A static
// font carries a finished glyph table and a texture holding every glyph; a
// dynamic one (m_ConvertCase -2) carries the bytes of a font file or only
// family names, and its glyphs are rasterised on demand with FreeType
// (DynamicFontData.h) into an Alpha8 atlas the font owns and grows
// (FontAtlas.cpp). Both answer the same queries.
//
// Font bytes come from game files and downloaded bundles: the faces keep an
// immutable counted copy of them alive (a reload in place closes the faces
// first), stored grid counts are limited, and every float read from the
// stream that becomes an int saturates. Main thread only; a font may be
// constructed and transferred on a loading thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/TextRendering/RichText.h"
#include "Runtime/Utilities/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;
class Texture;

namespace TextRenderingPrivate
{
class DynamicFontData;
}

namespace TextRendering
{
// The font type the module interface passes around.
class Font : public NamedObject
{
public:
    Font(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~Font() override {}
};
}

namespace TextRenderingPrivate
{
enum { kMaxFontSize = 500 };
enum { kDynamicFont = -2, kConvertToUpper = 1, kConvertToLower = 2 };
enum FontStyle { kStyleNormal = 0, kStyleBold = 1, kStyleItalic = 2, kStyleBoldAndItalic = 3 };

// The int of a float, saturated at the int range; NaN gives 0.
int32_t SaturatedInt(float value);
// A size of 0 means the font's own; then capped at kMaxFontSize.
int32_t ClampedFontSize(int32_t size, int32_t fontSize);
// A stored or scripted float: value when finite and within +-limit, else fallback.
inline float FiniteOr(float value, float fallback, float limit)
{
    return value == value && value <= limit && value >= -limit ? value : fallback;
}
// The time manager's rendered-frame count (0 without one).
int RenderedFrameCount();

class Font : public TextRendering::Font
{
    REGISTER_DERIVED_CLASS_NAMED(Font, "Font", NamedObject, 128, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct CharacterInfo
    {
        DECLARE_SERIALIZE(CharacterInfo)
        uint32_t index = 0xFFFFFFFFu;
        Rectf uv = Rectf(0, 0, 0, 0);
        Rectf vert = Rectf(0, 0, 0, 0);
        float advance = 0.0f;
        int32_t size = 0;
        uint32_t style = 0;
        float scale = 1.0f;
        int32_t lastUsedFrame = 0;
        bool flipped = false;

        // index, then size, then style (greater first), then scale.
        bool operator<(const CharacterInfo& other) const;
        bool SameKey(const CharacterInfo& other) const;
    };
    struct IntRect { int32_t x, y, width, height; };
    struct TexturePosition
    {
        int32_t x, y;
        // Along anti-diagonals from the cell's top-left corner.
        bool operator<(const TexturePosition& other) const
        {
            return x + y != other.x + other.y ? x + y < other.x + other.y : x < other.x;
        }
    };
    typedef std::pair<uint16_t, uint16_t> KerningPair;
    struct KerningCompare
    {
        bool operator()(const KerningPair& a, const KerningPair& b) const
        {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
    };
    typedef std::map<KerningPair, float, KerningCompare> KerningValues;
    typedef dynamic_array<CharacterInfo> CharacterInfos;

    Font(const MemLabelId& label, ObjectCreationMode mode);
    ~Font() override;
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    static void InitializeClass();
    static void CleanupClass();
    // Rebuilds every loaded font's atlas (the device's resources were re-created).
    static void LoadAllFonts();

    // Character queries.
    int32_t GetGlyphNo(uint32_t ch) const;
    bool HasCharacter(uint32_t ch, int32_t size = 0, uint32_t style = 0);
    bool HasCharacterDynamic(uint32_t ch) const { return ch > 31; }
    bool HasCharacterInTexture(uint32_t ch, int32_t size, uint32_t style, float scale = 1.0f);
    void GetCharacterRenderInfo(uint32_t ch, int32_t size, uint32_t style, float scale, Rectf& vert, Rectf& uv, bool& flipped);
    float GetCharacterAdvance(uint32_t ch, int32_t size = 0, uint32_t style = 0, float scale = 1.0f);
    // GetCharacterRenderInfo and GetCharacterAdvance from one search.
    float GetCharacterRenderInfoAndAdvance(uint32_t ch, int32_t size, uint32_t style, float scale, Rectf& vert, Rectf& uv, bool& flipped);
    float GetTabWidth() { return GetCharacterAdvance(32, 0, 0, 1.0f); }
    float GetFontSizeFromSpacing(float spacing) const { return spacing * float(m_FontSize) / m_LineSpacing; }
    int32_t GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width, int32_t size, uint32_t style);
    PPtr<Texture> GetTexture() const;

    void SetFontNames(const dynamic_array<core::string>& names);
    static Font* CreateDynamicFont(const dynamic_array<core::string>& names, int32_t size);
    static void GetOSFontNames(dynamic_array<core::string>& names);
    void InvokeFontTextureRebuiltCallback();

    // The glyph atlas of a dynamic font (FontAtlas.cpp).
    bool CacheFontForText(const uint16_t* text, int32_t length, int32_t size = 0, float scale = 1.0f, uint32_t style = 0,
                          const dynamic_array<TextFormatChange>* changes = nullptr);
    // Whether every glyph the text needs is in the atlas already (hits stamped).
    bool AllCharactersCached(const uint16_t* text, int32_t length, int32_t size, float scale, uint32_t style,
                             const dynamic_array<TextFormatChange>* changes);
    bool ResetCachedTexture();
    void GrowTexture(int32_t glyphSize);
    bool AddCharacterToTexture(uint32_t ch, int32_t size, float scale, uint32_t style);
    bool IsRectFree(const IntRect& r) const;
    void ResetPackingData();
    void AddCharacterInfoEntry(const Rectf& uv, const Rectf& vert, float advance, uint32_t ch, bool flipped, int32_t size,
                               uint32_t style, float scale);
    void AddRectToCache(const CharacterInfo& info);
    void CacheRects();

    // The faces (DynamicFontData.cpp).
    void SetupDynamicFont();
    const uint8_t* GetCharacterBitmap(uint32_t& width, uint32_t& height, uint32_t& pitch, Rectf& vert, float& advance, uint32_t ch,
                                      int32_t size, float scale, uint32_t style);

    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }
    int32_t GetConvertCase() const { return m_ConvertCase; }
    void SetConvertCase(int32_t convertCase) { m_ConvertCase = convertCase; }
    int32_t GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    void SetAsciiStartOffset(int32_t offset) { m_AsciiStartOffset = offset; }
    int32_t GetFontSize() const { return m_FontSize; }
    void SetFontSize(int32_t size) { m_FontSize = size < 0 ? 0 : (size > kMaxFontSize ? int32_t(kMaxFontSize) : size); }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    float GetAscent() const { return m_Ascent; }
    void SetAscent(float ascent) { m_Ascent = ascent; }
    float GetDescent() const { return m_Descent; }
    void SetDescent(float descent) { m_Descent = descent; }
    float GetTracking() const { return m_Tracking; }
    void SetTracking(float tracking) { m_Tracking = tracking; }
    float GetPixelScale() const { return m_PixelScale; }
    void SetPixelScale(float scale) { m_PixelScale = scale; }
    int32_t GetCharacterPadding() const { return m_CharacterPadding; }
    void SetCharacterPadding(int32_t padding) { m_CharacterPadding = padding; }
    int32_t GetCharacterSpacing() const { return m_CharacterSpacing; }
    void SetCharacterSpacing(int32_t spacing) { m_CharacterSpacing = spacing; }
    uint32_t GetDefaultStyle() const { return m_DefaultStyle; }
    void SetDefaultStyle(uint32_t style) { m_DefaultStyle = style; }
    int32_t GetFontRenderingMode() const { return m_FontRenderingMode; }
    void SetFontRenderingMode(int32_t mode) { m_FontRenderingMode = mode; }
    const dynamic_array<core::string>& GetFontNames() const { return m_FontNames; }
    void SetFontNamesDirect(const dynamic_array<core::string>& names) { m_FontNames = names; }
    const dynamic_array<PPtr<Font> >& GetFallbackFonts() const { return m_FallbackFonts; }
    void SetFallbackFonts(const dynamic_array<PPtr<Font> >& fonts) { m_FallbackFonts = fonts; }
    const dynamic_array<uint8_t>& GetFontData() const { return m_FontData; }
    // Replaces the bytes; the faces opened from the old ones are closed first.
    void SetFontData(const uint8_t* data, size_t size);
    PPtr<Material> GetMaterial() const { return m_DefaultMaterial; }
    void SetMaterial(PPtr<Material> material) { m_DefaultMaterial = material; }
    PPtr<Texture> GetTexturePPtr() const { return m_Texture; }
    void SetTexture(PPtr<Texture> texture) { m_Texture = texture; }
    CharacterInfos& GetCharacterRects() { return m_CharacterRects; }
    const CharacterInfos& GetGlyphCache() const { return m_GlyphCache; }
    KerningValues& GetKerningValues() { return m_KerningValues; }
    uint32_t GetTexWidth() const { return m_TexWidth; }
    uint32_t GetTexHeight() const { return m_TexHeight; }
    uint32_t GetPackingCellSize() const { return m_PackingCellSize; }
    uint32_t GetPackingCellIndex() const { return m_PackingCellIndex; }
    const std::set<TexturePosition>& GetFreePositions() const { return m_FreePositions; }
    DynamicFontData& GetDynamicData() { return *m_DynamicData; }

private:
    // The common size and override rule of the lookups; false: not cached.
    const CharacterInfo* Lookup(uint32_t ch, int32_t size, uint32_t style, float scale);
    template<class TransferFunction> void TransferGridFont(TransferFunction& transfer);

    int32_t m_AsciiStartOffset;
    float m_Tracking;
    float m_LineSpacing;
    int32_t m_CharacterSpacing;
    int32_t m_CharacterPadding;
    int32_t m_ConvertCase;
    PPtr<Material> m_DefaultMaterial;
    CharacterInfos m_CharacterRects;
    PPtr<Texture> m_Texture;
    KerningValues m_KerningValues;
    float m_PixelScale;
    dynamic_array<uint8_t> m_FontData;
    int32_t m_FontSize;
    float m_Ascent;
    float m_Descent;
    uint32_t m_DefaultStyle;
    dynamic_array<core::string> m_FontNames;
    dynamic_array<PPtr<Font> > m_FallbackFonts;
    int32_t m_FontRenderingMode;

    CharacterInfos m_GlyphCache;
    // Where recent lookups found their keys in the glyph cache, by a hash of
    // the key: text asks for the same few glyphs again and again. A slot is
    // only a guess, checked against the entry it names (so a cache that
    // changed since, or another key in the slot, costs one search); atomic,
    // since any thread that reads the cache may write a guess.
    enum { kLookupMemoSlots = 128 };
    mutable std::atomic<int32_t> m_LookupMemo[kLookupMemoSlots];
    uint32_t m_TexWidth;
    uint32_t m_TexHeight;
    uint32_t m_PackingCellSize;
    uint32_t m_PackingCellIndex;
    dynamic_array<IntRect> m_UsedRects;
    std::set<TexturePosition> m_FreePositions;
    std::set<TexturePosition>::iterator m_NextPosition;
    DynamicFontData* m_DynamicData;
};

// Replaces the rasteriser of the atlas (tests of the packing; null: FreeType).
typedef const uint8_t* GlyphBitmapSource(Font& font, uint32_t& width, uint32_t& height, uint32_t& pitch, Rectf& vert, float& advance,
                                         uint32_t ch, int32_t size, float scale, uint32_t style);
void SetGlyphBitmapSourceForTests(GlyphBitmapSource* source);

// Flushes the text-mesh cache and re-applies every text mesh (those join
// with the text meshes; until then only the flush hook runs).
void ApplyToMeshes();
typedef void ApplyToMeshesHook();
void SetApplyToMeshesHook(ApplyToMeshesHook* hook);
}
