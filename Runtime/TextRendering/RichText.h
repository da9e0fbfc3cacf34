#pragma once
// Rich-text markup: tags that switch bold and italic, set colour, size and
// material, and place inline images ("quads"). A text is scanned once per
// layout into a list of format changes, each tied to the characters of its
// tag (which stay in the text, laid out as zero-width characters); a list
// that does not nest properly is dropped whole. The layout and the glyph
// cache apply the changes, in order of position, to a FormatStack.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
// The tag and attribute names, lower case; the index order is the table's.
enum { kFormattingTagCount = 10 };
extern const char* const kFormattingTagStrings[kFormattingTagCount];
enum FormattingTag
{
    kTagBold = 0, kTagItalic, kTagColor, kTagSize, kTagMaterial, kTagQuad, kTagX, kTagY, kTagWidth, kTagHeight
};

// The mask of a format change.
enum TextFormatFlags
{
    kFormatBold = 0x1,
    kFormatItalic = 0x2,
    kFormatColor = 0x4,
    kFormatSize = 0x8,
    kFormatMaterial = 0x10,
    kFormatImage = 0x20,
    kFormatPop = 0x8000
};

// Sizes read from tags are kept to this range, as the glyph sizes are.
enum { kMaxTagSize = 500 };

struct TextFormatChange
{
    int32_t startPosition = 0;   // the tag's "<"
    int32_t skipCharacters = 0;  // characters of the tag, its ">" included
    int32_t reserved = 0;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int32_t size = 0;
    int32_t material = 0;
    Rectf imageRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    uint32_t flags = 0;
};

struct TextFormat
{
    int32_t style = 0;  // 1 bold, 2 italic, combined by OR
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int32_t size = 0;
    int32_t material = 0;
    Rectf imageRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
};

class FormatStack : public dynamic_array<TextFormat>
{
public:
    // The base format of a layout.
    FormatStack(ColorRGBA32 color, int32_t size, int32_t style);
    // A closing change removes the last format (never the base one); an
    // opening one pushes a copy of the last with the change applied (the
    // image rectangle stays with the change).
    void PushFormat(const TextFormatChange& change);
    const TextFormat& Current() const { return back(); }
};

// Fills changes (cleared first); leaves it empty when the markup is not
// well formed.
void GetFormatString(const UTF16String& text, dynamic_array<TextFormatChange>& changes);
// The table index of the tag at pos (pos then at the end of its name), or -1
// with pos unchanged.
int GetTag(const UTF16String& text, int& pos, bool& closing);
// The value after a "=" at pos (empty without one); pos is left on the
// character that ended it.
core::string GetParameter(const UTF16String& text, int& pos, bool stopAtSpace);
// A quad's attributes, from pos to the ">" or the end of the text.
void ParseImageParameters(const UTF16String& text, int& pos, TextFormatChange& change);
// The table index of a name followed directly by "=" (pos then on the "="), or -1.
int GetImageTag(const UTF16String& text, int& pos);
// Proper nesting: every opened tag closed, last opened first closed.
bool ValidateFormat(const dynamic_array<TextFormatChange>& changes);
}
