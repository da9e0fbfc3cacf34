/*
 * Turns the markup in a UTF-16 text into a flat list of format changes, and applies such changes
 * to a stack of formats. GetFormatString walks the text once: GetTag recognises a tag,
 * GetParameter or ParseImageParameters reads what follows its name, and each hands on the position
 * where it stopped. ValidateFormat then judges the finished list, and a failure empties it.
 * FormatStack takes changes one by one and pops whatever was pushed last, so it relies on that
 * nesting check.
 */
#include "Runtime/TextRendering/RichText.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "Runtime/Utilities/Word.h"

namespace TextRenderingPrivate
{
// Kept in lower case because only the text is lowered before comparing. GetFormatString indexes
// its flag table with the same numbers, so a new name needs its place there and in FormattingTag
// too.
const char* const kFormattingTagStrings[kFormattingTagCount] = {
    "b", "i", "color", "size", "material", "quad", "x", "y", "width", "height"};

namespace
{
    const uint16_t kLess = '<', kSlash = '/', kEquals = '=', kSpace = ' ', kGreater = '>';

    // Names compare on the low 8 bits, with A-Z lowered.
    char Lowered(uint16_t c)
    {
        uint8_t low = uint8_t(c & 0xFF);
        if (low >= 'A' && low <= 'Z')
            low = uint8_t(low + 32);
        return char(low);
    }

    // Whether the name of the table stands at pos; end is then after it.
    bool MatchesName(const UTF16String& text, int pos, const char* name, int& end)
    {
        // Only a prefix is tested: "b" also matches at the start of "bold", so callers check the
        // character after end. On a mismatch end is not written.
        int q = pos;
        for (const char* n = name; *n != '\0'; ++n, ++q)
        {
            if (q >= text.length || Lowered(text.text[q]) != *n)
                return false;
        }
        end = q;
        return true;
    }

    int32_t ClampedTagSize(const core::string& value)
    {
        return std::min<int32_t>(std::max<int32_t>(StringToInt(value.c_str()), 0), kMaxTagSize);
    }

    void ParseColor(const core::string& value, ColorRGBA32& color)
    {
        // An unreadable colour gives opaque white and the tag still counts, so its closing tag
        // keeps a partner.
        if (!TryParseHtmlColor(value.c_str(), color))
            color = ColorRGBA32(255, 255, 255, 255);
    }

