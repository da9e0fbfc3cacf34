#pragma once
// TextMesh (class 102): 3D text. It takes a text-mesh generator for its
// settings, copies the generator's mesh, scaled from font pixels into world
// units and flipped upright, into a mesh of its own, and hands that mesh to
// the MeshRenderer on its game object (putting the font's material into an
// empty first slot). Each setter re-applies only when the value changes.
// Stored fields are outside data: non-finite or huge sizes, and anchors and
// alignments outside their ranges read as the defaults. Main thread.
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Color.h"

class Mesh;

namespace TextRenderingPrivate
{
class Font;

class TextMesh : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(TextMesh, Korvi::Component, 102, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextMesh(const MemLabelId& label, ObjectCreationMode mode);
    ~TextMesh() override;

    static void InitializeClass();
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    void SetText(const core::string& text);
    const core::string& GetText() const { return m_Text; }
    void SetFont(PPtr<Font> font);
    void SetFontSize(int size);
    int GetFontSize() const { return m_FontSize; }
    void SetFontStyle(int style);
    int GetFontStyle() const { return m_FontStyle; }
    void SetAlignment(short alignment);
    short GetAlignment() const { return m_Alignment; }
    void SetAnchor(short anchor);
    short GetAnchor() const { return m_Anchor; }
    void SetOffsetZ(float offset);
    float GetOffsetZ() const { return m_OffsetZ; }
    void SetCharacterSize(float size);
    float GetCharacterSize() const { return m_CharacterSize; }
    void SetLineSpacing(float spacing);
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetTabSize(float size);
    float GetTabSize() const { return m_TabSize; }
    void SetRichText(bool richText);
    bool GetRichText() const { return m_RichText; }
    void SetColor(ColorRGBA32 color);
    ColorRGBA32 GetColor() const { return m_Color; }
    PPtr<Font> GetFontPPtr() const { return m_Font; }

    // The font, or the built-in one when none is set or it cannot be loaded.
    Font* GetFont() const;
    // Made on first use; destroyed with the component.
    Mesh* GetMesh();
    void ApplyToMesh();
    void SetupMeshRenderer();
    // Times the mesh was re-applied (tests).
    int GetApplyCount() const { return m_ApplyCount; }

    // Every text mesh again, after the fonts' atlases were rebuilt.
    static void ApplyToAllTextMeshes();

private:
    static void OnDidAddComponent(void* receiver, int, MessageData&);
    // Stored values the component cannot use become the defaults.
    void SanitizeStoredFields();

    core::string m_Text;
    PPtr<Font> m_Font;
    float m_OffsetZ;
    short m_Alignment;
    short m_Anchor;
    float m_CharacterSize;
    float m_LineSpacing;
    float m_TabSize;
    int m_FontSize;
    int m_FontStyle;
    ColorRGBA32 m_Color;
    bool m_RichText;
    // By identifier: the engine's last sweep may destroy it before this component.
    PPtr<Mesh> m_Mesh;
    int m_ApplyCount;
};
}
