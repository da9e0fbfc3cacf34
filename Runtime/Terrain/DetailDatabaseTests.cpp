// The detail database and its patch meshes: density reads and writes over
// rectangles (clamping, clipping, local layers coming and going), the
// resolution, prototype templates, the mending of damaged stored grids, and
// mesh generation (dither thinning, deterministic placement, billboard
// bounds, the per-patch vertex cap) on a small terrain with a billboard
// prototype and small mesh prototypes (a tuft of three triangles).
#include <gtest/gtest.h>
#include <map>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace detail_database_tests
{
// Drives a terrain's detail database through its calls and checks cells, patches, log text and
// built meshes. The usual order is prototypes, then resolution, then counts: setting the
// resolution erases the counts, so writes have to follow it. The fixture gives a test its own
// hilly terrain, plus helpers that make prototypes and read or fill rectangles of one layer.
// Objects the helpers produce directly are noted by instance ID and destroyed at the end. One test
// replaces the persistent manager to play the loading thread's part, and a disabled one writes
// seed files instead of checking anything.
class DetailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        data = &objects.MakeTerrainData(33, Vector3f(32.0f, 4.0f, 32.0f));
        FillHeights(data->GetHeightmap(), SineHills);
    }
    void TearDown() override
    {
        // Works from IDs, not pointers, so an object that is already gone resolves to null and is
        // skipped instead of being destroyed twice. The terrain and game objects go afterwards
        // with DestroyAll.
        for (int id : m_Owned)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        objects.DestroyAll();
    }
    // Hands an object over to TearDown and returns it as a reference, so creation can be wrapped
    // in one expression. The pointer is dereferenced at once and must not be null; tests that
    // expect no mesh compare the result of BuildMesh directly.
    template<class T>
    T& Own(T* object)
    {
        m_Owned.push_back(object->GetInstanceID());
        return *object;
    }
    Texture2D& MakeTexture(const ColorRGBA32& color)
    {
        Texture2D& texture = Own(static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        texture.Reset();
        texture.InitTexture(4, 4, kTexFormatRGBA32, 0);
        // Writes 1 x 1 blocks, so the pointer to a single colour is enough source data for each
        // call.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                texture.SetPixels32(x, y, 1, 1, 0, &color);
        return texture;
    }
    DetailPrototype Billboard()
    {
        DetailPrototype prototype;
        prototype.prototypeTexture = PPtr<Texture2D>(&MakeTexture(ColorRGBA32(220, 200, 120, 255)));
        prototype.renderMode = kDetailBillboard;
        return prototype;
    }
    // A mesh prototype of `triangles` separate triangles (3 vertices each).
    DetailPrototype MeshPrototype(int triangles)
    {
        GameObject& object = objects.MakeGameObject("Tuft", Vector3f::zero, "MeshFilter", "MeshRenderer");
        Mesh& mesh = Own(static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        mesh.Reset();
        std::vector<Vector3f> vertices;
        std::vector<Vector2f> uvs;
        std::vector<uint16_t> indices;
        for (int t = 0; t < triangles; ++t)
        {
            // Triangle t spans x from 0.2t to 0.2t + 0.2, so neighbours touch at the base. They
            // still share no vertices: triangle 1 uses indices 3, 4 and 5.
            const float x = float(t) * 0.2f;
            vertices.insert(vertices.end(), {Vector3f(x, 0, 0), Vector3f(x + 0.1f, 1, 0), Vector3f(x + 0.2f, 0, 0)});
            uvs.insert(uvs.end(), {Vector2f(0, 0), Vector2f(0.5f, 1), Vector2f(1, 0)});
            for (int i = 0; i < 3; ++i)
                indices.push_back(uint16_t(t * 3 + i));
        }
        // Only positions, one UV set and indices are given. The missing normals are deliberate
        // input for the geometry test, which expects them to be filled in as straight up.
        mesh.SetVertices(vertices.data(), vertices.size());
        mesh.SetUv(0, uvs.data(), uvs.size());
        mesh.SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles, true);
        object.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
        Material& material = Own(static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        material.Reset();
        MeshRenderer& renderer = *object.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(&material), 0);
        DetailPrototype prototype;
        prototype.prototype = PPtr<GameObject>(&object);
        prototype.usePrototypeMesh = 1;
        prototype.renderMode = kDetailMeshGrass;
        return prototype;
    }
    DetailDatabase& Details() { return data->GetDetailDatabase(); }
    // Returns w x h counts of one layer. The buffer starts at zero, so cells that GetLayer leaves
    // alone read as 0.
    std::vector<int> Read(int x, int y, int w, int h, int layer)
    {
        std::vector<int> out(size_t(w) * size_t(h), 0);
        Details().GetLayer(x, y, w, h, layer, out.data());
        return out;
    }
    // Writes one value over a rectangle. A negative width or height stands for the full side of
    // the terrain, so Fill(0, 1) after a resolution of 2 patches by 8 samples writes 16 x 16
    // cells.
    void Fill(int layer, int value, int x = 0, int y = 0, int w = -1, int h = -1)
    {
        const int side = Details().GetPatchCount() * Details().GetPatchSamples();
        // With a detail resolution of zero the side is 0 as well and the defaults would write an
        // empty rectangle; a test of that state has to pass explicit sizes.
        w = w < 0 ? side : w, h = h < 0 ? side : h;
        std::vector<int> values(size_t(w) * size_t(h), value);
        Details().SetLayer(x, y, w, h, layer, values.data());
    }

    TerrainTestObjects objects;
    TerrainData* data = nullptr;
    std::vector<int> m_Owned;
};

