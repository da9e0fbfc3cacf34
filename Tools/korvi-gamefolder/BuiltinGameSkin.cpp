/*
 * Produces the GUI skin from two constant tables: kLooks holds the textures' sizes and colours,
 * StyleLooks the styles' backgrounds, text colours and metrics. LookOf turns a file identifier
 * into a kLooks row for the functions that answer about one texture, and
 * BuiltinGameSkinTextureFileID goes the other way, from name to identifier.
 * AppendBuiltinGameSkinRows registers AddGameSkin, which makes the textures, then the script
 * asset, then the skin record that refers to both, and hands them to the writer. Styles find their
 * backgrounds by name, so a name used in StyleLooks must also stand in kLooks.
 */
#include "Tools/korvi-gamefolder/BuiltinGameSkin.h"
#include <cstring>
#include <map>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // What BuiltinGameSkinTexturePixel paints over the fill: nothing, a band across the top rows,
    // or a square in the middle.
    enum Mark { kNoMark, kTitleBar, kCheckMark };
    // The recipe for one texture. Its identifier is not stored but follows from the row's position
    // in kLooks, so inserting or moving a row renumbers the textures after it.
    struct TextureLook
    {
        // Must hold a slash and end in a four-character extension: MakeBuiltinGameSkinTexture cuts
        // the object's name out from between them.
        const char* name;
        int width, height;
        ColorRGBA32 fill, edge;
        Mark mark;
        // Read when mark is not kNoMark; the other rows carry kNone as a filler.
        ColorRGBA32 markColor;
    };
    // Fully transparent: the clear corners, and also the answer for an identifier outside the
    // table.
    const ColorRGBA32 kNone(0, 0, 0, 0);
    const ColorRGBA32 kCheck(210, 214, 224, 255);
    // The title colours are named because two places need the same values: the window rows of
    // kLooks and BuiltinGameSkinWindowTitleColor.
    const ColorRGBA32 kTitle(58, 62, 78, 255);
    const ColorRGBA32 kTitleOn(70, 86, 130, 255);

    // In the order of the engine's resource table, from 11001 on.
    const TextureLook kLooks[kBuiltinGameSkinTextureCount] = {
        {"GameSkin/box.png", 16, 16, {40, 40, 48, 255}, {96, 96, 110, 255}, kNoMark, kNone},
        {"GameSkin/button active.png", 16, 16, {50, 50, 58, 255}, {150, 150, 165, 255}, kNoMark, kNone},
        {"GameSkin/button hover.png", 16, 16, {92, 92, 104, 255}, {150, 150, 165, 255}, kNoMark, kNone},
        {"GameSkin/button on hover.png", 16, 16, {76, 96, 142, 255}, {150, 160, 190, 255}, kNoMark, kNone},
        {"GameSkin/button on.png", 16, 16, {60, 80, 122, 255}, {130, 140, 170, 255}, kNoMark, kNone},
        {"GameSkin/button.png", 16, 16, {72, 72, 82, 255}, {128, 128, 142, 255}, kNoMark, kNone},
        {"GameSkin/horizontal scrollbar thumb.png", 16, 15, {90, 90, 100, 255}, {130, 130, 142, 255}, kNoMark, kNone},
        {"GameSkin/horizontal scrollbar.png", 16, 15, {28, 28, 32, 255}, {70, 70, 78, 255}, kNoMark, kNone},
        {"GameSkin/horizontalslider.png", 16, 8, {30, 30, 34, 255}, {90, 90, 100, 255}, kNoMark, kNone},
        {"GameSkin/slider thumb active.png", 10, 12, {120, 120, 130, 255}, {200, 200, 210, 255}, kNoMark, kNone},
        {"GameSkin/slider thumb.png", 10, 12, {150, 150, 160, 255}, {200, 200, 210, 255}, kNoMark, kNone},
        {"GameSkin/slidert humb hover.png", 10, 12, {175, 175, 185, 255}, {215, 215, 225, 255}, kNoMark, kNone},
        {"GameSkin/toggle active.png", 14, 14, {46, 46, 52, 255}, {140, 140, 150, 255}, kNoMark, kNone},
        {"GameSkin/toggle hover.png", 14, 14, {78, 78, 86, 255}, {160, 160, 170, 255}, kNoMark, kNone},
        {"GameSkin/toggle on hover.png", 14, 14, {78, 78, 86, 255}, {160, 160, 170, 255}, kCheckMark, kCheck},
        {"GameSkin/toggle on.png", 14, 14, {60, 60, 66, 255}, {140, 140, 150, 255}, kCheckMark, kCheck},
        {"GameSkin/toggle on active.png", 14, 14, {46, 46, 52, 255}, {140, 140, 150, 255}, kCheckMark, kCheck},
        {"GameSkin/toggle.png", 14, 14, {60, 60, 66, 255}, {140, 140, 150, 255}, kNoMark, kNone},
        {"GameSkin/vertical scrollbar thumb.png", 15, 16, {90, 90, 100, 255}, {130, 130, 142, 255}, kNoMark, kNone},
        {"GameSkin/vertical scrollbar.png", 15, 16, {28, 28, 32, 255}, {70, 70, 78, 255}, kNoMark, kNone},
        {"GameSkin/verticalslider.png", 8, 16, {30, 30, 34, 255}, {90, 90, 100, 255}, kNoMark, kNone},
        {"GameSkin/window on.png", 32, 32, {34, 36, 44, 255}, {120, 140, 190, 255}, kTitleBar, kTitleOn},
        {"GameSkin/window.png", 32, 32, {34, 36, 44, 255}, {110, 116, 140, 255}, kTitleBar, kTitle},
        {"GameSkin/textfield.png", 12, 12, {24, 24, 28, 255}, {100, 100, 110, 255}, kNoMark, kNone},
        {"GameSkin/textfield on.png", 12, 12, {24, 24, 28, 255}, {120, 160, 230, 255}, kNoMark, kNone},
        {"GameSkin/textfield hover.png", 12, 12, {24, 24, 28, 255}, {140, 140, 150, 255}, kNoMark, kNone},
    };

    // The range check that the texture functions share. 11003 gives index 2, "GameSkin/button
    // hover.png"; 11000, the skin itself, gives -1 and 11027 gives 26, and both answer null.
    const TextureLook* LookOf(int64_t fileID)
    {
        const int64_t index = fileID - kBuiltinGameSkinFirstTextureFileID;
        return index >= 0 && index < kBuiltinGameSkinTextureCount ? &kLooks[index] : nullptr;
    }

    const ColorRGBAf kWhite(1, 1, 1, 1);
    const ColorRGBAf kLightText(0.9f, 0.9f, 0.9f, 1);
    const ColorRGBAf kDimText(0.8f, 0.8f, 0.8f, 1);

    // A style's state: its background (by texture name, or none) and text colour.
    struct StateLook
    {
        // A name from kLooks, spelled exactly as there, or null for a state without a picture.
        const char* background;
        ColorRGBAf text;
    };
    // Numbered as row times three plus column, which is why 2 is skipped: middle centre is 1 * 3 +
    // 1 = 4.
    enum { kTextAnchorUpperLeft = 0, kTextAnchorUpperCenter = 1, kTextAnchorMiddleLeft = 3, kTextAnchorMiddleCenter = 4 };
    // The slider and scroll bar tracks and thumbs use kTextOnly, the other styles kImageLeft.
    enum { kImageLeft = 0, kTextOnly = 3 };
    // One style as plain data, filled by position in StyleLooks: moving or inserting a member here
    // shifts the meaning of the values in the rows there.
    struct StyleLook
    {
        // The key the style is serialized under in the skin, while styleName becomes the
        // GUIStyle's own name.
        const char* fieldName;
        const char* styleName;
        // normal, hover, active, focused, onNormal, onHover, onActive, onFocused
        StateLook states[8];
        // Each is left, right, top, bottom. The toggle shows how they work together: its 14 by 14
        // texture has borders of 14 at the left and top, so the whole box lies in the corner slice
        // and is not stretched. The overflow of -1 moves the box to x 1 to 15, and the left
        // padding of 15 starts the text right after it.
        RectOffset border, margin, padding, overflow;
        int alignment;
        bool wordWrap;
        // 1 clips the text to the style's rectangle, as the text field and text area need; 0 lets
        // it run over.
        int clipping;
        int imagePosition;
        Vector2f contentOffset;
        // 0 leaves that direction free. The horizontal slider fixes its height at 8, the height of
        // its texture, and stretches in width.
        float fixedWidth, fixedHeight;
        bool stretchWidth;
    };
    const StateLook kBare = {nullptr, kLightText};
    const Vector2f kNoOffset(0, 0);

    // The row order is the order in the file: AddGameSkin copies the rows in turn and
    // GameSkinRecord::Transfer writes them in turn, so a new style belongs where the managed class
    // declares its field.
    const std::vector<StyleLook>& StyleLooks()
    {
        // Built on the first call and kept from then on. The rows copy kBare, kNoOffset and the
        // text colours, so the first call belongs after this file's constants are initialised, not
        // in another file's static initialiser.
        static const std::vector<StyleLook> looks = {
            {"m_box", "box", {{"GameSkin/box.png", kDimText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {6, 6, 6, 6}, {4, 4, 4, 4}, {4, 4, 4, 4}, {}, kTextAnchorUpperCenter, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_button", "button",
             {{"GameSkin/button.png", kLightText}, {"GameSkin/button hover.png", kWhite}, {"GameSkin/button active.png", kLightText},
              {nullptr, kWhite}, {"GameSkin/button on.png", kLightText}, {"GameSkin/button on hover.png", kWhite},
              {"GameSkin/button active.png", kLightText}, kBare},
             {6, 6, 6, 4}, {4, 4, 4, 4}, {6, 6, 3, 3}, {}, kTextAnchorMiddleCenter, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_toggle", "toggle",
             {{"GameSkin/toggle.png", kLightText}, {"GameSkin/toggle hover.png", kWhite}, {"GameSkin/toggle active.png", kLightText},
              kBare, {"GameSkin/toggle on.png", kLightText}, {"GameSkin/toggle on hover.png", kWhite},
              {"GameSkin/toggle on active.png", kLightText}, kBare},
             {14, 0, 14, 0}, {4, 4, 4, 4}, {15, 0, 3, 0}, {-1, 0, -4, 0}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_label", "label", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {4, 4, 4, 4}, {3, 3, 3, 3}, {}, kTextAnchorUpperLeft, true, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_textField", "textfield",
             {{"GameSkin/textfield.png", kDimText}, {"GameSkin/textfield hover.png", kLightText}, kBare,
              {"GameSkin/textfield on.png", kWhite}, {"GameSkin/textfield on.png", kLightText}, kBare, kBare, kBare},
             {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}, {}, kTextAnchorUpperLeft, false, 1, kImageLeft, kNoOffset, 0, 0, true},
            {"m_textArea", "textarea",
             {{"GameSkin/textfield.png", kDimText}, {"GameSkin/textfield hover.png", kLightText}, kBare,
              {"GameSkin/textfield on.png", kWhite}, {"GameSkin/textfield on.png", kLightText}, kBare, kBare, kBare},
             {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}, {}, kTextAnchorUpperLeft, true, 1, kImageLeft, kNoOffset, 0, 0, true},
            // The title sits in the top border: the content offset lifts it out of the padding.
            {"m_window", "window",
             {{"GameSkin/window.png", kWhite}, kBare, kBare, kBare, {"GameSkin/window on.png", kWhite}, kBare, kBare, kBare},
             {8, 8, kBuiltinGameSkinWindowTitleRows, 8}, {0, 0, 0, 0}, {10, 10, 20, 10}, {}, kTextAnchorUpperCenter, false, 0, kImageLeft,
             Vector2f(0, -18), 0, 0, true},
            {"m_horizontalSlider", "horizontalslider", {{"GameSkin/horizontalslider.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {3, 3, 0, 0}, {4, 4, 4, 4}, {-1, -1, 0, 0}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 0, 8, true},
            {"m_horizontalSliderThumb", "horizontalsliderthumb",
             {{"GameSkin/slider thumb.png", kLightText}, {"GameSkin/slidert humb hover.png", kLightText},
              {"GameSkin/slider thumb active.png", kLightText}, kBare, kBare, kBare, kBare, kBare},
             {4, 4, 0, 0}, {}, {5, 5, 0, 0}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 10, 12, true},
            {"m_verticalSlider", "verticalslider", {{"GameSkin/verticalslider.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {0, 0, 3, 3}, {4, 4, 4, 4}, {0, 0, -1, -1}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 8, 0, false},
            {"m_verticalSliderThumb", "verticalsliderthumb",
             {{"GameSkin/slider thumb.png", kLightText}, {"GameSkin/slidert humb hover.png", kLightText},
              {"GameSkin/slider thumb active.png", kLightText}, kBare, kBare, kBare, kBare, kBare},
             {0, 0, 4, 4}, {}, {0, 0, 5, 5}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 12, 10, false},
            {"m_horizontalScrollbar", "horizontalscrollbar",
             {{"GameSkin/horizontal scrollbar.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {9, 9, 0, 0}, {4, 4, 1, 4}, {}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 0, 15, true},
            {"m_horizontalScrollbarThumb", "horizontalscrollbarthumb",
             {{"GameSkin/horizontal scrollbar thumb.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {6, 6, 6, 6}, {}, {6, 6, 0, 0}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 0, 13, true},
            {"m_horizontalScrollbarLeftButton", "horizontalscrollbarleftbutton", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {}, {}, {}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_horizontalScrollbarRightButton", "horizontalscrollbarrightbutton", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {}, {}, {}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_verticalScrollbar", "verticalscrollbar",
             {{"GameSkin/vertical scrollbar.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {0, 0, 9, 9}, {1, 4, 4, 4}, {0, 0, 1, 1}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 15, 0, false},
            {"m_verticalScrollbarThumb", "verticalscrollbarthumb",
             {{"GameSkin/vertical scrollbar thumb.png", kLightText}, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {6, 6, 6, 6}, {}, {0, 0, 6, 6}, {}, kTextAnchorUpperLeft, false, 0, kTextOnly, kNoOffset, 15, 0, false},
            {"m_verticalScrollbarUpButton", "verticalscrollbarupbutton", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {}, {}, {}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_verticalScrollbarDownButton", "verticalscrollbardownbutton", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {}, {}, {}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
            {"m_ScrollView", "scrollview", {kBare, kBare, kBare, kBare, kBare, kBare, kBare, kBare},
             {}, {}, {1, 1, 1, 1}, {}, kTextAnchorUpperLeft, false, 0, kImageLeft, kNoOffset, 0, 0, true},
        };
        return looks;
    }

    // The skin object as the player reads a script object: the behaviour's
    // fields, then the managed GUISkin's serialized fields in declaration order.
    struct GameSkinRecord
    {
        // AddGameSkin leaves this unset, but it is still transferred because the slot is part of
        // the behaviour's layout.
        PPtr<Object> gameObject;
        uint8_t enabled = 1;
        PPtr<Object> script;
        KorviStr name;
        // A vector of pairs rather than a map, since the styles must be written in the order they
        // were added, not sorted by name.
        std::vector<std::pair<const char*, GUIStyle> > styles;
        // Stays empty here; transferring it still gives the reader its array, with no elements.
        std::vector<GUIStyle> customStyles;

        // The order of these calls is the binary layout. Adding, dropping or swapping one moves
        // the data that follows away from where the reader looks for it.
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The members are PPtr<Object>, so the wrapper supplies the specific type name, here
            // "PPtr<GameObject>", through its template argument.
            GUIStyleTextReference<&kGameObjectType> owner = {gameObject};
            transfer.Transfer(owner, "m_GameObject");
            transfer.Transfer(enabled, "m_Enabled");
            // m_Enabled is a single byte, so the stream is padded before the script reference.
            transfer.Align();
            GUIStyleTextReference<&kMonoScriptType> asset = {script};
            transfer.Transfer(asset, "m_Script");
            transfer.Transfer(name, "m_Name");
            // The name's length varies, so its end may be unaligned; the styles start on a
            // boundary again.
            transfer.Align();
            for (std::pair<const char*, GUIStyle>& style : styles)
                transfer.Transfer(style.second, style.first);
            transfer.Transfer(customStyles, "m_CustomStyles");
        }
        // A string literal cannot be a template argument, but the address of a static member can,
        // so the type names are held in these two.
        static const char* const kGameObjectType;
        static const char* const kMonoScriptType;
    };
    const char* const GameSkinRecord::kGameObjectType = "PPtr<GameObject>";
    const char* const GameSkinRecord::kMonoScriptType = "PPtr<MonoScript>";

    // Turns a table row into a GUIStyle whose backgrounds point at the textures already made. The
    // map must hold a texture for each background the row names: a misspelt name gives identifier
    // 0, and at() then throws instead of a style being written without its picture.
    GUIStyle MakeStyle(const StyleLook& look, const std::map<int64_t, Texture2D*>& textures)
    {
        GUIStyle style;
        style.m_Name = look.styleName;
        // Relies on GetStyleStateAt counting the states in the order noted on StyleLook. Index 4
        // is onNormal, which for the button is "GameSkin/button on.png".
        for (int i = 0; i < 8; i++)
        {
            // Without a background in the row, m_Background keeps what the GUIStyle constructor
            // gave it.
            GUIStyleState& state = style.GetStyleStateAt(i);
            state.m_TextColor = look.states[i].text;
            if (look.states[i].background != nullptr)
                state.m_Background = textures.at(BuiltinGameSkinTextureFileID(look.states[i].background));
        }
        style.m_Border = look.border;
        style.m_Margin = look.margin;
        style.m_Padding = look.padding;
        style.m_Overflow = look.overflow;
        style.m_Alignment = look.alignment;
        style.m_WordWrap = look.wordWrap;
        style.m_TextClipping = look.clipping;
        style.m_ImagePosition = look.imagePosition;
        style.m_ContentOffset = look.contentOffset;
        style.m_FixedWidth = look.fixedWidth;
        style.m_FixedHeight = look.fixedHeight;
        style.m_StretchWidth = look.stretchWidth;
        return style;
    }

    // Writes the skin and what it depends on. skinFileID names the skin alone; the textures and
    // the script use their fixed identifiers. The textures come first because MakeStyle needs the
    // finished objects to refer to.
    void AddGameSkin(SerializedFileWriter& writer, int64_t skinFileID, std::vector<Object*>& keepAlive)
    {
        std::map<int64_t, Texture2D*> textures;
        for (int i = 0; i < kBuiltinGameSkinTextureCount; i++)
        {
            const int64_t fileID = kBuiltinGameSkinFirstTextureFileID + i;
            Texture2D* texture = MakeBuiltinGameSkinTexture(fileID);
            // Nothing in this function destroys the objects it makes; they are handed on through
            // keepAlive, the script below included.
            keepAlive.push_back(texture);
            writer.AddObject(*texture, fileID);
            textures[fileID] = texture;
        }
        // The script asset names the managed class, GUISkin in the KorviEngine namespace of
        // KorviEngine.dll, that the skin's data belongs to.
        MonoScript* script = static_cast<MonoScript*>(Object::Produce(MonoScript::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        keepAlive.push_back(script);
        script->InitializeAndRegisterScript(core::string(), "GUISkin", "KorviEngine", "KorviEngine.dll", false);
        script->SetName("GUISkin");
        writer.AddObject(*script, kBuiltinGUISkinScriptFileID);

        // A plain record, not an engine object, so AddValue below has to be told the class
        // identifier and type name.
        GameSkinRecord skin;
        skin.script = script;
        skin.name = "GameSkin";
        for (const StyleLook& look : StyleLooks())
            skin.styles.emplace_back(look.fieldName, MakeStyle(look, textures));
        // The script type is registered while the arguments are evaluated, with the identifier the
        // script was added under above; the two must stay the same.
        writer.AddValue(skinFileID, DozuZerorarod::GetClassIDStatic(), skin, "DozuZerorarod", writer.AddScriptType(0, kBuiltinGUISkinScriptFileID));
    }
}

const char* BuiltinGameSkinTextureName(int64_t fileID)
{
    const TextureLook* look = LookOf(fileID);
    return look != nullptr ? look->name : nullptr;
}

// On false, width and height are left untouched. On success both are written without a test, so
// neither pointer may be null.
bool BuiltinGameSkinTextureSize(int64_t fileID, int* width, int* height)
{
    const TextureLook* look = LookOf(fileID);
    if (look == nullptr)
        return false;
    *width = look->width;
    *height = look->height;
    return true;
}

// Works from the outside in, and the first match wins: corner, edge, mark, fill. x and y must lie
// inside the texture, as they are not checked.
ColorRGBA32 BuiltinGameSkinTexturePixel(int64_t fileID, int x, int y)
{
    const TextureLook* look = LookOf(fileID);
    if (look == nullptr)
        return kNone;
    const bool left = x == 0, right = x == look->width - 1, bottom = y == 0, top = y == look->height - 1;
    // Tested before the edge, since a corner texel is also an edge texel and would otherwise get
    // the edge colour.
    if ((left || right) && (bottom || top))
        return kNone;
    if (left || right || bottom || top)
        return look->edge;
    // For a window 32 rows high the band starts at row 32 - 18 = 14. Row 31 has already returned
    // as edge, so rows 14 to 30 get the title colour, and with the edge they make up the 18 rows.
    if (look->mark == kTitleBar && y >= look->height - kBuiltinGameSkinWindowTitleRows)
        return look->markColor;
    // On a 14 by 14 toggle this covers 4 to 9 in both directions, a square of 6 by 6 texels.
    if (look->mark == kCheckMark && x >= 4 && x < look->width - 4 && y >= 4 && y < look->height - 4)
        return look->markColor;
    return look->fill;
}

// For the window textures this is the body; the title bar's colour comes from
// BuiltinGameSkinWindowTitleColor.
ColorRGBA32 BuiltinGameSkinTextureFill(int64_t fileID)
{
    const TextureLook* look = LookOf(fileID);
    return look != nullptr ? look->fill : kNone;
}

// on picks the bar of "GameSkin/window on.png", otherwise that of "GameSkin/window.png".
ColorRGBA32 BuiltinGameSkinWindowTitleColor(bool on)
{
    return on ? kTitleOn : kTitle;
}

// Compares the whole name, folder and case included: "GameSkin/button.png" is at index 5 and gives
// 11006. The 0 for no match cannot be mistaken for a texture, as their identifiers start at 11001.
int64_t BuiltinGameSkinTextureFileID(const char* name)
{
    for (int i = 0; i < kBuiltinGameSkinTextureCount; i++)
        if (strcmp(kLooks[i].name, name) == 0)
            return kBuiltinGameSkinFirstTextureFileID + i;
    return 0;
}

// Renders a table row into a new texture by asking BuiltinGameSkinTexturePixel for each texel, so
// the written texture and that function cannot disagree.
Texture2D* MakeBuiltinGameSkinTexture(int64_t fileID)
{
    // fileID must be in 11001 to 11026: the row is dereferenced without a test for null.
    const TextureLook& look = *LookOf(fileID);
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // The object's name drops folder and extension: "GameSkin/box.png" becomes "box.png", then its
    // first 7 - 4 = 3 characters, "box".
    const char* slash = strchr(look.name, '/');
    std::string name(slash + 1);
    texture->SetName(name.substr(0, name.size() - 4).c_str());
    texture->SetIsReadable(true);
    texture->InitTexture(look.width, look.height, kTexFormatRGBA32, Texture2D::kNoMipmap);
    // Nine-slice borders stretch single texels: no blending across them.
    texture->SetFilterMode(kTexFilterNearest);
    // Clamping keeps a coordinate at the rim from wrapping round to the opposite edge.
    texture->SetWrapMode(kTexWrapClamp);
    // Filled row by row from y = 0, the bottom row, with x running fastest; a 16 by 16 texture
    // gives 256 entries for level 0.
    std::vector<ColorRGBA32> pixels;
    for (int y = 0; y < look.height; y++)
        for (int x = 0; x < look.width; x++)
            pixels.push_back(BuiltinGameSkinTexturePixel(fileID, x, y));
    texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
    return texture;
}

// Gives out just the names from StyleLooks, in the same order, so the list cannot drift from what
// is written.
const std::vector<BuiltinGameSkinStyle>& BuiltinGameSkinStyles()
{
    // The lambda runs once, on the first call. The copied pointers refer to string literals and
    // stay valid for the whole run.
    static const std::vector<BuiltinGameSkinStyle> styles = [] {
        std::vector<BuiltinGameSkinStyle> out;
        for (const StyleLook& look : StyleLooks())
            out.push_back({look.fieldName, look.styleName});
        return out;
    }();
    return styles;
}

void AppendBuiltinGameSkinRows(std::vector<BuiltinResourceRow>& rows)
{
    // Just the function is stored here; no texture or script exists until AddGameSkin is called.
    // This one row brings in 28 objects: 26 textures, the script and the skin.
    rows.push_back({kBuiltinGameSkinFileID, &AddGameSkin});
}
