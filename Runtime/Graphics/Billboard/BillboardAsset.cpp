/*
 * Stores a billboard's size, image rectangles and geometry in a reference-counted
 * SharedBillboardData block. AcquireBillboardData hands out references to it, and writers go
 * through Unshare, which first copies a block that someone else holds, so a holder keeps the data
 * it took. ValidateGeometry decides m_Drawable after loading and after a change of vertices or
 * indices. The linked users are told by message when the bounds change and when the asset is
 * cleaned up.
 */
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include <algorithm>
#include <type_traits>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    enum { kBillboardAssetVersion = 2 };
}

// The base is default-constructed, not copied, so the new block does not take over the other
// block's reference count.
SharedBillboardData::SharedBillboardData(const SharedBillboardData& other)
    : ThreadSharedObject(), width(other.width), height(other.height), bottom(other.bottom), imageTexCoords(other.imageTexCoords),
      vertices(other.vertices), indices(other.indices)
{
}

BillboardAsset::BillboardAsset(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_Data(new SharedBillboardData())
{
}

BillboardAsset::~BillboardAsset()
{
    m_ObjectUsers.clear();
    if (m_Data != nullptr)
        m_Data->Release();
}

template<class TransferFunction>
void BillboardAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kBillboardAssetVersion);
    // Reading writes into the block, so the asset needs one of its own; writing out uses the
    // shared block as it is.
    SharedBillboardData& data = transfer.IsReading() ? Unshare() : *m_Data;
    transfer.Transfer(data.width, "width");
    transfer.Transfer(data.bottom, "bottom");
    transfer.Transfer(data.height, "height");
    transfer.Transfer(data.imageTexCoords, "imageTexCoords");
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        // The first form kept the rotated images in their own array; now a
        // rotated image has a negative width and height.
        if (transfer.IsOldVersion(1))
        {
            dynamic_array<uint8_t> rotated(kMemTempAlloc);
            transfer.Transfer(rotated, "rotated");
            // The two arrays are read separately and may differ in length; entries without a
            // partner are ignored.
            const size_t count = std::min(rotated.size(), data.imageTexCoords.size());
            for (size_t i = 0; i < count; ++i)
            {
                if (rotated[i] != 0)
                {
                    // z and w are the width and height: a rotated 0.25 by 0.5 becomes -0.25 by
                    // -0.5.
                    data.imageTexCoords[i].z = -data.imageTexCoords[i].z;
                    data.imageTexCoords[i].w = -data.imageTexCoords[i].w;
                }
            }
        }
    }
    transfer.Transfer(data.vertices, "vertices");
    transfer.Transfer(data.indices, "indices");
    transfer.Align();
    transfer.Transfer(m_Material, "material");
}

IMPLEMENT_OBJECT_SERIALIZE(BillboardAsset)

SharedBillboardData& BillboardAsset::Unshare()
{
    // A count of 1 means that only this asset holds the block. Otherwise the other holders keep
    // the old one and this asset gives up just its own reference.
    if (m_Data->GetRefCount() != 1)
    {
        SharedBillboardData* copy = new SharedBillboardData(*m_Data);
        m_Data->Release();
        m_Data = copy;
    }
    return *m_Data;
}

void BillboardAsset::Reset()
{
    Super::Reset();
    SharedBillboardData& data = Unshare();
    data.width = data.height = data.bottom = 0.0f;
    data.imageTexCoords.clear();
    data.vertices.clear();
    data.indices.clear();
    m_Drawable = true;
}

bool BillboardAsset::ValidateGeometry()
{
    const SharedBillboardData& data = *m_Data;
    // Cleared first, so both early returns leave the asset marked as not drawable.
    m_Drawable = false;
    if (data.indices.size() % 2 != 0)
    {
        ErrorStringObject(Format("Billboard '%s' has an odd number of indices (%d) and will not be drawn.", GetName(), int(data.indices.size())).c_str(),
                          this);
        return false;
    }
    for (uint16_t index : data.indices)
    {
        if (index >= data.vertices.size())
        {
            ErrorStringObject(Format("Billboard '%s' has an index (%d) past its %d vertices and will not be drawn.", GetName(), int(index),
                                     int(data.vertices.size())).c_str(),
                              this);
            return false;
        }
    }
    m_Drawable = true;
    return true;
}

void BillboardAsset::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ValidateGeometry();
    NotifyObjectUsers(kDidModifyBillboardBounds);
}

void BillboardAsset::NotifyObjectUsers(const MessageIdentifier& message)
{
    MessageData data;
    data.SetData(this, BillboardAsset::GetClassIDStatic());
    // A user may unlink itself while it handles the message.
    for (List<ObjectUserNode>::iterator i = m_ObjectUsers.begin(); i != m_ObjectUsers.end();)
    {
        Object* user = (*i).GetData();
        // Stepping on before the send keeps the iterator valid if the current user unlinks itself.
        // It does not cover the next user, which a handler must leave linked.
        ++i;
        SendMessageDirect(*user, message, data);
    }
}

void BillboardAsset::MainThreadCleanup()
{
    // Sent before the list is cleared; the other way round there would be nobody left to tell.
    NotifyObjectUsers(kDidDeleteBillboard);
    m_ObjectUsers.clear();
    Super::MainThreadCleanup();
}

void BillboardAsset::SetWidth(float width)
{
    if (width == m_Data->width)
        return;
    Unshare().width = width;
    NotifyObjectUsers(kDidModifyBillboardBounds);
}

void BillboardAsset::SetHeight(float height)
{
    if (height == m_Data->height)
        return;
    Unshare().height = height;
    NotifyObjectUsers(kDidModifyBillboardBounds);
}

void BillboardAsset::SetBottom(float bottom)
{
    if (bottom == m_Data->bottom)
        return;
    Unshare().bottom = bottom;
    NotifyObjectUsers(kDidModifyBillboardBounds);
}

void BillboardAsset::SetImages(const Vector4f* texCoords, size_t count)
{
    // No message and no check: neither the bounds nor m_Drawable depends on the images.
    Unshare().imageTexCoords.assign(texCoords, texCoords + count);
}

void BillboardAsset::SetVertices(const Vector2f* vertices, size_t count)
{
    Unshare().vertices.assign(vertices, vertices + count);
    // Fewer vertices may leave the indices pointing past them.
    ValidateGeometry();
}

bool BillboardAsset::SetIndices(const uint16_t* indices, size_t count)
{
    // The indices are stored even when the check fails; the false result then goes with a cleared
    // m_Drawable and a logged error.
    Unshare().indices.assign(indices, indices + count);
    return ValidateGeometry();
}

AABB BillboardAsset::GetBounds() const
{
    const SharedBillboardData& data = *m_Data;
    // Width 2, height 4 and bottom -1 give a centre y of 1 and half sizes of 1, 2 and 1, so y runs
    // from -1 to 3.
    return AABB(Vector3f(0.0f, data.bottom + data.height * 0.5f, 0.0f), Vector3f(data.width * 0.5f, data.height * 0.5f, data.width * 0.5f));
}

SharedBillboardData* BillboardAsset::AcquireBillboardData() const
{
    // This reference belongs to the caller, who must release it; until then a setter that changes
    // the data works on a copy.
    m_Data->AddRef();
    return m_Data;
}

void RegisterClass_BillboardAsset()
{
    RegisterInitializeClassCallback(BillboardAsset::GetClassIDStatic(), &BillboardAsset::RegisterClass, nullptr, nullptr, nullptr);
}