TEST_F(DetailTest, WritesClampTheirValuesAndAPatchKeepsOnlyTheLayersItHas)
{
    Details().SetDetailPrototypes({Billboard(), Billboard()});
    Details().SetDetailResolution(2, 8);
    // Both ends of the range are crossed: 300 has to come back as 255 and -5 as 0, while 7 and 0
    // pass unchanged.
    const int values[4] = {300, -5, 7, 0};
    Details().SetLayer(3, 3, 2, 2, 1, values);
    EXPECT_EQ(Read(3, 3, 2, 2, 1), (std::vector<int>{255, 0, 7, 0}));
    const DetailPatch& patch = Details().GetPatches()[0];
    ASSERT_EQ(patch.layerIndices, std::vector<uint8_t>{1});
    EXPECT_EQ(patch.numberOfObjects.size(), 64u) << "one local layer of 8 x 8 cells";
    // Layer 1 is already in the patch, so layer 0 is appended behind it. Zeroing layer 1 over the
    // whole patch must then remove its block and leave layer 0 alone.
    Fill(0, 1, 0, 0, 8, 8);
    Fill(1, 0, 0, 0, 8, 8);
    EXPECT_EQ(Details().GetPatches()[0].layerIndices, std::vector<uint8_t>{0}) << "all zeros: the local layer goes";
    // One nonzero cell is enough to bring the layer back. The expected order {0, 1} is the reverse
    // of the order in which the layers were first written, which shows that layer 1 was really
    // removed and appended anew.
    Fill(1, 2, 0, 0, 1, 1);
    EXPECT_EQ(Details().GetPatches()[0].layerIndices, (std::vector<uint8_t>{0, 1})) << "written again: appended";
    int layers[2] = {-1, -1};
    EXPECT_EQ(Details().GetSupportedLayers(0, 0, 8, 8, layers), 2);
    EXPECT_EQ(layers[1], 1);
    // Cells 8 to 15 on both axes belong to patch (1, 1), which no write has touched.
    EXPECT_EQ(Details().GetSupportedLayers(8, 8, 8, 8, layers), 0) << "an area without details";
}

