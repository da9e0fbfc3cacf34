// The navmesh asset: its stored form through files of the build writer in
// both byte orders and both readers, the padded tile layout, conversion of
// tiles stored in the other byte order, and what destroying a loaded asset
// does to the live mesh.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace navigation_tests
{
class NavMeshDataStoredForm : public ObjectStoredFormTest
{
protected:
    NavigationObjects m_Made;
};

TEST_F(NavMeshDataStoredForm, AFiveByteTileIsItsCountItsBytesAndThreePaddingBytes)
{
    NavMeshData& data = m_Made.MakeEmptyData();
    NavMeshTileData tile;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    tile.m_MeshData.assign(five, five + 5);
    data.GetNavMeshTiles().push_back(tile);
    const dynamic_array<uint8_t> bytes = StoredBytesForTests(data);
    // Name (empty: its length), tile count, byte count, bytes, padding, params.
    ASSERT_GE(bytes.size(), 20u + 20u);
    int32_t tiles = 0, count = 0;
    std::memcpy(&tiles, &bytes[4], 4);
    std::memcpy(&count, &bytes[8], 4);
    EXPECT_EQ(tiles, 1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(0, std::memcmp(&bytes[12], five, 5));
    EXPECT_EQ(bytes[17], 0);
    EXPECT_EQ(bytes[18], 0);
    EXPECT_EQ(bytes[19], 0);
    float tileSize = 0.0f;
    std::memcpy(&tileSize, &bytes[20], 4);
    EXPECT_EQ(tileSize, TestParams().tileSize);
}

// A file of the other byte order carries tiles of that order; reading it
// gives the native blob, whichever reader runs.
TEST_F(NavMeshDataStoredForm, EveryFieldReadsBackInBothByteOrdersWithBothReaders)
{
    const std::vector<NavMeshTileWriter> layout = NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 2, 1);
    struct Case
    {
        bool typeTrees;
        bool bigEndian;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        NavMeshData& source = m_Made.MakeData(layout, TestParams(), c.bigEndian);
        HeightmapData heightmap;
        heightmap.position = Vector3f(1.0f, 2.0f, 3.0f);
        source.GetHeightmaps().push_back(heightmap);
        HeightMeshData mesh;
        mesh.m_Vertices.push_back(Vector3f(0, 1, 0));
        mesh.m_Vertices.push_back(Vector3f(1, 1, 0));
        mesh.m_Vertices.push_back(Vector3f(0, 1, 1));
        mesh.m_Indices.push_back(0);
        mesh.m_Indices.push_back(1);
        mesh.m_Indices.push_back(2);
        HeightMeshBVNode node;
        node.max = Vector3f(1, 1, 1);
        node.n = 1;
        mesh.m_Nodes.push_back(node);
        mesh.m_Bounds = AABB(Vector3f(0.5f, 1, 0.5f), Vector3f(0.5f, 0, 0.5f));
        source.GetHeightMeshes().push_back(mesh);
        AutoOffMeshLinkData link;
        link.m_Start = Vector3f(1, 0, 1);
        link.m_End = Vector3f(9, 0, 1);
        link.m_Radius = 0.5f;
        link.m_LinkType = 0x1234;
        link.m_Area = 2;
        link.m_LinkDirection = 1;
        source.GetOffMeshLinks().push_back(link);

        NavMeshData& read = RoundTrip(source, c.typeTrees, c.bigEndian);
        ASSERT_EQ(read.GetNavMeshTiles().size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            const std::vector<unsigned char> native = layout[i].Write(false);
            const dynamic_array<uint8_t, 16>& bytes = read.GetNavMeshTiles()[i].m_MeshData;
            ASSERT_EQ(bytes.size(), native.size());
            EXPECT_EQ(0, std::memcmp(bytes.data(), native.data(), native.size()));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % 16, 0u);
        }
        EXPECT_EQ(read.GetNavMeshParams().walkableRadius, TestParams().walkableRadius);
        EXPECT_EQ(read.GetNavMeshParams().cellSize, TestParams().cellSize);
        ASSERT_EQ(read.GetHeightmaps().size(), 1u);
        EXPECT_EQ(read.GetHeightmaps()[0].position.z, 3.0f);
        ASSERT_EQ(read.GetHeightMeshes().size(), 1u);
        const HeightMeshData& readMesh = read.GetHeightMeshes()[0];
        ASSERT_EQ(readMesh.m_Indices.size(), 3u);
        EXPECT_EQ(readMesh.m_Indices[2], 2);
        EXPECT_EQ(readMesh.m_Vertices[1].x, 1.0f);
        ASSERT_EQ(readMesh.m_Nodes.size(), 1u);
        EXPECT_EQ(readMesh.m_Nodes[0].n, 1);
        EXPECT_EQ(readMesh.m_Bounds.m_Center.x, 0.5f);
        ASSERT_EQ(read.GetOffMeshLinks().size(), 1u);
        EXPECT_EQ(read.GetOffMeshLinks()[0].m_End.x, 9.0f);
        EXPECT_EQ(read.GetOffMeshLinks()[0].m_LinkType, 0x1234);
        EXPECT_EQ(read.GetOffMeshLinks()[0].m_Area, 2);
        EXPECT_EQ(read.GetOffMeshLinks()[0].m_LinkDirection, 1);
    }
}

