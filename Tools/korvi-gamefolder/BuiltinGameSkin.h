#pragma once
// The immediate-mode GUI's built-in skin, written into the built-in
// resource file (BuiltinResourcesWriter.h) of a folder whose demo draws a
// GUI: "GameSkin/GameSkin.guiskin", a script object of the engine
// assembly's GUISkin class whose styles (box, button, toggle, label, text
// field and area, window, sliders, scroll bars, scroll view) name the 26
// "GameSkin/*.png" textures made here by code, each at its row of the
// engine's resource table, and the GUISkin script asset they are read
// through. The textures are small opaque frames (a one-texel edge, clear
// corners, a flat inside; the window's top 18 rows are its title bar; the
// toggles' on states carry a mark) that the styles stretch by their
// borders. The engine's class registry must be up.
#include <cstdint>
#include <vector>
#include "Runtime/Math/Color.h"

struct BuiltinResourceRow;
class Texture2D;

enum
{
    kBuiltinGameSkinFileID = 11000,
    kBuiltinGameSkinFirstTextureFileID = 11001,
    kBuiltinGameSkinTextureCount = 26,
    kBuiltinGUISkinScriptFileID = 12001,
    // Rows of the window texture that are its title bar (its style's top border).
    kBuiltinGameSkinWindowTitleRows = 18
};

// The skin's texture of the resource table's row fileID (11001 .. 11026):
// its name ("GameSkin/box.png" ...), size and pixels (row 0 at the bottom,
// as textures store them). Null name for another identifier.
const char* BuiltinGameSkinTextureName(int64_t fileID);
bool BuiltinGameSkinTextureSize(int64_t fileID, int* width, int* height);
ColorRGBA32 BuiltinGameSkinTexturePixel(int64_t fileID, int x, int y);
// The colour of a texture's inside (where no edge, title bar or mark is):
// what a style stretched over a large rectangle mostly shows.
ColorRGBA32 BuiltinGameSkinTextureFill(int64_t fileID);
// The identifier of the texture of that name, 0 for none.
int64_t BuiltinGameSkinTextureFileID(const char* name);
// A new texture of that row (readable, point-filtered, clamped, not
// uploaded); the caller destroys it.
Texture2D* MakeBuiltinGameSkinTexture(int64_t fileID);
ColorRGBA32 BuiltinGameSkinWindowTitleColor(bool on);

// The skin's styles in the order the managed GUISkin declares them, with
// their field names ("m_box" ...). Backgrounds refer to the textures by the
// fileIDs above (PPtrs holding them are made when the skin is written).
struct BuiltinGameSkinStyle
{
    const char* fieldName;
    const char* styleName;
};
const std::vector<BuiltinGameSkinStyle>& BuiltinGameSkinStyles();

// The skin's textures, its script asset and the skin itself.
void AppendBuiltinGameSkinRows(std::vector<BuiltinResourceRow>& rows);
