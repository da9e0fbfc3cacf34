#pragma once
// The FreeType faces of dynamic fonts: the installed fonts of the device
// (scanned once from the font folders, a platform setting), the family
// fallback list, the face chosen per character, the font metrics and the
// rasterising of one glyph into 8-bit coverage. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
class Font;

struct FontRef
{
    core::string family;
    int32_t style = 0;
    FontRef() {}
    FontRef(const core::string& name, int32_t s) : family(name), style(s) {}
    bool operator<(const FontRef& other) const
    {
        const int order = family.compare(other.family);
        return order != 0 ? order < 0 : style < other.style;
    }
};

struct OSFont
{
    core::string path;
    int32_t index = 0;
};

// The installed fonts by family and style.
class DynamicFontMap : public std::map<FontRef, OSFont>
{
public:
    static void StaticInitialize();
    static void StaticDestroy();
    // Built on first need.
    static DynamicFontMap& Get();
    static bool Exists();
};

// Scans the font folders into the map (called once, by DynamicFontMap::Get).
void ReadOSFontFiles();
void ReadFontFileAndAddToCache(const core::string& path);
bool GetFontMetadata(const core::string& path, core::string& family, core::string& styleName, unsigned& styleFlags,
                     unsigned& faceFlags, int32_t faceIndex, int32_t& faceCount);

// The process-wide font lists (created and destroyed by the Font class).
struct GetFontsManager
{
    static void StaticInitialize();
    static void StaticDestroy();
};
// The folders scanned for installed fonts, one level each, in sorted order;
// by default the TV's three. Tests point them at a fixture folder.
void SetFontFolders(const dynamic_array<core::string>& folders);
const dynamic_array<core::string>& GetFontFolders();
void GetFontPaths(dynamic_array<core::string>& paths);
// The generic families, the platform's own (a setting), then "LastResort".
const dynamic_array<core::string>& GetFallbacks();
void SetPlatformFallbackFamilies(const dynamic_array<core::string>& families);

// FreeType's library (null when it could not start) and the flags of a mode.
FT_Library GetFreeTypeLibrary();
int32_t GetLoadTarget(int32_t size, int32_t mode);
// Replaces FT_Init_FreeType for the next Font::InitializeClass (tests).
typedef FT_Error FreeTypeInitFunction(FT_Library* library);
void SetFreeTypeInitForTests(FreeTypeInitFunction* function);
void StartFreeType();
void StopFreeType();

class DynamicFontData
{
public:
    DynamicFontData() {}
    ~DynamicFontData() { CloseFaces(); }
    DynamicFontData(const DynamicFontData&) = delete;
    DynamicFontData& operator=(const DynamicFontData&) = delete;

    // Closes every face and lets go of the bytes they read.
    void CloseFaces();
    bool HasFaces() const { return !m_Faces.empty(); }
    // Opens face 0 of a copy of the bytes; null when FreeType refuses them.
    FT_Face OpenMemoryFace(const uint8_t* data, size_t size);
    void AddFace(const FontRef& ref, FT_Face face) { m_Faces[ref] = face; }

    FT_Face GetFaceForFontRef(const FontRef& ref, const dynamic_array<PPtr<Font> >& fallbacks);
    FT_Face GetFaceForFontRefFromOSFonts(const FontRef& ref);
    FT_Face GetFaceForCharacterIfAvailableInFont(const FontRef& ref, const dynamic_array<PPtr<Font> >& fallbacks, uint32_t ch);
    // usedStyle (optional) receives the style the name asked for: a name
    // ending in " Bold" or " Italic" asks for that style, synthesised when
    // only the regular face is installed.
    FT_Face GetFaceForCharacter(const dynamic_array<core::string>& names, const dynamic_array<PPtr<Font> >& fallbacks,
                                uint32_t style, uint32_t ch, uint32_t* usedStyle = nullptr);
    bool GetFontMetricsForFace(const dynamic_array<core::string>& names, int32_t size, const dynamic_array<PPtr<Font> >& fallbacks,
                               float& ascent, float& lineSpacing);

private:
    // A face found in this map: true with the face (maybe null).
    bool FindOwnFace(const FontRef& ref, FT_Face& face) const;

    std::map<FontRef, FT_Face> m_Faces;
    // The bytes memory faces read from, kept until the last face is closed.
    std::shared_ptr<const std::vector<uint8_t> > m_Bytes;
};
}
