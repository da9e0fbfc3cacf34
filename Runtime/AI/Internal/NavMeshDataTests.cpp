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
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace navigation_tests
{
namespace
{
    // One triangle (a, b, c) with its bounds.
    HeightMeshData OneTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        HeightMeshData mesh;
        mesh.m_Vertices.push_back(a);
        mesh.m_Vertices.push_back(b);
        mesh.m_Vertices.push_back(c);
        for (int i = 0; i < 3; ++i)
            mesh.m_Indices.push_back(i);
        // The box starts as the single point a and grows over b and c, so the bounds hold exactly
        // the three corners.
        MinMaxAABB box(a, a);
        box.Encapsulate(b);
        box.Encapsulate(c);
        mesh.m_Bounds = AABB(box);
        return mesh;
    }
}

class NavMeshDataStoredForm : public ObjectStoredFormTest
{
protected:
    // Makes the assets the tests use and can destroy one early through Destroy.
    NavigationObjects m_Made;
};

TEST_F(NavMeshDataStoredForm, AFiveByteTileIsItsCountItsBytesAndThreePaddingBytes)
{
    NavMeshData& data = m_Made.MakeEmptyData();
    // Five bytes is a length that is not a multiple of four, so the padding after the blob becomes
    // visible.
    NavMeshTileData tile;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    tile.m_MeshData.assign(five, five + 5);
    data.GetNavMeshTiles().push_back(tile);
    const dynamic_array<uint8_t> bytes = StoredBytesForTests(data);
    // Name (empty: its length), tile count, byte count, bytes, padding, params.
    ASSERT_GE(bytes.size(), 20u + 20u);
    // The empty name takes bytes 0 to 3 as a zero length, which puts the tile count at 4, the byte
    // count at 8, the blob at 12 to 16, its padding at 17 to 19 and the five parameter floats from
    // 20 on.
    int32_t tiles = 0, count = 0;
    std::memcpy(&tiles, &bytes[4], 4);
    std::memcpy(&count, &bytes[8], 4);
    EXPECT_EQ(tiles, 1);
    // The stored count is the true length; the padding is not part of it.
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
    // All four pairings are run because the two readers take different paths through the same
    // Transfer methods, and each must convert the tile blobs.
    struct Case
    {
        bool typeTrees;
        bool bigEndian;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        // The blobs are written in the byte order of the file, as the reader swaps them exactly
        // when it swaps the fields around them.
        NavMeshData& source = m_Made.MakeData(layout, TestParams(), c.bigEndian);
        HeightmapData heightmap;
        heightmap.position = Vector3f(1.0f, 2.0f, 3.0f);
        source.GetHeightmaps().push_back(heightmap);
        HeightMeshData mesh = OneTriangle(Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 1));
        HeightMeshBVNode node;
        node.max = Vector3f(1, 1, 1);
        node.n = 1;
        mesh.m_Nodes.push_back(node);
        source.GetHeightMeshes().push_back(mesh);
        AutoOffMeshLinkData link;
        link.m_Start = Vector3f(1, 0, 1);
        link.m_End = Vector3f(9, 0, 1);
        link.m_Radius = 0.5f;
        // The two bytes differ, so a link type left in the wrong order would read as 0x3412 and
        // fail below.
        link.m_LinkType = 0x1234;
        link.m_Area = 2;
        link.m_LinkDirection = 1;
        source.GetOffMeshLinks().push_back(link);

        NavMeshData& read = RoundTrip(source, c.typeTrees, c.bigEndian);
        ASSERT_EQ(read.GetNavMeshTiles().size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            // The expected bytes are the native form in every case, even when the file was
            // big-endian.
            const std::vector<unsigned char> native = layout[i].Write(false);
            const dynamic_array<uint8_t, 16>& bytes = read.GetNavMeshTiles()[i].m_MeshData;
            ASSERT_EQ(bytes.size(), native.size());
            EXPECT_EQ(0, std::memcmp(bytes.data(), native.data(), native.size()));
            // The live mesh reads the blob in place, so the alignment must survive loading and not
            // only hold for arrays built by hand.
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
        // The corners have x values 0, 1 and 0, so the box spans 0 to 1 and its centre lies at
        // 0.5.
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
    // Flipping bits in the first byte spoils the magic number in the header, so the header
    // conversion is refused and the body is never tried.
    source.GetNavMeshTiles()[0].m_MeshData[0] ^= 0x5a;
    LogCapture log;
    NavMeshData& read = RoundTrip(source, false, true);
    EXPECT_EQ(log.Count("!dtNavMeshHeaderSwapEndian (&data[0])"), 1u);
    ASSERT_EQ(read.GetNavMeshTiles().size(), 1u);

    NavMeshManager manager;
    // The refused blob is still in the asset, so the failure shows when the mesh is offered the
    // tile. As it was the first data, LoadData takes the new mesh down again and the pointer below
    // is null.
    EXPECT_EQ(manager.LoadData(&read), 0);
    EXPECT_EQ(log.Count("Loading NavMesh failed - wrong format. Please rebake the NavMesh."), 1u);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
}

TEST_F(NavMeshDataStoredForm, AForeignTileWhoseBodyDoesNotFitLogsTheBodyText)
{
    NavMeshData& source = m_Made.MakeData(NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 1, 1), TestParams(), true);
    // One byte too many leaves the header readable but makes the size disagree with what the
    // header describes, which only the body conversion notices.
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
    // InitializeNavMeshSystems returns before it allocates a mesh when there are no tiles, so no
    // layer is made either.
    manager.LoadNavMeshData(1, &read);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
}

