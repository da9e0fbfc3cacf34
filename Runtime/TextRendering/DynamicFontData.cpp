/*
 * Finds a FreeType face for a family, style and character and renders glyphs to 8-bit gray
 * bitmaps. A lookup tries the faces a font has open, then those of its fallback fonts, then the
 * installed files, whose map is filled from the font folders on first use. Characters still not
 * found go through the list of fallback families and last to the built-in Arial.ttf. The library,
 * map, lists and conversion bitmap are shared by all fonts without a lock. StartFreeType must
 * succeed before a face can open, and faces must be closed before StopFreeType, which destroys the
 * library they belong to.
 */
#include "Runtime/TextRendering/DynamicFontData.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include FT_BITMAP_H
#include "Runtime/File/File.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Utilities/LogAssert.h"

namespace TextRenderingPrivate
{
namespace
{
    FT_Library s_Library = nullptr;
    bool s_LibraryStarted = false;
    // Shared by all fonts: GetCharacterBitmap may return a pointer into it, and the next glyph
    // that needs converting overwrites it.
    FT_Bitmap s_ConvertedBitmap;
    bool s_ConvertedBitmapExists = false;
    FreeTypeInitFunction* s_InitForTests = nullptr;

    DynamicFontMap* s_FontMap = nullptr;
    dynamic_array<core::string>* s_FontFolders = nullptr;
    dynamic_array<core::string>* s_Fallbacks = nullptr;
    // The platform setting of folders and families (outlives the lists).
    dynamic_array<core::string>& ConfiguredFolders()
    {
        static dynamic_array<core::string> folders = [] {
            dynamic_array<core::string> list(kMemFont);
            list.push_back("/mtd_rocommon/Font");
            list.push_back("/usr/share/fonts");
            list.push_back("/usr/share/fallback_fonts");
            return list;
        }();
        return folders;
    }
    dynamic_array<core::string>& PlatformFamilies()
    {
        static dynamic_array<core::string> families(kMemFont);
        return families;
    }

    const char* const kGenericFallbacks[] = {"Arial", "Arial Unicode MS", "Helvetica Neue", "Microsoft Sans Serif", "Microsoft YaHei",
                                             "Gulim", "Malgun Gothic", "MS Gothic", "Nirmala UI"};
    // Indexed by the style bits, 1 for bold and 2 for italic, so 3 is both.
    const char* const kCanonicalStyleNames[4] = {"Regular", "Bold", "Italic", "Bold Italic"};

    bool HasFontExtension(const core::string& path)
    {
        // Walks back to the last dot or slash. The slash ends the search so that a dot in a folder
        // name does not count: "a.ttf/readme" has no extension, while "x/Arial.TTF" gives "TTF",
        // lowered to "ttf" below.
        size_t dot = path.size();
        while (dot > 0 && path[dot - 1] != '.' && path[dot - 1] != '/')
            --dot;
        if (dot == 0 || path[dot - 1] != '.')
            return false;
        core::string extension = path.substr(dot);
        for (size_t i = 0; i < extension.size(); ++i)
            if (extension[i] >= 'A' && extension[i] <= 'Z')
                extension[i] = char(extension[i] + 32);
        return extension == "ttf" || extension == "ttc" || extension == "otf" || extension == "dfont";
    }

    int32_t StyleOfFlags(long styleFlags)
    {
        // FreeType numbers these flags the other way round, italic 1 and bold 2, so they have to
        // be translated and cannot be used as a style directly.
        return ((styleFlags & FT_STYLE_FLAG_ITALIC) != 0 ? 2 : 0) | ((styleFlags & FT_STYLE_FLAG_BOLD) != 0 ? 1 : 0);
    }