TEST_F(DetailTest, RectanglesAreClippedToTheTerrainAndErrorsChangeNothing)
{
    Details().SetDetailPrototypes({Billboard()});
    Details().SetDetailResolution(2, 8);
    // The rectangle covers cells 12 to 21, of which 12 to 15 exist. The source rows are 10 values
    // wide, but only a 4 x 4 corner of them lands.
    Fill(0, 3, 12, 12, 10, 10);  // runs past the terrain's 16 cells
    const std::vector<int> corner = Read(12, 12, 4, 4, 0);
    EXPECT_EQ(corner, std::vector<int>(16, 3));
    EXPECT_EQ(Read(11, 11, 1, 1, 0), std::vector<int>{0});
    LogCapture log;
    // There is one prototype, so index 1 is the first invalid layer. The capture has to exist
    // before this call to see the message.
    Fill(1, 5, 0, 0, 2, 2);
    EXPECT_NE(log.Text().find("Detail index out of bounds in DetailDatabase.SetLayers"), std::string::npos);
    Details().RemoveDetailPrototype(0);
    EXPECT_NE(log.Text().find("only implemented in editor"), std::string::npos);
    EXPECT_EQ(Details().GetDetailPrototypes().size(), 1u);
    // The corner still holds 3 from the first write, so reading 0 afterwards proves the erase even
    // though neither number changed.
    Details().SetDetailResolution(2, 8);
    EXPECT_EQ(Read(12, 12, 1, 1, 0), std::vector<int>{0}) << "the same resolution still erases";
    Details().SetDetailResolution(0, 8);
    // The sizes are given explicitly because the default side is now 0 x 8 = 0.
    Fill(0, 1, 0, 0, 1, 1);
    EXPECT_NE(log.Text().find("Terrain has zero detail resolution"), std::string::npos);
}

TEST_F(DetailTest, ABillboardWithoutTextureHasNoGeometryAndAQuadStandsOnItsBase)
{
    DetailPrototype missing;
    missing.renderMode = kDetailBillboard;
    Details().SetDetailPrototypes({missing, Billboard(), MeshPrototype(3)});
    const std::vector<DetailPrototype>& prototypes = Details().GetDetailPrototypes();
    EXPECT_TRUE(prototypes[0].vertices.empty());
    ASSERT_EQ(prototypes[1].vertices.size(), 4u);
    // Vertex 1 is the top left corner: half a unit to the left and one unit up, so the quad's
    // origin is the middle of its base. BuildMesh emits its corner offsets in this same order.
    EXPECT_EQ(prototypes[1].vertices[1], Vector3f(-0.5f, 1.0f, 0.0f));
    // Alpha is 0 at the foot and 255 at the top. Multiplying by the tint keeps the 0, so the
    // difference between foot and top survives into the patch mesh.
    EXPECT_EQ(prototypes[1].colors[0].a, 0);
    EXPECT_EQ(prototypes[1].colors[1].a, 255);
    EXPECT_EQ(prototypes[2].vertices.size(), 9u) << "the tuft's nine vertices";
    EXPECT_EQ(prototypes[2].normals[0], Vector3f(0.0f, 1.0f, 0.0f)) << "no normals: up";
    ASSERT_NE(Details().GetAtlasTexture(), nullptr);
    for (const Vector2f& uv : prototypes[1].uvs)
        EXPECT_TRUE(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f) << "mapped into the atlas";
}

