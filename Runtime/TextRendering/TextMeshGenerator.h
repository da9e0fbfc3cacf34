#pragma once
// The text-mesh cache: one laid-out text as a Mesh, kept in a process-wide
// list keyed by every layout parameter, so text drawn every frame with the
// same parameters (GUI labels, GUIText, 3D text) is laid out once. An entry
// not asked for in six rendered frames goes at that frame's collection; a
// flush (scene load, device loss, atlas rebuild) empties the list. The list
// is searched linearly: the scalar keys are compared before the text.
// A pointer from Get is valid until the next collection or flush. Main
// thread only.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class MeshVertexFormat;

namespace TextRenderingPrivate
{
class Font;

enum TextAnchor
{
    kUpperLeft = 0, kUpperCenter, kUpperRight, kMiddleLeft, kMiddleCenter, kMiddleRight, kLowerLeft, kLowerCenter, kLowerRight,
    // Matches any anchor and alignment in a lookup; lays out as upper left.
    kDontCare
};
enum TextAlignment { kLeft = 0, kCenter, kRight, kAuto };

// Generated meshes hold vertices 0 .. 65,531 (16-bit indices).
enum { kMaxTextMeshVertices = 65532 };
// Frames an unused generator is kept.
enum { kTextMeshUnusedFrames = 6 };

class TextMeshGenerator
{
public:
    static TextMeshGenerator* Get(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize,
                                  float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale,
                                  int fontSize = 0, int fontStyle = 0);
    static void GarbageCollect();
    static void Flush();
    static MeshVertexFormat* GetVertexFormat();
    // Generators in the cache (tests and the benchmark).
    static size_t GetCacheSize();

    float Roundf(float v) const;
    Vector2f GetTextOffset(const Rectf& rect) const;
    Vector2f GetCursorPosition(const Rectf& rect, int index) const;
    int GetCursorIndexAtPosition(const Rectf& rect, const Vector2f& point) const;

    // Null once the engine's shutdown sweep destroyed it.
    Mesh* GetMesh() const;
    const Rectf& GetBounds() const { return m_Bounds; }
    int GetAnchor() const { return m_Anchor; }
    int GetAlignment() const { return m_Alignment; }
    PPtr<Font> GetFont() const { return m_Font; }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    int GetLastUsedFrame() const { return m_LastUsedFrame; }

    ~TextMeshGenerator();

private:
    friend class NativeTextGenerator;
    TextMeshGenerator(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize, float lineSpacing,
                      bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale, int fontSize, int fontStyle);
    TextMeshGenerator(const TextMeshGenerator&) = delete;
    TextMeshGenerator& operator=(const TextMeshGenerator&) = delete;
    void Generate();
    bool Matches(const UTF16String& text, Font* font, int anchor, int alignment, float width, float tabSize, float lineSpacing,
                 bool richText, bool pixelCorrect, ColorRGBA32 color, float pixelScale, int fontSize, int fontStyle) const;

    // By identifier: the engine's last sweep may destroy it before the cache goes.
    PPtr<Mesh> m_Mesh;
    PPtr<Font> m_Font;
    Rectf m_Bounds;
    int m_Anchor;
    bool m_PixelCorrect;
    float m_Width;
    int m_Alignment;
    float m_LineSpacing;
    float m_TabSize;
    bool m_RichText;
    int m_FontSize;
    float m_PixelScale;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    UTF16String m_Text;
    dynamic_array<Vector2f> m_CursorPositions;
    int m_LastUsedFrame;
};

// The settings TextMesh and GUIText share, as read from stored data: values
// they cannot use (non-finite, huge, outside their enums) become the defaults.
void SanitizeStoredTextSettings(short& anchor, short& alignment, float& lineSpacing, float& tabSize, int& fontSize, int& fontStyle);

// The font text falls back to when none is given (the built-in
// "Arial.ttf"; null when the player has none).
Font* GetBuiltinFont();
// Stands in for the built-in font (null: look it up again).
void SetBuiltinFontForTests(Font* font);
}