    // Removes the first " word" of name; true when it was there.
    bool RemoveWord(core::string& name, const char* word)
    {
        const size_t at = name.find(word);
        if (at == core::string::npos)
            return false;
        name.erase(at, std::strlen(word));
        return true;
    }
}

// ---- FreeType -------------------------------------------------------------

FT_Library GetFreeTypeLibrary() { return s_LibraryStarted ? s_Library : nullptr; }
void SetFreeTypeInitForTests(FreeTypeInitFunction* function) { s_InitForTests = function; }

// Does nothing once the library runs. After a failure the started flag stays false, so
// GetFreeTypeLibrary gives null and a later call tries again.
void StartFreeType()
{
    if (s_LibraryStarted)
        return;
    const FT_Error error = s_InitForTests != nullptr ? s_InitForTests(&s_Library) : FT_Init_FreeType(&s_Library);
    if (error != 0)
    {
        s_Library = nullptr;
        ErrorString("Could not initialize FreeType");
        return;
    }
    s_LibraryStarted = true;
}

void StopFreeType()
{
    if (s_ConvertedBitmapExists)
    {
        // The bitmap's memory is released through the library, so this has to come before the
        // library itself is destroyed.
        FT_Bitmap_Done(s_Library, &s_ConvertedBitmap);
        s_ConvertedBitmapExists = false;
    }
    if (s_LibraryStarted)
    {
        FT_Done_FreeType(s_Library);
        s_Library = nullptr;
        s_LibraryStarted = false;
    }
}

// The result carries two things: load flags, and in bits 16 to 19 the render mode, which
// GetCharacterBitmap takes out again. Mode 2 asks for one-bit glyphs; modes 0 and 3 leave those
// bits 0, which means normal smoothing.
int32_t GetLoadTarget(int32_t /*size*/, int32_t mode)
{
    switch (mode)
    {
        case 0: return FT_LOAD_NO_HINTING;
        case 1: return FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL;
        case 2: return FT_LOAD_TARGET_MONO;
        case 3: return FT_LOAD_NO_HINTING;
        default:
            ErrorString("Unknown font rendering mode.");
            return FT_LOAD_NO_HINTING;
    }
}

// ---- Font lists ------------------------------------------------------------

void GetFontsManager::StaticInitialize()
{
    if (s_FontFolders == nullptr)
        s_FontFolders = new dynamic_array<core::string>(kMemFont);
    if (s_Fallbacks == nullptr)
        s_Fallbacks = new dynamic_array<core::string>(kMemFont);
}

void GetFontsManager::StaticDestroy()
{
    delete s_FontFolders;
    s_FontFolders = nullptr;
    delete s_Fallbacks;
    s_Fallbacks = nullptr;
}

void SetFontFolders(const dynamic_array<core::string>& folders)
{
    ConfiguredFolders() = folders;
}

const dynamic_array<core::string>& GetFontFolders()
{
    return ConfiguredFolders();
}

void SetPlatformFallbackFamilies(const dynamic_array<core::string>& families)
{
    PlatformFamilies() = families;
    // An empty list makes GetFallbacks build it anew with the new families on its next call.
    if (s_Fallbacks != nullptr)
        s_Fallbacks->clear();
}

// Adds to paths without clearing it. Folders are read in their configured order and the entries of
// each in sorted order, which decides which file ReadFontFileAndAddToCache sees first.
void GetFontPaths(dynamic_array<core::string>& paths)
{
    GetFontsManager::StaticInitialize();
    *s_FontFolders = ConfiguredFolders();
    for (const core::string& folder : *s_FontFolders)
    {
        std::set<core::string> entries;
        GetFolderContentsAtPath(folder, 0, entries);
        for (const core::string& entry : entries)
            if (HasFontExtension(entry))
                paths.push_back(entry);
    }
}

// Builds the list on first use: the generic names, then the platform's, then "LastResort". The
// order is the order of search, and the returned reference ends with StaticDestroy.
const dynamic_array<core::string>& GetFallbacks()
{
    GetFontsManager::StaticInitialize();
    if (s_Fallbacks->empty())
    {
        for (const char* name : kGenericFallbacks)
            s_Fallbacks->push_back(name);
        for (const core::string& name : PlatformFamilies())
            s_Fallbacks->push_back(name);
        s_Fallbacks->push_back("LastResort");
    }
    return *s_Fallbacks;
}

// ---- Installed fonts --------------------------------------------------------

void DynamicFontMap::StaticInitialize()
{
    if (s_FontMap == nullptr)
        s_FontMap = new DynamicFontMap();
}

void DynamicFontMap::StaticDestroy()
{
    delete s_FontMap;
    s_FontMap = nullptr;
}

bool DynamicFontMap::Exists() { return s_FontMap != nullptr; }

// Scans the font folders just when there is no map yet. A map that exists already, even one made
// by ReadFontFileAndAddToCache, is returned as it stands.
DynamicFontMap& DynamicFontMap::Get()
{
    if (s_FontMap == nullptr)
    {
        StaticInitialize();
        ReadOSFontFiles();
    }
    return *s_FontMap;
}

void ReadOSFontFiles()
{
    dynamic_array<core::string> paths(kMemTempAlloc);
    GetFontPaths(paths);
    for (const core::string& path : paths)
        ReadFontFileAndAddToCache(path);
}

// False means that the face could not be opened or has no family name. In the second case
// faceCount is still set, so the caller can go on to the other faces of the file.
bool GetFontMetadata(const core::string& path, core::string& family, core::string& styleName, unsigned& styleFlags,
                     unsigned& faceFlags, int32_t faceIndex, int32_t& faceCount)
{
    FT_Library library = GetFreeTypeLibrary();
    FT_Face face = nullptr;
    if (library == nullptr || FT_New_Face(library, path.c_str(), faceIndex, &face) != 0)
        return false;
    faceCount = int32_t(face->num_faces);
    const bool named = face->family_name != nullptr;
    if (named)
    {
        family = face->family_name;
        styleName = face->style_name != nullptr ? face->style_name : "";
        styleFlags = unsigned(face->style_flags);
        faceFlags = unsigned(face->face_flags);
    }
    // The names belong to the face, so they are copied into the caller's strings before it is
    // closed.
    FT_Done_Face(face);
    return named;
}

void ReadFontFileAndAddToCache(const core::string& path)
{
    DynamicFontMap::StaticInitialize();
    DynamicFontMap& map = *s_FontMap;
    // Starts at 1 so that the first face is tried; GetFontMetadata then puts in the file's real
    // count. A file that does not open leaves it at 1 and the loop ends after one pass.
    int32_t faceCount = 1;
    for (int32_t i = 0; i < faceCount; ++i)
    {
        core::string family, styleName;
        unsigned styleFlags = 0, faceFlags = 0;
        if (!GetFontMetadata(path, family, styleName, styleFlags, faceFlags, i, faceCount))
            continue;
        // Faces made of fixed bitmaps are left out, as glyphs are asked for at any size.
        if ((faceFlags & FT_FACE_FLAG_SCALABLE) == 0)
            continue;
        const int32_t style = StyleOfFlags(long(styleFlags));
        const FontRef key(family, style);
        // The first face read takes the key. A later one replaces it just when its style name is
        // the plain one for that style: a "Light" face with no style flags gives way to "Regular",
        // but not the reverse.
        DynamicFontMap::iterator found = map.find(key);
        if (found == map.end())
        {
            OSFont font;
            font.path = path;
            font.index = i;
            map.insert(std::make_pair(key, font));
        }
        else if (!(found->second.path == path && found->second.index == i) && styleName == kCanonicalStyleNames[style])
        {
            found->second.path = path;
            found->second.index = i;
        }
    }
}

void Font::GetOSFontNames(dynamic_array<core::string>& names)
{
    static const char* const kStyleSuffix[4] = {"", " Bold", " Italic", " Bold Italic"};
    for (const auto& entry : DynamicFontMap::Get())
    {
        core::string name = entry.first.family;
        // The mask keeps the index inside the four suffixes. GetFaceForCharacter can split such a
        // name again, "Arial Bold" into "Arial" and bold.
        name += kStyleSuffix[entry.first.style & 3];
        names.push_back(name);
    }
}

// ---- Faces of one font ----------------------------------------------------------

void DynamicFontData::CloseFaces()
{
    // A null entry records a file that would not open, so there is nothing to close for it.
    for (auto& entry : m_Faces)
        if (entry.second != nullptr)
            FT_Done_Face(entry.second);
    m_Faces.clear();
    // Released after the faces, because faces opened from memory read these bytes until they are
    // closed.
    m_Bytes.reset();
}

// Opens the first face in the data, and the caller must store it with AddFace for CloseFaces to
// release it. Repeated calls with equal bytes share one copy. Sizes above 0x7FFFFFFF are refused
// because FreeType takes the size as a signed long, which has 32 bits on some platforms.
FT_Face DynamicFontData::OpenMemoryFace(const uint8_t* data, size_t size)
{
    FT_Library library = GetFreeTypeLibrary();
    if (library == nullptr || data == nullptr || size == 0 || size > size_t(0x7FFFFFFF))
        return nullptr;
    // FreeType reads the bytes for as long as the face is open: the faces
    // read a copy of their own, which no reload of the font can free.
    if (m_Bytes == nullptr || m_Bytes->size() != size || std::memcmp(m_Bytes->data(), data, size) != 0)
    {
        if (!m_Faces.empty() && m_Bytes != nullptr)
            return nullptr;  // other bytes under open faces: the caller closes them first
        m_Bytes = std::make_shared<const std::vector<uint8_t> >(data, data + size);
    }
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, m_Bytes->data(), FT_Long(m_Bytes->size()), 0, &face) != 0)
        return nullptr;
    return face;
}