TEST_F(DetailTest, ValidationMendsDamagedGridsAndDropsLayersWithoutPrototype)
{
    Details().SetDetailPrototypes({Billboard(), Billboard()});
    Details().SetDetailResolution(2, 8);
    // Sixteen by eight cells cover patches (0, 0) and (1, 0) and leave the other two empty, so
    // validation has two patches to mend.
    Fill(1, 4, 0, 0, 16, 8);
    // Dropping to one prototype leaves the stored layer 1 without an owner, which is the damage
    // the first validation must find.
    Details().SetDetailPrototypes({Billboard()});
    LogCapture log;
    Details().ValidateDetails();
    EXPECT_TRUE(Details().IsPatchEmpty(0, 0));
    EXPECT_TRUE(Details().IsPatchEmpty(1, 0));
    EXPECT_NE(log.Text().find("Detail removed: invalid detail layer 1"), std::string::npos) << log.Text();
    // A grid whose stored sizes disagree with its patches.
    const_cast<std::vector<DetailPatch>&>(Details().GetPatches()).pop_back();
    // Three patches now remain where a count of 2 per side calls for four. The grid cannot be
    // matched to its cells any more, so the whole resolution is given up.
    Details().ValidateDetails();
    EXPECT_EQ(Details().GetPatchCount(), 0) << "reset to an empty resolution";
    EXPECT_TRUE(Details().GetPatches().empty());
}

TEST_F(DetailTest, DensityThinsCellsInDitherOrder)
{
    Details().SetDetailPrototypes({Billboard()});
    Details().SetDetailResolution(1, 8);
    Fill(0, 1);
    const Vector3f size = data->GetHeightmap().GetSize();
    EXPECT_EQ(Details().BuildMesh(0, 0, size, kDetailBillboard, 0.0f), nullptr) << "density 0: nothing";
    // At density 0.5 a cell with one object keeps it when (d - 0.5) / 64 + 0.5 reaches 1, that is
    // when its dither threshold d is 33 or more. The expected 32 objects mean that half of the 64
    // cells pass.
    const struct { float density; int objects; } cases[] = {{1.0f, 64}, {0.5f, 32}};
    for (const auto& c : cases)
    {
        Mesh* mesh = Details().BuildMesh(0, 0, size, kDetailBillboard, c.density);
        ASSERT_NE(mesh, nullptr);
        Own(mesh);
        // A billboard has four vertices and two triangles, hence 4 vertices and 6 indices for an
        // object.
        EXPECT_EQ(int(mesh->GetVertexCount()), c.objects * 4) << c.density;
        EXPECT_EQ(int(mesh->GetTotalIndexCount()), c.objects * 6) << c.density;
    }
    // Three objects in each of 64 cells, four vertices each, make 768 vertices, well below the
    // cap, so only the density decides the number.
    Fill(0, 3);
    Mesh& three = Own(Details().BuildMesh(0, 0, size, kDetailBillboard, 1.0f));
    EXPECT_EQ(three.GetVertexCount(), 64u * 3u * 4u) << "density 1: c objects per cell";
}

