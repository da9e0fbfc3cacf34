/*
 * Funnels changes to a text component into one rebuild step, ApplyToMesh. Setters call it when a
 * value differs, AwakeFromLoad calls it for an active component, and ApplyToAllTextMeshes calls it
 * across the active ones. The step asks the cache in TextMeshGenerator for laid-out geometry and
 * copies it through a matrix, so components with equal layout settings can share one generator.
 * SetupMeshRenderer links the mesh and a default material to a renderer, on loading and on the
 * message that InitializeClass registers for.
 */
#include "Runtime/TextRendering/TextMesh.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/UTF16String.h"

namespace TextRenderingPrivate
{
namespace
{
    enum { kTextMeshVersion = 3 };
    // Larger character sizes only overflow the matrix.
    const float kMaxCharacterSize = 1e6f;

    MeshRenderer* QueryMeshRenderer(const GameObject& gameObject)
    {
        return static_cast<MeshRenderer*>(gameObject.QueryComponentExactTypeImplementation(MeshRenderer::GetClassIDStatic()));
    }
}

TextMesh::TextMesh(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode), m_Text(), m_OffsetZ(0.0f), m_Alignment(0), m_Anchor(0), m_CharacterSize(1.0f),
      m_LineSpacing(1.0f), m_TabSize(4.0f), m_FontSize(0), m_FontStyle(0), m_Color(255, 255, 255, 255), m_RichText(true),
      m_Mesh(), m_ApplyCount(0)
{
}

TextMesh::~TextMesh() {}

void TextMesh::Reset()
{
    Super::Reset();
    m_OffsetZ = 0.0f;
    m_Alignment = kLeft;
    m_Anchor = kUpperLeft;
    m_CharacterSize = 1.0f;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
}

template<class TransferFunction>
void TextMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kTextMeshVersion);
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_OffsetZ, "m_OffsetZ");
    transfer.Transfer(m_CharacterSize, "m_CharacterSize");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_Alignment, "m_Alignment");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_RichText, "m_RichText");
    // Pads the stream after the bool so the font reference starts on an aligned position. The
    // order of these calls is the order of the binary data.
    transfer.Align();
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Color, "m_Color");
    if (transfer.IsReading())
        SanitizeStoredFields();
}

IMPLEMENT_OBJECT_SERIALIZE(TextMesh)

void TextMesh::SanitizeStoredFields()
{
    m_OffsetZ = FiniteOr(m_OffsetZ, 0.0f, 1e30f);
    m_CharacterSize = FiniteOr(m_CharacterSize, 1.0f, kMaxCharacterSize);
    SanitizeStoredTextSettings(m_Anchor, m_Alignment, m_LineSpacing, m_TabSize, m_FontSize, m_FontStyle);
}

void TextMesh::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidAddComponent, &TextMesh::OnDidAddComponent, 0);
}

void TextMesh::OnDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<TextMesh*>(receiver)->SetupMeshRenderer();
}

// Setup comes first, so the renderer has its mesh and material before the geometry is filled in.
// An inactive component does neither.
void TextMesh::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (IsActive())
    {
        SetupMeshRenderer();
        ApplyToMesh();
    }
}

void TextMesh::MainThreadCleanup()
{
    // The lookup through the PPtr gives null when the mesh is already gone, which avoids
    // destroying it twice; clearing the reference leaves nothing stale behind.
    if (Mesh* mesh = m_Mesh)
        DestroySingleObject(mesh);
    m_Mesh = PPtr<Mesh>();
    Super::MainThreadCleanup();
}

Font* TextMesh::GetFont() const
{
    Font* font = m_Font;
    return font != nullptr ? font : GetBuiltinFont();
}

Mesh* TextMesh::GetMesh()
{
    Mesh* mesh = m_Mesh;
    if (mesh == nullptr)
    {
        mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        // The mesh can be rebuilt from the settings, so it is kept out of saved data.
        mesh->SetHideFlags(kHideFlagDontSave);
        m_Mesh = PPtr<Mesh>(mesh);
    }
    return mesh;
}