// True means that the key is recorded, not that there is a face: a remembered failure gives true
// with a null face, and the search in GetFaceForFontRef ends there.
bool DynamicFontData::FindOwnFace(const FontRef& ref, FT_Face& face) const
{
    const auto found = m_Faces.find(ref);
    if (found == m_Faces.end())
        return false;
    face = found->second;
    return true;
}

FT_Face DynamicFontData::GetFaceForFontRef(const FontRef& ref, const dynamic_array<PPtr<Font> >& fallbacks)
{
    FT_Face face = nullptr;
    if (FindOwnFace(ref, face))
        return face;
    for (const PPtr<Font>& fallback : fallbacks)
    {
        Font* font = fallback;
        // The font itself may be in its own fallback list; its faces were searched above, so it is
        // passed over. A face found here stays owned by the fallback font and is not stored in
        // this one.
        if (font != nullptr && &font->GetDynamicData() != this && font->GetDynamicData().FindOwnFace(ref, face))
            return face;
    }
    return GetFaceForFontRefFromOSFonts(ref);
}

FT_Face DynamicFontData::GetFaceForFontRefFromOSFonts(const FontRef& ref)
{
    DynamicFontMap& map = DynamicFontMap::Get();
    const auto found = map.find(ref);
    if (found == map.end() || found->second.path.empty())
        return nullptr;
    FT_Face face = nullptr;
    FT_Library library = GetFreeTypeLibrary();
    if (library == nullptr || FT_New_Face(library, found->second.path.c_str(), found->second.index, &face) != 0)
        face = nullptr;
    // Failures are stored as well, so a broken file is not opened again for each character. A key
    // that the map does not have returns earlier and is not remembered.
    m_Faces[ref] = face;
    return face;
}

