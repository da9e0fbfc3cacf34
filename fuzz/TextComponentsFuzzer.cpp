// A stored TextMesh or GUIText read into a fresh component, then laid out:
// the text mesh applied to its mesh, the GUI text's screen box taken and
// drawn on the quiet null device, and the stored text itself laid out raw
// with markup on. The first byte is the mode: bit 0 the other byte order,
// bit 4 the safe reader against the class's own tree (otherwise the
// streamed reader), bit 7 a stored tree at the start of the rest, bit 5 a
// GUIText (otherwise a TextMesh). The rest: the component's bytes.
//
// Whatever the bytes, nothing reads or writes outside them, and:
// - stored sizes, anchors and alignments read as usable values;
// - a mesh holds at most 65,532 vertices, all at finite positions;
// - a raw layout writes no more vertices than its array holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

using namespace TextRenderingPrivate;

namespace
{
    void Check(bool condition, int line = __builtin_LINE())
    {
        if (!condition)
        {
            fprintf(stderr, "TextComponentsFuzzer: check at line %d failed\n", line);
            abort();
        }
    }

    // A static font of boxes for every printable ASCII character, with a material.
    Font& BoxFont()
    {
        static Font* s_Font = [] {
            Font* font = NewFuzzObject<Font>();
            font->Reset();
            font->SetFontSize(16);
            font->SetAscent(12.0f);
            font->SetDescent(-4.0f);
            font->SetLineSpacing(20.0f);
            for (uint32_t ch = 0; ch < 128; ++ch)
            {
                Font::CharacterInfo info;
                info.index = ch;
                info.advance = ch == 32 ? 5.0f : 10.0f;
                info.vert = ch > 32 ? Rectf(0, 10, 8, -10) : Rectf(0, 0, 0, 0);
                info.uv = Rectf(0, 0, 0.1f, 0.1f);
                font->GetCharacterRects().push_back(info);
            }
            font->CacheRects();
            Material* material = NewFuzzObject<Material>();
            material->Reset();
            font->SetMaterial(PPtr<Material>(material));
            return font;
        }();
        return *s_Font;
    }

    void CheckMesh(const Mesh* mesh)
    {
        if (mesh == nullptr)
            return;
        Check(mesh->GetVertexCount() <= uint32_t(kMaxTextMeshVertices));
        for (auto v = mesh->GetVertexBegin(); v != mesh->GetVertexEnd(); ++v)
            Check(std::isfinite((*v).x) && std::isfinite((*v).y) && std::isfinite((*v).z));
    }

    void RawLayout(const core::string& stored, int fontSize, float lineSpacing, int alignment)
    {
        const UTF16String text(stored.c_str());
        dynamic_array<UI::UIVertex> vertices(size_t(4 * (std::min(text.length, 2000) + 1)), kMemTempAlloc);
        NativeTextGenerator layout(text, &BoxFont(), ColorRGBA32(255, 255, 255, 255), fontSize, 1.0f, Vector2f(200.0f, 400.0f), true, 0,
                                   lineSpacing, alignment, 4, true, 1.0f, 1.0f, true, false, false, &vertices);
        NativeTextGenerator::InternalStringGenerator(layout, true);
        Check(layout.GetVertexCount() <= int(vertices.size()));
        const Rectf bounds = layout.GetBounds();
        Check(std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) && std::isfinite(bounds.height));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started || size < 1)
        return 0;
    const bool guiText = (data[0] & 0x20) != 0;
    FuzzTreeInput reading;
    if (!reading.Read(data, size, guiText ? FuzzObjectTree<GUIText>() : FuzzObjectTree<TextMesh>()))
        return 0;
    const bool safe = (data[0] & 0x10) != 0 || (data[0] & 0x80) != 0;
    Font& font = BoxFont();
    if (guiText)
    {
        GUIText* text = NewFuzzObject<GUIText>();
        text->Reset();
        FuzzReadObject(*text, reading.bytes, *reading.tree, safe, reading.swap);
        Check(text->GetAnchor() >= 0 && text->GetAnchor() <= 8 && text->GetAlignment() >= 0 && text->GetAlignment() <= 2);
        Check(text->GetFontSize() >= 0 && text->GetFontSize() <= 500);
        text->SetFont(PPtr<Font>(&font));
        const Rectf box = text->GetScreenRect(Rectf(0, 0, 1280, 720));
        Check(std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height));
        text->RenderGUIElement(Rectf(0, 0, 1280, 720));
        RawLayout(text->GetText(), text->GetFontSize(), text->GetLineSpacing(), text->GetAlignment());
        DestroySingleObject(text);
    }
    else
    {
        TextMesh* text = NewFuzzObject<TextMesh>();
        text->Reset();
        FuzzReadObject(*text, reading.bytes, *reading.tree, safe, reading.swap);
        Check(std::isfinite(text->GetCharacterSize()) && std::isfinite(text->GetLineSpacing()) && std::isfinite(text->GetTabSize()));
        Check(text->GetAnchor() >= 0 && text->GetAnchor() <= 8 && text->GetAlignment() >= 0 && text->GetAlignment() <= 2);
        text->SetFont(PPtr<Font>(&font));
        text->ApplyToMesh();
        CheckMesh(text->GetMesh());
        RawLayout(text->GetText(), text->GetFontSize(), text->GetLineSpacing(), text->GetAlignment());
        DestroySingleObject(text);
    }
    TextMeshGenerator::Flush();
    return 0;
}
