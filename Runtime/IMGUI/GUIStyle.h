#pragma once
// The values of an immediate-mode GUI style as script fields store them:
// offsets of the four edges, the look of each state and the style's layout
// settings. References to the background texture and the font are kept by
// instance ID; the JSON transferers write them in the text form
// {"instanceID": id} (their TransferTextPPtr), every other transferer as a
// PPtr (file ID, path ID).
//
// Binary stored form after the name (its length, characters and padding):
// 344 bytes: the eight states at 0 (28 bytes each: reference, colour), the
// four offsets at 224, the font at 288, size, style and alignment at 300,
// word wrap and rich text at 312 (then padding), clipping and image position
// at 316, content offset at 324, fixed width and height at 332, the stretch
// flags at 340 (then padding).
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Rect.h"

class GUIState;
class UTF16String;
struct GUIContent;
class Material;
class Texture2D;
class DozuZerorarod;
namespace TextRenderingPrivate { class TextMeshGenerator; }
namespace TextRendering { class Font; }

// A reference member in the binary transferers' form.
template<class T, class TransferFunction>
void TransferTextPPtr(PPtr<T>& reference, TransferFunction& transfer)
{
    reference.SetInstanceID(TransferPPtrInstanceID(reference.GetInstanceID(), transfer));
}

// A reference member, stored under the type name of the referenced class.
template<const char* const* kTypeName>
struct GUIStyleTextReference
{
    PPtr<Object>& reference;
    static const char* GetTypeString() { return *kTypeName; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferTextPPtr(reference, transfer); }
};

namespace GUIStyleTypeNames
{
    extern const char* const kTexture2D;  // "PPtr<Texture2D>"
    extern const char* const kFont;       // "PPtr<Font>"
}

struct GUIStyleState
{
    PPtr<Object> m_Background;
    ColorRGBAf m_TextColor = ColorRGBAf(0.0F, 0.0F, 0.0F, 1.0F);

    static const char* GetTypeString() { return "GUIStyleState"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        GUIStyleTextReference<&GUIStyleTypeNames::kTexture2D> background = {m_Background};
        transfer.Transfer(background, "m_Background");
        transfer.Transfer(m_TextColor, "m_TextColor");
    }
};

struct GUIStyle
{
    KorviStr m_Name;
    GUIStyleState m_Normal, m_Hover, m_Active, m_Focused;
    GUIStyleState m_OnNormal, m_OnHover, m_OnActive, m_OnFocused;
    RectOffset m_Border, m_Margin, m_Padding, m_Overflow;
    PPtr<Object> m_Font;
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    int32_t m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    int32_t m_TextClipping = 0;
    int32_t m_ImagePosition = 0;
    Vector2f m_ContentOffset = Vector2f(0.0F, 0.0F);
    float m_FixedWidth = 0.0F;
    float m_FixedHeight = 0.0F;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;
    // Not stored: set by text fields that scroll their text.
    Vector2f m_ClipOffset = Vector2f(0.0F, 0.0F);

    // Drawing and measuring (Runtime/IMGUI/GUIStyleDrawing.cpp, the GUI
    // module). A state is usable when its background texture is alive.
    GUIStyleState* GetGUIStyleState(GUIState& state, bool isHover, bool isActive, bool on, bool hasKeyboardFocus);
    GUIStyleState& GetStyleStateAt(int index);  // 0..7: normal, hover, active, focused, then the on states
    RectOffset& GetRectOffsetAt(int index);     // 0..3: border, margin, padding, overflow
    void Draw(GUIState& state, const Rectf& rect, GUIContent& content, bool isHover, bool isActive, bool on, bool hasKeyboardFocus);
    // The form controls use: hover, active and focus from the control's ID.
    void Draw(GUIState& state, const Rectf& rect, GUIContent& content, int controlID, bool on);
    void DrawBackground(GUIState& state, const Rectf& rect, GUIStyleState* styleState);
    void DrawContent(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyleState* styleState);
    void RenderText(const Rectf& textRect, TextRenderingPrivate::TextMeshGenerator& generator, const ColorRGBAf& color);
    void DrawWithTextSelection(GUIState& state, const Rectf& rect, GUIContent& content, bool isHover, bool isActive, bool on,
                               bool hasKeyboardFocus, bool drawSelectionAsComposition, int firstSelected, int lastSelected,
                               const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor);
    void DrawTextSelection(GUIState& state, const Rectf& rect, GUIContent& content, int first, int last,
                           const ColorRGBAf& cursorColor, const ColorRGBAf& selectionColor);
    void DrawTextUnderline(GUIState& state, const Rectf& rect, GUIContent& content, int first, int last, GUIStyleState* styleState);
    void DrawCursor(GUIState& state, const Rectf& rect, GUIContent& content, int index, const ColorRGBAf& cursorColor);