FT_Face DynamicFontData::GetFaceForCharacterIfAvailableInFont(const FontRef& ref, const dynamic_array<PPtr<Font> >& fallbacks,
                                                              uint32_t ch)
{
    FT_Face face = GetFaceForFontRef(ref, fallbacks);
    if (face != nullptr && FT_Get_Char_Index(face, ch) != 0)
        return face;
    // With no bold or italic face for the character, the regular face of the family is taken. The
    // style reported to the caller stays as asked, which lets GetCharacterBitmap widen or slant
    // the glyph itself.
    if (ref.style != 0)
    {
        face = GetFaceForFontRef(FontRef(ref.family, 0), fallbacks);
        if (face != nullptr && FT_Get_Char_Index(face, ch) != 0)
            return face;
    }
    return nullptr;
}

// Tries each name as given, then with the style words taken out of it. "Arial Bold" with style 0
// is looked up first as a family of that name, then as "Arial" with style 1, and then usedStyle
// becomes 1. The fallback families follow when none of the names has the character.
FT_Face DynamicFontData::GetFaceForCharacter(const dynamic_array<core::string>& names, const dynamic_array<PPtr<Font> >& fallbacks,
                                             uint32_t style, uint32_t ch, uint32_t* usedStyle)
{
    if (usedStyle != nullptr)
        *usedStyle = style;
    for (const core::string& name : names)
    {
        if (FT_Face face = GetFaceForCharacterIfAvailableInFont(FontRef(name, int32_t(style)), fallbacks, ch))
            return face;
        core::string parsed = name;
        uint32_t parsedStyle = style;
        if (RemoveWord(parsed, " Bold"))
            parsedStyle |= kStyleBold;
        if (RemoveWord(parsed, " Italic"))
            parsedStyle |= kStyleItalic;
        if (FT_Face face = GetFaceForCharacterIfAvailableInFont(FontRef(parsed, int32_t(parsedStyle)), fallbacks, ch))
        {
            if (usedStyle != nullptr)
                *usedStyle = parsedStyle;
            return face;
        }
    }
    for (const core::string& name : GetFallbacks())
        if (FT_Face face = GetFaceForCharacterIfAvailableInFont(FontRef(name, int32_t(style)), fallbacks, ch))
            return face;
    return nullptr;
}