// Under the address checker a tile left in the mesh would be read after its
// bytes were freed by the query below.
TEST_F(NavMeshDataStoredForm, DestroyingALoadedDataRemovesItsLayerBeforeItsBytes)
{
    // The global manager is needed here: the asset reaches it through GetNavMeshManagerPtr when
    // destroyed, and a local manager would never be told.
    NavMeshManager& manager = GetNavMeshManager();
    NavMeshData& data = m_Made.MakeGrid(0, 0, 2, 2);
    manager.LoadNavMeshData(7, &data);
    ASSERT_EQ(manager.GetLoadedDataCount(), 1);
    // The 2 by 2 grid gives four tiles, all of them pointing into the bytes of this asset.
    ASSERT_EQ(manager.GetInternalNavMesh()->getTileCount(), 4);
    // Destroying the asset purges its layer. As this was the last layer the manager also drops the
    // mesh, and the scene record for handle 7 goes with it.
    m_Made.Destroy(data);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
    EXPECT_EQ(manager.GetInternalNavMesh(), nullptr);
    EXPECT_TRUE(manager.GetSceneDataRegistry().GetRecords().empty());
}

// Seeds of fuzz/NavMeshDataFuzzer: run with KORVI_FUZZ_SEED_DIR=fuzz and
// --gtest_also_run_disabled_tests.
TEST_F(NavMeshDataStoredForm, DISABLED_WriteFuzzSeeds)
{
    // Bit 0 of the mode asks for the other byte order and bit 7 for a type tree stored beside the
    // bytes. The remaining bits are only passed on with the seed.
    auto write = [&](const std::string& name, uint8_t mode, Object& object) {
        dynamic_array<uint8_t> bytes = StoredBytesForTests(object);
        if (mode & 1)
        {
            // The stored bytes carry no field sizes, so a type tree is built from the object first
            // and tells the swap where each field begins and how wide it is.
            TypeTree tree(kMemTempAlloc);
            ProxyTransfer proxy(tree, 0, nullptr, 0);
            object.VirtualRedirectTransfer(proxy);
            ASSERT_TRUE(SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), true, nullptr, "", 0));
        }
        dynamic_array<uint8_t> tree(kMemTempAlloc);
        if (mode & 0x80)
            tree = TreeBlobForTests(object);
        WriteFuzzSeedForTests("NavMeshDataFuzzer", name, mode, tree, bytes);
    };
    NavMeshData& data = m_Made.MakeGrid(0, 0, 2, 2);
    AutoOffMeshLinkData link;
    link.m_Start = Vector3f(2, 0, 2);
    link.m_End = Vector3f(12, 0, 12);
    link.m_Radius = 0.5f;
    data.GetOffMeshLinks().push_back(link);
    data.GetHeightMeshes().push_back(OneTriangle(Vector3f(0, 0, 0), Vector3f(0, 0, 8), Vector3f(8, 0, 8)));
    write("data-streamed", 0x00, data);
    write("data-safe", 0x08, data);
    write("data-tree", 0x88, data);
    // This seed has its fields swapped by the lambda, so its tile blobs are made in the other byte
    // order too; otherwise the two would not match.
    NavMeshData& foreign = m_Made.MakeData(NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 2, 1), TestParams(), true);
    write("data-swapped", 0x01, foreign);
    NavMeshSettings& settings = m_Made.Make<NavMeshSettings>();
    write("settings-streamed", 0x02, settings);
    write("settings-tree", 0x8a, settings);
    NavMeshAreas& areas = m_Made.Make<NavMeshAreas>();
    areas.SetAreaName(0, "Default");
    write("areas-streamed", 0x04, areas);
    write("areas-tree", 0x8c, areas);
}
}