    Vector2f CalcSize(GUIContent& content);
    Vector2f CalcSizeWithConstraints(GUIContent& content, const Vector2f& constraints);
    float CalcHeight(GUIContent& content, float width);
    void CalcMinMaxWidth(GUIContent& content, float* minWidth, float* maxWidth);
    float GetLineHeight();
    int GetNumCharactersThatFitWithinWidth(const UTF16String& text, float width);
    Vector2f GetCursorPixelPosition(const Rectf& rect, GUIContent& content, int index);
    int GetCursorStringIndex(const Rectf& rect, GUIContent& content, const Vector2f& position);
    // Null without a text module (or for an image-only wrapping style).
    TextRenderingPrivate::TextMeshGenerator* GetGenerator(const Rectf& rect, GUIContent& content);
    TextRenderingPrivate::TextMeshGenerator* GetGenerator(const Rectf& rect, GUIContent& content, const ColorRGBAf& color);
    void CalcContentRects(const Rectf& contentRect, Vector2f imageSize, const Vector2f& textSize, Rectf& imageRect, Rectf& textRect,
                          float& totalWidth, float& totalHeight, int imagePosition, int alignment, const Vector2f& contentOffset);
    Rectf ClampRect(const Rectf& rect) const;

    TextRendering::Font* GetCurrentFont();
    static void SetDefaultFont(TextRendering::Font* font);
    static TextRendering::Font* GetDefaultFont();
    static TextRendering::Font* GetBuiltinFont();
    // Fixed icon size of images beside text; 0 = none.
    static float s_GUIStyleIconSizeX;
    static float s_GUIStyleIconSizeY;

    // Shared drawing resources, made on first use, alive until shutdown.
    static void SetGUIClipRect(const Rectf& rect);
    static Rectf GetGUIClipRect();
    static Texture2D* GetClipTexture();
    static void CleanupGUIStyleResources();

    static const char* GetTypeString() { return "GUIStyle"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Normal, "m_Normal");
        transfer.Transfer(m_Hover, "m_Hover");
        transfer.Transfer(m_Active, "m_Active");
        transfer.Transfer(m_Focused, "m_Focused");
        transfer.Transfer(m_OnNormal, "m_OnNormal");
        transfer.Transfer(m_OnHover, "m_OnHover");
        transfer.Transfer(m_OnActive, "m_OnActive");
        transfer.Transfer(m_OnFocused, "m_OnFocused");
        transfer.Transfer(m_Border, "m_Border");
        transfer.Transfer(m_Margin, "m_Margin");
        transfer.Transfer(m_Padding, "m_Padding");
        transfer.Transfer(m_Overflow, "m_Overflow");
        GUIStyleTextReference<&GUIStyleTypeNames::kFont> font = {m_Font};
        transfer.Transfer(font, "m_Font");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_WordWrap, "m_WordWrap");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_TextClipping, "m_TextClipping");
        transfer.Transfer(m_ImagePosition, "m_ImagePosition");
        transfer.Transfer(m_ContentOffset, "m_ContentOffset");
        transfer.Transfer(m_FixedWidth, "m_FixedWidth");
        transfer.Transfer(m_FixedHeight, "m_FixedHeight");
        transfer.Transfer(m_StretchWidth, "m_StretchWidth");
        transfer.Transfer(m_StretchHeight, "m_StretchHeight");
        transfer.Align();
    }
};