// Takes the first name that has a regular face and scales its design units to pixels: an ascender
// of 1854 in 2048 units per em at size 16 gives 1854 * 16 / 2048 ≈ 14.48. When no name has a face,
// both outputs are left untouched and the result is false.
bool DynamicFontData::GetFontMetricsForFace(const dynamic_array<core::string>& names, int32_t size,
                                            const dynamic_array<PPtr<Font> >& fallbacks, float& ascent, float& lineSpacing)
{
    for (const core::string& name : names)
    {
        FT_Face face = GetFaceForFontRef(FontRef(name, 0), fallbacks);
        if (face == nullptr)
            continue;
        FT_Set_Pixel_Sizes(face, FT_UInt(size < 0 ? 0 : size), 0);
        // A face without outlines may have 0 units per em; 1 avoids the division by zero.
        const float unitsPerEM = face->units_per_EM != 0 ? float(face->units_per_EM) : 1.0f;
        const float pixelsPerEM = float(face->size->metrics.y_ppem);
        ascent = float(face->ascender) * pixelsPerEM / unitsPerEM;
        lineSpacing = float(face->height) * pixelsPerEM / unitsPerEM;
        return true;
    }
    return false;
}

// ---- Font's use of its faces ------------------------------------------------------

void Font::SetupDynamicFont()
{
    DynamicFontData& data = *m_DynamicData;
    // The embedded data is opened just when no face is recorded yet, so repeated calls do not open
    // it twice.
    if (!m_FontData.empty() && !data.HasFaces())
    {
        FT_Face face = data.OpenMemoryFace(m_FontData.data(), m_FontData.size());
        if (face == nullptr)
            ErrorString("Failed to load font from memory");
        else
        {
            const core::string family = face->family_name != nullptr ? face->family_name : "Unreadeable font name.";
            // The embedded family goes to the front of the names, so its face is tried before any
            // installed font. It is not added again when it is there already.
            if (m_FontNames.empty() || !(m_FontNames[0] == family))
                m_FontNames.insert(m_FontNames.begin(), family);
            const int32_t style = StyleOfFlags(face->style_flags);
            data.AddFace(FontRef(family, style), face);
            // A bold or italic embedded font serves regular requests too.
            if (style != 0)
            {
                // A second face is opened instead of storing the first under both keys, because
                // CloseFaces closes each entry and would release a shared one twice.
                if (FT_Face regular = data.OpenMemoryFace(m_FontData.data(), m_FontData.size()))
                    data.AddFace(FontRef(family, 0), regular);
            }
        }
    }
    // An ascent of 0 means not measured yet; a value set earlier is kept, together with its line
    // spacing.
    if (m_Ascent == 0.0f)
    {
        if (!data.GetFontMetricsForFace(m_FontNames, m_FontSize, m_FallbackFonts, m_Ascent, m_LineSpacing))
            data.GetFontMetricsForFace(GetFallbacks(), m_FontSize, m_FallbackFonts, m_Ascent, m_LineSpacing);
    }
}

