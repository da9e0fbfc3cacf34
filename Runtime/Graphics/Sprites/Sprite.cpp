#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

Sprite::Sprite(const MemLabelId& label, ObjectCreationMode mode) : Super(label, mode) {}

Sprite::~Sprite()
{
    if (m_RenderData.geometry != nullptr)
        m_RenderData.geometry->Release();
}

template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(Sprite)

void Sprite::MainThreadCleanup()
{
    // A user unlinks itself while it handles the notice.
    for (List<ObjectUserNode>::iterator i = m_ObjectUsers.begin(); i != m_ObjectUsers.end();)
    {
        Object* user = (*i).GetData();
        ++i;
        if (user->IsDerivedFrom(SpriteRenderer::GetClassIDStatic()))
            static_cast<SpriteRenderer*>(user)->OnDeleteSprite();
    }
    m_ObjectUsers.clear();
    Super::MainThreadCleanup();
}

AABB Sprite::GetBounds(const Vector2f& offset, bool flipX, bool flipY) const
{
    Vector3f center = m_Bounds.m_Center + Vector3f(offset.x, offset.y, 0);
    if (flipX)
        center.x = -center.x;
    if (flipY)
        center.y = -center.y;
    return AABB(center, m_Bounds.m_Extent);
}

void RegisterClass_Sprite()
{
    RegisterInitializeClassCallback(Sprite::GetClassIDStatic(), &Sprite::RegisterClass, nullptr, nullptr, nullptr);
}