TEST_F(DetailTest, RebuildingGivesTheSameObjectsAndBillboardBoundsMakeRoomForTheQuads)
{
    DetailPrototype prototype = Billboard();
    // Equal minimum and maximum take the noise out of the size: half width 0.5 and height 2
    // wherever the object lands. The bounds can then be checked against fixed numbers.
    prototype.minHeight = prototype.maxHeight = 2.0f;
    prototype.minWidth = prototype.maxWidth = 1.0f;
    Details().SetDetailPrototypes({prototype});
    Details().SetDetailResolution(2, 8);
    // One object in one cell keeps the result to four vertices, all at the same ground point,
    // since the corner offsets travel in the tangents.
    const int one = 1;
    Details().SetLayer(3, 4, 1, 1, 0, &one);
    const Vector3f size = data->GetHeightmap().GetSize();
    Mesh& a = Own(Details().BuildMesh(0, 0, size, kDetailBillboard, 1.0f));
    Mesh& b = Own(Details().BuildMesh(0, 0, size, kDetailBillboard, 1.0f));
    std::vector<Vector3f> pa(a.GetVertexCount()), pb(b.GetVertexCount());
    a.ExtractVertexArray(pa.data());
    b.ExtractVertexArray(pb.data());
    EXPECT_EQ(pa, pb);
    ASSERT_EQ(pa.size(), 4u);
    // Dividing by the terrain size gives back the normalized position. With 2 x 8 = 16 cells a
    // side, cell (3, 4) spans 3/16 to 4/16 in u and 4/16 to 5/16 in v.
    const float u = pa[0].x / size.x, v = pa[0].z / size.z;
    EXPECT_TRUE(u >= 3.0f / 16.0f && u <= 4.0f / 16.0f && v >= 4.0f / 16.0f && v <= 5.0f / 16.0f) << "inside its cell";
    EXPECT_FLOAT_EQ(pa[0].y, data->GetHeightmap().GetInterpolatedHeight(u, v)) << "on the ground";
    // The four positions coincide, so the recalculated box is a point. What is measured here is
    // purely the added margin: max(0.5, 2) = 2 sideways and 2 / 2 = 1 upwards.
    const AABB& bounds = a.GetLocalAABB();
    EXPECT_FLOAT_EQ(bounds.GetCenter().y, pa[0].y + 1.0f) << "raised by half the height";
    EXPECT_FLOAT_EQ(bounds.GetExtent().y, 1.0f);
    EXPECT_FLOAT_EQ(bounds.GetExtent().x, 2.0f) << "widened by the larger of half width and height";
}

TEST_F(DetailTest, AThinnedCappedLayerNeverWritesMoreThanWasCounted)
{
    // Three-vertex tufts fill the patch to its cap, thinned so generation
    // lags the count; six-vertex ones follow in the same mode.
    Details().SetDetailPrototypes({MeshPrototype(1), MeshPrototype(2)});
    Details().SetDetailResolution(1, 16);
    LogCapture log;
    Fill(0, 255);
    // The first layer takes the patch to within two vertices of the cap, so a six-vertex object no
    // longer fits and this layer's budget is 0.
    Fill(1, 255);
    DetailPatch& patch = const_cast<DetailPatch&>(Details().GetPatches()[0]);
    int vertices = 0, indices = 0;
    // 255 x 0.93 is about 237 objects a cell, so 256 cells ask for roughly 60,700 tufts or 182,000
    // vertices. That is far past the limit and forces the count to be cut.
    Details().ComputeVertexAndTriangleCount(patch, kDetailMeshGrass, 0.93f, &vertices, &indices);
    EXPECT_LE(vertices, DetailDatabase::kMaxPatchVertices);
    EXPECT_NE(log.Text().find("exceeding the limit (65k)"), std::string::npos);
    // The mode and density must match the counting call above, otherwise the two totals could not
    // be compared.
    Mesh& mesh = Own(Details().BuildMesh(0, 0, data->GetHeightmap().GetSize(), kDetailMeshGrass, 0.93f));
    EXPECT_LE(int(mesh.GetVertexCount()), vertices);
    EXPECT_LE(int(mesh.GetTotalIndexCount()), indices);
    EXPECT_TRUE(mesh.ValidateVertexCount(mesh.GetVertexCount()));
}

// Writes the seeds of fuzz/TerrainWindDetailFuzzer into the folder that
// KORVI_FUZZ_SEED_DIR names (run with --gtest_also_run_disabled_tests): the
// mode byte (class in bits 1-2, density in bits 4-6), the tree (bit 7), then
// the object's bytes.
namespace
{
    // The loader's view of textures read but not yet handed to the main
    // thread: found as partially loaded, not by their instance IDs.
    class LoadingTexturesManager : public PersistentManager
    {
    public:
        // Instance ID to texture. The map does not own its entries; the test fills it while the
        // textures count as loading and empties it once they are registered.
        std::map<int, Object*> loading;
        bool IsObjectAvailable(int) override { return false; }
        Object* ReadObject(int, int) override { return nullptr; }
        Object* PreallocateObjectThreaded(int) override { return nullptr; }
        // Null means the ID is not in the loading state. That answer for a single texture is what
        // must keep the loading thread from packing.
        Object* GetPartiallyLoadedObject(int instanceID) override
        {
            const std::map<int, Object*>::const_iterator it = loading.find(instanceID);
            return it != loading.end() ? it->second : nullptr;
        }
    };
}