void TextMesh::ApplyToMesh()
{
    Mesh* mesh = GetMesh();
    ++m_ApplyCount;
    Font* font = GetFont();
    UTF16String text(m_Text.c_str());
    // Width 0, pixel scale 1 and no pixel rounding are the same for every text mesh. m_OffsetZ and
    // m_CharacterSize are not passed, so changing them can reuse the cached layout and alters just
    // the matrix below.
    TextMeshGenerator* generator = TextMeshGenerator::Get(text, font, m_Anchor, m_Alignment, 0.0f, m_TabSize, m_LineSpacing, m_RichText,
                                                          false, m_Color, 1.0f, m_FontSize, m_FontStyle);
    // Clearing removes the former text, which would otherwise stay in the mesh.
    if (generator == nullptr || generator->GetMesh() == nullptr || font == nullptr)
    {
        mesh->ClearGeometry();
        return;
    }
    const float w = generator->GetBounds().width, h = generator->GetBounds().height;
    float x = 0.0f, y = 0.0f;
    // The shift brings the anchor point of the text block to the origin, in font pixels. For a
    // block 100 wide and 20 high, kMiddleCenter gives x -50 and y 10; with centred lines the step
    // after the switch adds 50 again, leaving x at 0.
    switch (generator->GetAnchor())
    {
        case kUpperLeft: break;
        case kUpperCenter: x = -w * 0.5f; break;
        case kUpperRight: x = -w; break;
        case kMiddleLeft: y = h * 0.5f; break;
        case kMiddleCenter: x = -w * 0.5f; y = h * 0.5f; break;
        case kMiddleRight: x = -w; y = h * 0.5f; break;
        case kLowerLeft: y = h; break;
        case kLowerCenter: x = -w * 0.5f; y = h; break;
        case kLowerRight: x = -w; y = h; break;
        default: break;
    }
    // The layout put each line's centre or right edge at x 0.
    if (m_Alignment == kCenter)
        x += w * 0.5f;
    else if (m_Alignment == kRight)
        x += w;
    const float s = m_CharacterSize * font->GetPixelScale();
    Matrix4x4f matrix;
    // The offsets are multiplied by s because the vertices are scaled before they are moved;
    // m_OffsetZ is used unscaled. With s 0.1, height 20 and y 10, the top at pixel 0 lands at 1
    // and the bottom at pixel 20 lands at 1 - 2 = -1, so the block is centred.
    matrix.SetTranslate(Vector3f(s * x, s * y, m_OffsetZ));
    matrix.Scale(Vector3f(s, -s, s));
    // A copy, because the generator's mesh is shared through the cache and can be collected while
    // this component still draws.
    mesh->CopyTransformed(*generator->GetMesh(), matrix);
    if (GameObject* gameObject = GetGameObjectPtr())
        if (MeshRenderer* renderer = QueryMeshRenderer(*gameObject))
            renderer->SetSharedMesh(PPtr<Mesh>(mesh));
}

void TextMesh::SetupMeshRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!IsActive() || gameObject == nullptr)
        return;
    MeshRenderer* renderer = QueryMeshRenderer(*gameObject);
    if (renderer == nullptr)
        return;
    renderer->SetSharedMesh(PPtr<Mesh>(GetMesh()));
    // Slot 0 is filled only if it exists and holds no material, so one that was assigned already
    // is kept.
    if (renderer->GetMaterialCount() > 0 && renderer->GetMaterial(0).GetInstanceID() == 0)
        if (Font* font = GetFont())
            renderer->SetMaterial(font->GetMaterial(), 0);
}

// The cache key knows nothing of the atlas, so after a rebuild TextMeshGenerator::Flush has to run
// before this; otherwise Get can return meshes with the former texture coordinates.
void TextMesh::ApplyToAllTextMeshes()
{
    dynamic_array<Object*> meshes(kMemTempAlloc);
    Object::FindObjectsOfType(GetClassIDStatic(), meshes);
    for (Object* object : meshes)
    {
        TextMesh& textMesh = static_cast<TextMesh&>(*object);
        if (textMesh.IsActive())
            textMesh.ApplyToMesh();
    }
}

void TextMesh::SetText(const core::string& text)
{
    if (text.size() == m_Text.size() && memcmp(text.c_str(), m_Text.c_str(), text.size()) == 0)
        return;
    m_Text = text;
    ApplyToMesh();
}

// Equal values return early, sparing a cache search and a mesh copy. The field is stored before
// ApplyToMesh, which reads the fields and takes no argument.
#define KORVI_TEXTMESH_SETTER(Name, Type, field)  \
    void TextMesh::Set##Name(Type value)          \
    {                                             \
        if (field == value)                       \
            return;                               \
        field = value;                            \
        ApplyToMesh();                            \
    }
KORVI_TEXTMESH_SETTER(Font, PPtr<Font>, m_Font)
KORVI_TEXTMESH_SETTER(FontSize, int, m_FontSize)
KORVI_TEXTMESH_SETTER(FontStyle, int, m_FontStyle)
KORVI_TEXTMESH_SETTER(Alignment, short, m_Alignment)
KORVI_TEXTMESH_SETTER(Anchor, short, m_Anchor)
KORVI_TEXTMESH_SETTER(OffsetZ, float, m_OffsetZ)
KORVI_TEXTMESH_SETTER(CharacterSize, float, m_CharacterSize)
KORVI_TEXTMESH_SETTER(LineSpacing, float, m_LineSpacing)
KORVI_TEXTMESH_SETTER(TabSize, float, m_TabSize)
KORVI_TEXTMESH_SETTER(RichText, bool, m_RichText)
#undef KORVI_TEXTMESH_SETTER

void TextMesh::SetColor(ColorRGBA32 color)
{
    if (color.r == m_Color.r && color.g == m_Color.g && color.b == m_Color.b && color.a == m_Color.a)
        return;
    m_Color = color;
    ApplyToMesh();
}
}

void RegisterClass_TextMesh()
{
    using TextRenderingPrivate::TextMesh;
    // InitializeClass is passed along so that the message handler gets registered with the class.
    RegisterInitializeClassCallback(TextMesh::GetClassIDStatic(), &TextMesh::RegisterClass, &TextMesh::InitializeClass, nullptr, nullptr);
}
