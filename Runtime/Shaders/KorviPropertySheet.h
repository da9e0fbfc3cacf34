#pragma once
// The saved form of a material's properties: textures with their placement,
// floats and colours, each in a map keyed by property name (ordered by the
// names' integer identifiers). Colours are kept as the user gave them (gamma
// space); the runtime sheet converts what the shader marks sRGB.
//
// Stored files list every map in the order of the names' texts, so files do
// not depend on the order in which names were registered; the writer stores
// copies sorted by text. Reading refills each map in stored order and keeps
// the first of a repeated name. Entries whose name or type
// the shader does not declare are kept and written back unchanged.
//
// Main thread, except reading (loading thread, the owner not yet shared).
#include <cstring>
#include <map>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/FastPropertyName.h"

class ShaderPropertySheet;
class Texture;

struct KorviTexEnv
{
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);
    PPtr<Texture> m_Texture;

    KorviTexEnv() = default;
    KorviTexEnv(const KorviTexEnv&) = default;
    KorviTexEnv& operator=(const KorviTexEnv&) = default;

    static const char* GetTypeString() { return "KorviTexEnv"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};

// strcmp order of the names' texts.
struct FastPropertyNameTextLess
{
    bool operator()(Prismel::FastPropertyName a, Prismel::FastPropertyName b) const { return strcmp(a.GetName(), b.GetName()) < 0; }
};

class KorviPropertySheet
{
public:
    enum { kClassVersion = 2 };
    typedef std::map<Prismel::FastPropertyName, KorviTexEnv> TexEnvMap;
    typedef std::map<Prismel::FastPropertyName, float> FloatMap;
    typedef std::map<Prismel::FastPropertyName, ColorRGBAf> ColorMap;

    KorviPropertySheet() = default;
    KorviPropertySheet(const KorviPropertySheet&) = default;
    KorviPropertySheet& operator=(const KorviPropertySheet&) = default;

    // Saved values onto the sheet, for the names the sheet has with the same type.
    void AssignDefinedPropertiesTo(ShaderPropertySheet& sheet) const;
    // Entries of other whose names are not saved here.
    void AddNewSerializedProps(const KorviPropertySheet& other);
    // The sheet's floats, colours (texture placements excluded) and textures
    // whose names are not saved here, with the sheet's values; true when any
    // was added. Matrices and buffers are never saved.
    bool AddNewPrismelProps(const ShaderPropertySheet& sheet);
    void Clear();

    TexEnvMap m_TexEnvs;
    FloatMap m_Floats;
    ColorMap m_Colors;

    static const char* GetTypeString() { return "KorviPropertySheet"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The writer's copies of the three maps, ordered by the names' texts (the
// stored order). Two names cannot share a text, so nothing collapses. They
// are maps the transfer writes as it writes the saved maps themselves.
typedef std::map<Prismel::FastPropertyName, KorviTexEnv, FastPropertyNameTextLess> SortedTexEnvMap;
typedef std::map<Prismel::FastPropertyName, float, FastPropertyNameTextLess> SortedFloatMap;
typedef std::map<Prismel::FastPropertyName, ColorRGBAf, FastPropertyNameTextLess> SortedColorMap;

inline SortedTexEnvMap KorviPropertySheet_MakeSortedTexEnvs(const KorviPropertySheet::TexEnvMap& map) { return SortedTexEnvMap(map.begin(), map.end()); }
inline SortedFloatMap KorviPropertySheet_MakeSortedFloats(const KorviPropertySheet::FloatMap& map) { return SortedFloatMap(map.begin(), map.end()); }
inline SortedColorMap KorviPropertySheet_MakeSortedColors(const KorviPropertySheet::ColorMap& map) { return SortedColorMap(map.begin(), map.end()); }

template<class TransferFunction>
void KorviPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kClassVersion);
    if (transfer.IsWriting())
    {
        SortedTexEnvMap texEnvs = KorviPropertySheet_MakeSortedTexEnvs(m_TexEnvs);
        SortedFloatMap floats = KorviPropertySheet_MakeSortedFloats(m_Floats);
        SortedColorMap colors = KorviPropertySheet_MakeSortedColors(m_Colors);
        transfer.Transfer(texEnvs, "m_TexEnvs");
        transfer.Transfer(floats, "m_Floats");
        transfer.Transfer(colors, "m_Colors");
    }
    else
    {
        // Reading refills each map (keeping the first of a repeated name);
        // the remapper and the tree builder walk the maps in place.
        transfer.Transfer(m_TexEnvs, "m_TexEnvs");
        transfer.Transfer(m_Floats, "m_Floats");
        transfer.Transfer(m_Colors, "m_Colors");
    }
}