// The returned memory belongs to the face's glyph slot or to the shared conversion bitmap, so the
// caller must copy it before the next glyph is loaded. Null does not mean that all outputs are 0:
// a space has no pixels but still reports its advance.
const uint8_t* Font::GetCharacterBitmap(uint32_t& width, uint32_t& height, uint32_t& pitch, Rectf& vert, float& advance, uint32_t ch,
                                        int32_t size, float scale, uint32_t style)
{
    // Whatever path returns, no caller sees the values of an earlier glyph.
    width = height = pitch = 0;
    vert = Rectf(0, 0, 0, 0);
    advance = 0.0f;
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    if (size == 0)
        size = m_FontSize;

    // style is replaced by the one the lookup settled on, so a "Bold" in the font's name counts
    // below like a bold request.
    FT_Face face = m_DynamicData->GetFaceForCharacter(m_FontNames, m_FallbackFonts, style, ch, &style);
    if (face == nullptr)
    {
        Font* builtin = dynamic_pptr_cast<Font*>(GetBuiltinResourceManager().GetResource(128, "Arial.ttf"));
        // The built-in font is searched with its own names and fallbacks. When this font is the
        // built-in one, the same search has just failed and is not repeated.
        if (builtin != nullptr && builtin != this)
            face = builtin->GetDynamicData().GetFaceForCharacter(builtin->m_FontNames, builtin->m_FallbackFonts, style, ch, &style);
        if (face == nullptr)
            return nullptr;
    }
    FT_Matrix matrix;
    // Entries are 16.16 fixed point: 0x14000 is 1.25 and widens the glyph by a quarter to imitate
    // bold, and 0x4000 is 0.25 and shifts x by a quarter of the height to imitate italic. A face
    // that has the style itself is left as drawn.
    matrix.xx = ((style & kStyleBold) != 0 && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0) ? 0x14000 : 0x10000;
    matrix.xy = ((style & kStyleItalic) != 0 && (face->style_flags & FT_STYLE_FLAG_ITALIC) == 0) ? 0x4000 : 0;
    matrix.yx = 0;
    matrix.yy = 0x10000;
    // The face keeps its transform between calls and is shared by several styles, so the matrix is
    // set each time, even when it is the identity.
    FT_Set_Transform(face, &matrix, nullptr);
    // The size is in 64ths of a point, and at 72 dpi a point is a pixel: size 16 at scale 2 gives
    // 2048, which is 32 pixels.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(SaturatedInt(float(size) * scale * 64.0f)), 72, 72);

    const FT_UInt index = FT_Get_Char_Index(face, ch);
    if (index == 0)
        return nullptr;
    const int32_t loadFlags = GetLoadTarget(size, m_FontRenderingMode);
    if (FT_Load_Glyph(face, index, loadFlags) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    // Glyphs that are already bitmaps, such as strikes embedded in the font, need no rendering;
    // outlines are rendered in the mode held in bits 16 to 19 of the load flags.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_Render_Mode((loadFlags >> 16) & 15)) != 0)
        return nullptr;

    FT_Bitmap* bitmap = &slot->bitmap;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!s_ConvertedBitmapExists)
        {
            FT_Bitmap_Init(&s_ConvertedBitmap);
            s_ConvertedBitmapExists = true;
        }
        // Converts to one byte per pixel with rows padded to a multiple of 4, so a glyph 5 pixels
        // wide has a pitch of 8.
        if (FT_Bitmap_Convert(s_Library, bitmap, &s_ConvertedBitmap, 4) != 0)
            return nullptr;
        bitmap = &s_ConvertedBitmap;
        const int grays = bitmap->num_grays;
        // Converted values run from 0 to grays - 1 and are stretched to 0 to 255: with 2 grays a 1
        // becomes 255, with 4 a 2 becomes 170. Requiring more than 1 avoids a division by zero.
        if (grays != 256 && grays > 1)
        {
            // Only the glyph's own texels: the row padding of the shared
            // bitmap keeps what earlier glyphs left there.
            const size_t rowBytes = size_t(bitmap->pitch < 0 ? -bitmap->pitch : bitmap->pitch);
            for (size_t row = 0; row < bitmap->rows; ++row)
                for (size_t i = 0; i < bitmap->width; ++i)
                {
                    uint8_t& v = bitmap->buffer[row * rowBytes + i];
                    v = uint8_t(std::min(255.0f, float(v) / float(grays - 1) * 255.0f));
                }
        }
    }
    width = bitmap->width;
    height = bitmap->rows;
    pitch = uint32_t(bitmap->pitch < 0 ? -bitmap->pitch : bitmap->pitch);
    // Dividing by scale gives the size in unscaled pixels, so a bitmap 24 wide at scale 2 has a
    // width of 12. The rectangle starts at the glyph's top and its height is negative.
    vert = Rectf(float(slot->bitmap_left) / scale, float(slot->bitmap_top) / scale, float(width) / scale, -(float(height) / scale));
    // The advance comes in 64ths of a pixel and is rounded to a whole one after the scale is taken
    // out: 650 at scale 1 is 10.16 and becomes 10.
    advance = std::floor(float(slot->metrics.horiAdvance) / 64.0f / scale + 0.5f);
    // An empty glyph leaves here with null, after its rectangle and advance have been set.
    if (uint64_t(width) * height == 0 || bitmap->buffer == nullptr)
        return nullptr;
    return bitmap->buffer;
}
}