    // "%f" of the value; an unparsable or non-finite one leaves the default.
    void ParseFloat(const core::string& value, float& out)
    {
        float parsed = 0.0f;
        if (std::sscanf(value.c_str(), "%f", &parsed) == 1 && std::isfinite(parsed))
            out = parsed;
    }
}

FormatStack::FormatStack(ColorRGBA32 color, int32_t size, int32_t style) : dynamic_array<TextFormat>(kMemFont)
{
    TextFormat base;
    base.color = color;
    base.size = size;
    base.style = style;
    push_back(base);
}

void FormatStack::PushFormat(const TextFormatChange& change)
{
    if ((change.flags & kFormatPop) != 0)
    {
        // Validated markup never pops the base; unvalidated input must not either.
        if (size() > 1)
            pop_back();
        return;
    }
    // Each entry is a full format, so one pop restores every property. Bold pushed over italic
    // gives style 2 | 1 = 3, and the pop brings back 2.
    TextFormat format = back();
    if ((change.flags & kFormatBold) != 0)
        format.style |= 1;
    if ((change.flags & kFormatItalic) != 0)
        format.style |= 2;
    if ((change.flags & kFormatColor) != 0)
        format.color = change.color;
    if ((change.flags & kFormatSize) != 0)
        format.size = change.size;
    if ((change.flags & kFormatMaterial) != 0)
        format.material = change.material;
    push_back(format);
}

int GetTag(const UTF16String& text, int& pos, bool& closing)
{
    if (pos < 0 || pos >= text.length || text.text[pos] != kLess || pos + 1 >= text.length)
        return -1;
    closing = text.text[pos + 1] == kSlash;
    const int nameStart = pos + (closing ? 2 : 1);
    for (int tag = 0; tag < kFormattingTagCount; ++tag)
    {
        int q = 0;
        if (!MatchesName(text, nameStart, kFormattingTagStrings[tag], q))
            continue;
        const bool atEnd = q >= text.length;
        const uint16_t next = atEnd ? 0 : text.text[q];
        if (atEnd)
            continue;
        // The next character decides whether the name is whole: "<bold>" matches "b" but then
        // meets 'o'. A closing tag takes no "=", so "</size=20>" is plain text.
        if ((!closing && next == kEquals) || (tag == kTagQuad && next == kSpace) || next == kGreater)
        {
            pos = q;
            return tag;
        }
    }
    return -1;
}

core::string GetParameter(const UTF16String& text, int& pos, bool stopAtSpace)
{
    core::string value;
    if (pos >= text.length || text.text[pos] != kEquals)
        return value;
    ++pos;
    while (pos < text.length && text.text[pos] != kGreater && !(stopAtSpace && text.text[pos] == kSpace))
    {
        value.push_back(char(text.text[pos] & 0xFF));
        ++pos;
    }
    // Quotes go only as a matching pair around at least one character. They do not shield a ">"
    // or, with stopAtSpace, a space, since the loop above has already stopped there.
    if (value.size() >= 3 && value[0] == value[value.size() - 1] && (value[0] == '\'' || value[0] == '"'))
        value = value.substr(1, value.size() - 2);
    return value;
}

int GetImageTag(const UTF16String& text, int& pos)
{
    for (int tag = 0; tag < kFormattingTagCount; ++tag)
    {
        int q = 0;
        if (MatchesName(text, pos, kFormattingTagStrings[tag], q) && q < text.length && text.text[q] == kEquals)
        {
            pos = q;
            return tag;
        }
    }
    return -1;
}

void ParseImageParameters(const UTF16String& text, int& pos, TextFormatChange& change)
{
    while (pos < text.length && text.text[pos] != kGreater)
    {
        const int tag = GetImageTag(text, pos);
        if (tag < 0)
        {
            // Spaces and unknown characters are stepped over one at a time; after a match
            // GetParameter moves past the "=", so the loop advances either way.
            ++pos;
            continue;
        }
        const core::string value = GetParameter(text, pos, true);
        switch (tag)
        {
            case kTagColor: change.flags |= kFormatColor; ParseColor(value, change.color); break;
            case kTagSize: change.flags |= kFormatSize; change.size = ClampedTagSize(value); break;
            case kTagMaterial: change.flags |= kFormatMaterial; change.material = StringToInt(value.c_str()); break;
            case kTagX: ParseFloat(value, change.imageRect.x); break;
            case kTagY: ParseFloat(value, change.imageRect.y); break;
            case kTagWidth: ParseFloat(value, change.imageRect.width); break;
            case kTagHeight: ParseFloat(value, change.imageRect.height); break;
            default: break;  // b, i and quad mean nothing inside a quad
        }
    }
    // A quad of no height would divide its width by zero in the layout.
    if (!(change.imageRect.height > 0.0f))
        change.imageRect.height = 1.0f;
}

void GetFormatString(const UTF16String& text, dynamic_array<TextFormatChange>& changes)
{
    // x, y, width and height map to a bare pop. No opening change has an empty mask, so "<x>"
    // outside a quad fails ValidateFormat and drops the list.
    static const uint32_t kFlagsOfTag[kFormattingTagCount] = {
        kFormatBold, kFormatItalic, kFormatColor, kFormatSize, kFormatMaterial, kFormatImage,
        kFormatPop, kFormatPop, kFormatPop, kFormatPop};
    changes.clear();
    int p = 0;
    while (p < text.length)
    {
        const int start = p;
        bool closing = false;
        const int tag = GetTag(text, p, closing);
        if (tag < 0)
        {
            ++p;
            continue;
        }
        TextFormatChange change;
        change.flags = kFlagsOfTag[tag];
        if (closing)
            change.flags |= kFormatPop;
        else if (tag == kTagColor)
            ParseColor(GetParameter(text, p, false), change.color);
        else if (tag == kTagSize)
            change.size = ClampedTagSize(GetParameter(text, p, false));
        else if (tag == kTagMaterial)
            change.material = StringToInt(GetParameter(text, p, false).c_str());
        else if (tag == kTagQuad)
            ParseImageParameters(text, p, change);
        change.startPosition = start;
        // p can equal text.length when no ">" came, which the min corrects. In "<color=red>" p
        // ends on the ">" at 10, giving 11 characters; in "<b=1>" it stays on the "=" at 2, giving
        // 3.
        change.skipCharacters = std::min(p, text.length - 1) + 1 - start;
        changes.push_back(change);
        if (tag == kTagQuad && !closing)
        {
            // A quad closes itself here. The copied mask keeps the flags its attributes added,
            // such as 0x20 | 0x8, because ValidateFormat compares whole masks.
            TextFormatChange twin = change;
            twin.flags |= kFormatPop;
            twin.skipCharacters = 0;
            changes.push_back(twin);
        }
        ++p;
    }
    if (!ValidateFormat(changes))
        changes.clear();
}

bool ValidateFormat(const dynamic_array<TextFormatChange>& changes)
{
    dynamic_array<uint32_t> open(kMemTempAlloc);
    for (const TextFormatChange& change : changes)
    {
        if ((change.flags & kFormatPop) == 0)
        {
            open.push_back(change.flags);
            continue;
        }
        // For "<b><i>x</b></i>" open holds 1 and 2 when the pop of 1 arrives; 1 is not the last
        // opened, so the list fails.
        if (open.empty() || open.back() != (change.flags & ~uint32_t(kFormatPop)))
            return false;
        open.pop_back();
    }
    return open.empty();
}
}