TEST_F(DetailTest, TheLoadingThreadPacksTheAtlasOnlyWhileEveryTextureIsStillLoading)
{
    LoadingTexturesManager loader;
    PersistentManager* saved = GetPersistentManagerPtr();
    SetPersistentManager(&loader);
    // Two textures the loader has read (file IDs, unregistered) and one the
    // main thread already has.
    const ColorRGBA32 colors[2] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 0, 255, 255)};
    const int ids[2] = {(1 << 28) + 2, (1 << 28) + 4};
    Texture2D* read[2];
    for (int i = 0; i < 2; ++i)
    {
        // The instance ID is given by the test, and the creation mode is the one for other
        // threads, so the texture stays unregistered until the main thread's step further down.
        read[i] = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), ids[i], kMemBaseObject, kCreateObjectFromNonMainThread));
        read[i]->Reset();
        read[i]->InitTexture(4, 4, kTexFormatRGBA32, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                read[i]->SetPixels32(x, y, 1, 1, 0, &colors[i]);
        loader.loading[ids[i]] = read[i];
    }
    // Created and registered in the ordinary way and never added to the loading map, so asking the
    // loader for it yields null.
    Texture2D& integrated = MakeTexture(ColorRGBA32(0, 255, 0, 255));
    auto billboard = [](int id) {
        DetailPrototype prototype;
        prototype.prototypeTexture = PPtr<Texture2D>(id);
        prototype.renderMode = kDetailBillboard;
        return prototype;
    };

    // One texture already integrated: the loading thread leaves the atlas
    // to the main thread.
    Details().SetDetailPrototypes({billboard(ids[0]), billboard(integrated.GetInstanceID())});
    // Kept for comparison: the refused attempt must leave this very atlas in place, and the
    // successful one must replace it.
    Texture2D* const mainAtlas = Details().GetAtlasTexture();
    Details().SetPreloadTextureAtlasData({PPtr<Texture2D>(ids[0]), PPtr<Texture2D>(integrated.GetInstanceID())});
    Details().GenerateTextureAtlasThreaded();
    EXPECT_FALSE(Details().DidThreadedLoadCreateTextureAtlas());
    EXPECT_EQ(Details().GetAtlasTexture(), mainAtlas);

    // Both still loading: the loading thread packs them into an atlas of
    // its own, unregistered until the main thread takes it.
    Details().SetDetailPrototypes({billboard(ids[0]), billboard(ids[1])});
    // The textures to pack are handed over separately, before the threaded call, and in the same
    // order as the prototypes.
    Details().SetPreloadTextureAtlasData({PPtr<Texture2D>(ids[0]), PPtr<Texture2D>(ids[1])});
    Details().GenerateTextureAtlasThreaded();
    ASSERT_TRUE(Details().DidThreadedLoadCreateTextureAtlas());
    Texture2D* const threaded = Details().GetAtlasTexture();
    ASSERT_NE(threaded, mainAtlas);
    EXPECT_EQ(threaded->GetInstanceID(), 0);
    // Two textures of 4 x 4 need at least 2 x 16 = 32 texels.
    EXPECT_GE(threaded->GetDataWidth() * threaded->GetDataHeight(), 32);

    // Integrated, the main thread keeps that atlas: registered, and the
    // quads' coordinates moved into the two packed places, one per colour.
    for (Texture2D* texture : read)
    {
        // The registration call leaves the locking to its caller. It has to come before
        // RefreshPrototypes, and TearDown too can find these textures by ID only once they are
        // registered.
        LockObjectCreation();
        RegisterInstanceIDNoLock(texture);
        UnlockObjectCreation();
        m_Owned.push_back(texture->GetInstanceID());
    }
    // From here on the textures must be found as ordinary registered objects, no longer as
    // partially loaded ones.
    loader.loading.clear();
    Details().RefreshPrototypes();
    EXPECT_EQ(Details().GetAtlasTexture(), threaded);
    EXPECT_NE(threaded->GetInstanceID(), 0);
    EXPECT_FALSE(Details().DidThreadedLoadCreateTextureAtlas());
    for (int i = 0; i < 2; ++i)
    {
        const DetailPrototype& prototype = Details().GetDetailPrototypes()[i];
        ASSERT_EQ(prototype.uvs.size(), 4u) << i;
        // Corners 0 and 2 lie diagonally opposite, so their mean is the middle of the packed
        // place. Sampling there stays away from the neighbouring texture's edge.
        const Vector2f centre = (prototype.uvs[0] + prototype.uvs[2]) * 0.5f;
        const ColorRGBAf c = threaded->GetPixelBilinear(0, centre.x, centre.y);
        // Prototype 0 must show red and prototype 1 blue, so swapped places would fail as surely
        // as wrong coordinates.
        EXPECT_NEAR(c.r, colors[i].r / 255.0f, 0.02f) << i;
        EXPECT_NEAR(c.b, colors[i].b / 255.0f, 0.02f) << i;
        EXPECT_LT(prototype.uvs[2].x - prototype.uvs[0].x, 1.0f) << "a part of the atlas, not all of it";
    }
    SetPersistentManager(saved);
}

