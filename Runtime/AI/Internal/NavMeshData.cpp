/*
 * Moves a baked navigation mesh between its stored form and memory, and ties the asset's end to
 * the live mesh. Each Transfer names its fields in stored order and serves both reading and
 * writing; NavMeshData::Transfer runs the nested ones through its arrays. Tile blobs are opaque to
 * the serializer, so a file of the other byte order needs the extra conversion in
 * SwapNavMeshTileEndian. MainThreadCleanup takes the data out of the manager before the asset's
 * memory is released.
 */
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMeshTile.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

template<class TransferFunction>
void NavMeshParams::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(tileSize, "tileSize");
    transfer.Transfer(walkableHeight, "walkableHeight");
    transfer.Transfer(walkableRadius, "walkableRadius");
    transfer.Transfer(walkableClimb, "walkableClimb");
    transfer.Transfer(cellSize, "cellSize");
}

void SwapNavMeshTileEndian(dynamic_array<uint8_t, 16>& data)
{
    // A blob shorter than its header cannot be converted; the loader refuses
    // it later as a wrong format, like any blob whose header is unreadable.
    if (data.size() < sizeof(dtTileHeader) || !dtNavMeshHeaderSwapEndian(&data[0]))
    {
        ErrorString("!dtNavMeshHeaderSwapEndian (&data[0])");
        return;
    }
    if (!dtNavMeshDataSwapEndian(&data[0], int(data.size())))
        ErrorString("!dtNavMeshDataSwapEndian (&data[0], data.size ())");
}

template<class TransferFunction>
void NavMeshTileData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_MeshData, "m_MeshData");
    // The blob may have any length, so padding follows it to keep the next field on a four-byte
    // boundary: 5 bytes are followed by 3 of padding.
    transfer.Align();
    // The bytes arrive as bytes; the blob's own fields are converted here.
    if (transfer.IsReading() && transfer.ConvertEndianess() && !m_MeshData.empty())
        SwapNavMeshTileEndian(m_MeshData);
}

template<class TransferFunction>
void HeightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(terrainData, "terrainData");
}

template<class TransferFunction>
void HeightMeshBVNode::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(min, "min");
    transfer.Transfer(max, "max");
    transfer.Transfer(i, "i");
    transfer.Transfer(n, "n");
}

template<class TransferFunction>
void HeightMeshData::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the stored order, which a reader without type trees depends on.
    // Moving a line changes the format.
    transfer.Transfer(m_Vertices, "m_Vertices");
    transfer.Transfer(m_Indices, "m_Indices");
    // Stored before the nodes, although declared after them.
    transfer.Transfer(m_Bounds, "m_Bounds");
    transfer.Transfer(m_Nodes, "m_Nodes");
}

template<class TransferFunction>
void AutoOffMeshLinkData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_Radius, "m_Radius");
    // These last three fields take 2 + 1 + 1 bytes, so together with the 28 bytes before them they
    // fill the 32-byte record and need no alignment call.
    transfer.Transfer(m_LinkType, "m_LinkType");
    transfer.Transfer(m_Area, "m_Area");
    transfer.Transfer(m_LinkDirection, "m_LinkDirection");
}

NavMeshData::NavMeshData(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_NavMeshTiles(kMemAI), m_Heightmaps(kMemDynamicArray), m_HeightMeshes(kMemAI), m_OffMeshLinks(kMemAI)
{
}

NavMeshData::~NavMeshData()
{
}

void NavMeshData::MainThreadCleanup()
{
    // The live mesh points into this asset's tile bytes: take its layer out
    // before the bytes go.
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->PurgeData(this);
    Super::MainThreadCleanup();
}

template<class TransferFunction>
void NavMeshData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Tiles come first, directly after the base class fields, although the parameters are declared
    // before them.
    transfer.Transfer(m_NavMeshTiles, "m_NavMeshTiles");
    transfer.Transfer(m_NavMeshParams, "m_NavMeshParams");
    transfer.Transfer(m_Heightmaps, "m_Heightmaps");
    transfer.Transfer(m_HeightMeshes, "m_HeightMeshes");
    transfer.Transfer(m_OffMeshLinks, "m_OffMeshLinks");
}

IMPLEMENT_OBJECT_SERIALIZE(NavMeshData)

void RegisterClass_NavMeshData()
{
    RegisterInitializeClassCallback(NavMeshData::GetClassIDStatic(), &NavMeshData::RegisterClass, nullptr, nullptr, nullptr);
}