TEST_F(NavMeshDataStoredForm, AForeignTileWithAWrongMagicLogsTheHeaderTextThenIsRefusedAsAWrongFormat)
{
    NavMeshData& source = m_Made.MakeData(NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 1, 1), TestParams(), true);
    source.GetNavMeshTiles()[0].m_MeshData[0] ^= 0x5a;
    LogCapture log;
    NavMeshData& read = RoundTrip(source, false, true);
    EXPECT_EQ(log.Count("!dtNavMeshHeaderSwapEndian (&data[0])"), 1u);
    ASSERT_EQ(read.GetNavMeshTiles().size(), 1u);

    NavMeshManager manager;
    EXPECT_EQ(manager.LoadData(&read), 0);
    EXPECT_EQ(log.Count("Loading NavMesh failed - wrong format. Please rebake the NavMesh."), 1u);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
}

TEST_F(NavMeshDataStoredForm, AForeignTileWhoseBodyDoesNotFitLogsTheBodyText)
{
    NavMeshData& source = m_Made.MakeData(NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 1, 1), TestParams(), true);
    source.GetNavMeshTiles()[0].m_MeshData.push_back(0);
    LogCapture log;
    RoundTrip(source, false, true);
    EXPECT_EQ(log.Count("!dtNavMeshDataSwapEndian (&data[0], data.size ())"), 1u);
}

TEST_F(NavMeshDataStoredForm, NoTilesStoresCountZeroAndMakesNoNavMesh)
{
    NavMeshData& source = m_Made.MakeEmptyData();
    NavMeshData& read = RoundTrip(source, true);
    EXPECT_TRUE(read.GetNavMeshTiles().empty());
    NavMeshManager manager;
    manager.LoadNavMeshData(1, &read);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
}

// Under the address checker a tile left in the mesh would be read after its
// bytes were freed by the query below.
TEST_F(NavMeshDataStoredForm, DestroyingALoadedDataRemovesItsLayerBeforeItsBytes)
{
    NavMeshManager& manager = GetNavMeshManager();
    NavMeshData& data = m_Made.MakeGrid(0, 0, 2, 2);
    manager.LoadNavMeshData(7, &data);
    ASSERT_EQ(manager.GetLoadedDataCount(), 1);
    ASSERT_EQ(manager.GetInternalNavMesh()->getTileCount(), 4);
    m_Made.Destroy(data);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
    EXPECT_TRUE(manager.GetSceneDataRegistry().GetRecords().empty());
}
}