TEST_F(DetailTest, DISABLED_WriteFuzzSeeds)
{
    const char* target = "TerrainWindDetailFuzzer";
    // Passed for the seeds whose mode byte has bit 7 clear, which carry no tree.
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    SpeedTreeWindAsset& asset = Own(static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
    asset.Reset();
    SpeedTreeWind::SParams params;
    params.m_afOscillation[0][9] = 2.0f;
    params.m_fGustFrequency = 50.0f;
    asset.GetWind().SetParams(params);
    asset.GetWind().SetTreeValues(Vector3f(0.0f, 1.0f, 0.0f), 2.0f);
    WriteFuzzSeedForTests(target, "wind-streamed", 0x00, none, StoredBytesForTests(asset));
    WriteFuzzSeedForTests(target, "wind-tree", 0x88, TreeBlobForTests(asset), StoredBytesForTests(asset));
    GameObject& holder = objects.MakeGameObject("Wind", Vector3f::zero, "WindZone");
    WindZone& zone = *holder.QueryComponent<WindZone>();
    zone.SetMode(WindZone::kSpherical);
    zone.SetRadius(6.0f);
    WriteFuzzSeedForTests(target, "zone-streamed", 0x02, none, StoredBytesForTests(zone));
    WriteFuzzSeedForTests(target, "zone-safe", 0x0A, none, StoredBytesForTests(zone));
    Details().SetDetailPrototypes({Billboard(), MeshPrototype(3)});
    Details().SetDetailResolution(2, 8);
    Fill(0, 2);
    // Covers the left half only: the patches at x = 0 store two layers and those at x = 1 store
    // one, so the seed holds patches of different sizes.
    Fill(1, 1, 0, 0, 8, 16);
    // By the bit layout given above, 0x74 is class 2 with density field 7, 0x35 is class 2 with
    // density field 3, and 0xCC is class 2 with density field 4 and the tree bit set.
    WriteFuzzSeedForTests(target, "details-streamed", 0x74, none, StoredBytesForTests(*data));
    WriteFuzzSeedForTests(target, "details-other-order", 0x35, none, StoredBytesForTests(*data));
    WriteFuzzSeedForTests(target, "details-tree", 0xCC, TreeBlobForTests(*data), StoredBytesForTests(*data));
}
} // namespace detail_database_tests
