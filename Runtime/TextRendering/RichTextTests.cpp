// Rich-text markup: which tags are read (names, values, quotes, case,
// unclosed tags), the nesting check that drops a whole list, inline images
// with their twin closing change, and the format stack.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/TextRendering/RichText.h"

using namespace TextRenderingPrivate;

namespace
{
    struct Change { int start, length; uint32_t flags; };

    std::vector<Change> Scan(const char* text, dynamic_array<TextFormatChange>* out = nullptr)
    {
        dynamic_array<TextFormatChange> changes(kMemTempAlloc);
        GetFormatString(UTF16String(text), changes);
        std::vector<Change> result;
        for (const TextFormatChange& c : changes)
            result.push_back({c.startPosition, c.skipCharacters, c.flags});
        if (out != nullptr)
            *out = changes;
        return result;
    }

    std::string Describe(const std::vector<Change>& changes)
    {
        std::string text;
        for (const Change& c : changes)
            text += "(" + std::to_string(c.start) + "," + std::to_string(c.length) + "," + std::to_string(c.flags) + ")";
        return text;
    }
}

TEST(RichTextMarkup, TagsAreReadOrTheWholeListIsDropped)
{
    struct Case { const char* text; const char* changes; };
    const Case cases[] = {
        {"<b>x</b>", "(0,3,1)(4,4,32769)"},
        {"<B>x</B>", "(0,3,1)(4,4,32769)"},                          // upper case lowered
        {"<i><b>x</b></i>", "(0,3,2)(3,3,1)(7,4,32769)(11,4,32770)"},
        {"<b>x</i>", ""},                                             // crossed kinds
        {"<b>x", ""},                                                 // never closed
        {"x</b>", ""},
        {"<b><i>x</b></i>", ""},                                      // not nested
        {"<color=red>x</color>", "(0,11,4)(12,8,32772)"},
        {"<size=20>x</size=20>", ""},                                 // a closing tag takes no value
        {"<x>", ""},                                                  // an attribute name reads as a closing tag
        {"<width=3>", ""},
        {"<bold>x</bold>", ""},                                       // unknown names are text
        {"<b =1>x</b>", ""},                                          // a space after a name is text
        {"<b=1>x</b>", "(0,3,1)(6,4,32769)"},                         // ends at the "="
        {"<quad>", "(0,6,32)(0,0,32800)"},
        {"<quad x=1>", "(0,10,32)(0,0,32800)"},
        {"<quad></quad>", ""},                                        // a closing quad has no opening twin
        {"<size=4>ab", ""},
        {"<color=#ff0000", ""},
        {"<", ""},
        {"\xC5\x81<b>x</b>", "(1,3,1)(5,4,32769)"},
        {"<\xC5\xA2>x</b>", "(0,3,1)(4,4,32769)"},                // U+0162: its low byte is 'b'
        {"<\xC5\x81>x</b>", ""},                                    // U+0141: low byte 'A' is no name
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.changes), Describe(Scan(c.text))) << c.text;
}

TEST(RichTextMarkup, ValuesAndAttributes)
{
    dynamic_array<TextFormatChange> changes(kMemTempAlloc);
    struct ColorCase { const char* text; ColorRGBA32 color; };
    const ColorCase colors[] = {
        {"<color=red>x</color>", ColorRGBA32(255, 0, 0, 255)},
        {"<color='red'>x</color>", ColorRGBA32(255, 0, 0, 255)},       // quotes removed
        {"<color=#00ff00>x</color>", ColorRGBA32(0, 255, 0, 255)},
        {"<color=nonsense>x</color>", ColorRGBA32(255, 255, 255, 255)},  // white, tag still counts
        {"<color=''>x</color>", ColorRGBA32(255, 255, 255, 255)},        // two quotes stay
    };
    for (const ColorCase& c : colors)
    {
        ASSERT_EQ(2u, Scan(c.text, &changes).size()) << c.text;
        EXPECT_EQ(c.color, changes[0].color) << c.text;
    }
    struct SizeCase { const char* text; int size; };
    const SizeCase sizes[] = {
        {"<size=20>x</size>", 20}, {"<size=0>x</size>", 0}, {"<size=abc>x</size>", 0}, {"<size=12px>x</size>", 12},
        {"<size=900>x</size>", 500}, {"<size=-5>x</size>", 0}, {"<size=99999999999>x</size>", 500},
    };
    for (const SizeCase& c : sizes)
    {
        ASSERT_EQ(2u, Scan(c.text, &changes).size()) << c.text;
        EXPECT_EQ(c.size, changes[0].size) << c.text;
    }
    ASSERT_EQ(2u, Scan("<material=3>x</material>", &changes).size());
    EXPECT_EQ(3, changes[0].material);

    // A quad's attributes; its rectangle defaults to the whole texture and
    // a height of 0 or less reads as 1.
    struct QuadCase { const char* text; Rectf rect; uint32_t flags; };
    const QuadCase quads[] = {
        {"<quad>", Rectf(0, 0, 1, 1), 0x20},
        {"<quad x=0.5 y=0.25 width=0.5 height=0.75>", Rectf(0.5f, 0.25f, 0.5f, 0.75f), 0x20},
        {"<quad height=0>", Rectf(0, 0, 1, 1), 0x20},
        {"<quad height=-2>", Rectf(0, 0, 1, 1), 0x20},
        {"<quad width=abc>", Rectf(0, 0, 1, 1), 0x20},
        {"<quad size=30 color=red material=2>", Rectf(0, 0, 1, 1), 0x20 | 0x8 | 0x4 | 0x10},
    };
    for (const QuadCase& c : quads)
    {
        ASSERT_EQ(2u, Scan(c.text, &changes).size()) << c.text;
        EXPECT_EQ(c.rect, changes[0].imageRect) << c.text;
        EXPECT_EQ(c.flags, changes[0].flags) << c.text;
        EXPECT_EQ(c.flags | 0x8000u, changes[1].flags) << c.text;
        EXPECT_EQ(changes[0].startPosition, changes[1].startPosition);
    }
    ASSERT_EQ(2u, Scan("<quad size=30 color=red material=2>", &changes).size());
    EXPECT_EQ(30, changes[0].size);
    EXPECT_EQ(2, changes[0].material);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), changes[0].color);
}

TEST(RichTextMarkup, TheFormatStackAppliesAndRemovesChanges)
{
    FormatStack stack(ColorRGBA32(1, 2, 3, 4), 16, 0);
    TextFormatChange bold;
    bold.flags = kFormatBold;
    TextFormatChange size;
    size.flags = kFormatSize | kFormatItalic;
    size.size = 30;
    TextFormatChange color;
    color.flags = kFormatColor;
    color.color = ColorRGBA32(9, 9, 9, 9);
    stack.PushFormat(bold);
    stack.PushFormat(size);
    EXPECT_EQ(3, stack.Current().style);
    EXPECT_EQ(30, stack.Current().size);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), stack.Current().color);
    stack.PushFormat(color);
    EXPECT_EQ(ColorRGBA32(9, 9, 9, 9), stack.Current().color);
    TextFormatChange pop;
    pop.flags = kFormatPop | kFormatColor;
    stack.PushFormat(pop);
    stack.PushFormat(pop);
    EXPECT_EQ(1, stack.Current().style);
    EXPECT_EQ(16, stack.Current().size);
    // Popping past the base keeps the base.
    stack.PushFormat(pop);
    stack.PushFormat(pop);
    ASSERT_EQ(1u, stack.size());
    EXPECT_EQ(16, stack.Current().size);
}
