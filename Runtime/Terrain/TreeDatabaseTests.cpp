// The tree database: instances added, removed, replaced and validated (the
// exact errors, their order, clamping, damaged stored trees), and the
// analysis of prefabs built in code into run-time prototypes: legacy mesh
// trees with their sizes and material copies, LOD-group trees with a
// billboard last, and one refused prefab per warning.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Terrain/TreeTestSupport.h"
#include "Testing/LogCapture.h"

namespace tree_database_tests
{
using tree_test_support::TreeTest;
using tree_test_support::kPlainShader;

// Fixture for the tests below. The shared terrain data, the tree and prefab makers and the shader
// table come with TreeTest. This class only adds a Terrain on that data, because change
// notifications can be seen only in a terrain's dirty flags.
class TreeDatabaseTest : public TreeTest
{
protected:
    // The terrain whose pending flags show what the database notified.
    Terrain& User() { return objects.MakeTerrain(data); }
};

// A refused add passes through two stages, and each one logs. AddTree reports the bad index, the
// tree is appended all the same, and the validation that follows takes it out again and logs the
// removal. The caller sees false and the earlier tree untouched.
TEST_F(TreeDatabaseTest, AddTreeWithAnInvalidIndexLogsBothErrorsAndKeepsTheList)
{
    SetPrototypes({&LegacyTree()});
    ASSERT_TRUE(Trees().AddTree(Tree(0.5f, 0.5f)));
    LogCapture log;
    EXPECT_FALSE(Trees().AddTree(Tree(0.2f, 0.2f, -1)));
    EXPECT_NE(log.Text().find("Cannot add tree instance: invalid prototype index -1"), std::string::npos) << log.Text();
    EXPECT_LT(log.Text().find("Cannot add tree instance"), log.Text().find("Tree removed: invalid prototype -1")) << log.Text();
    ASSERT_EQ(Trees().GetInstances().size(), 1u);
    EXPECT_FLOAT_EQ(Trees().GetInstances()[0].position.x, 0.5f);
}

TEST_F(TreeDatabaseTest, AddedTreesStandOnTheGround)
{
    // A ramp along x: sample 16 has height 16/32 = 0.5. That sample lies at normalised x 0.5 when
    // the map has 33 samples a side, which the expected y relies on. The z of 0.25 plays no part.
    FillHeights(data->GetHeightmap(), [](int x, int) { return float(x) / 32.0f; });
    SetPrototypes({&LegacyTree()});
    ASSERT_TRUE(Trees().AddTree(Tree(0.5f, 0.25f)));
    EXPECT_NEAR(Trees().GetInstances()[0].position.y, 0.5f, 1e-3f) << "the height in 0..1 of the terrain's height";
    // The ground changes under a tree already placed. Its stored y is brought up to date by the
    // explicit RecalculateTreePositions call, going from 0.5 to 0.25.
    FillHeights(data->GetHeightmap(), [](int, int) { return 0.25f; });
    Trees().RecalculateTreePositions();
    EXPECT_NEAR(Trees().GetInstances()[0].position.y, 0.25f, 1e-3f);
}

TEST_F(TreeDatabaseTest, ValidationRemovesBadTreesReportsEachIndexOnceInOrderAndClamps)
{
    SetPrototypes({&LegacyTree()});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { const char* what; std::vector<TreeInstance> trees; std::vector<std::string> logged; size_t kept; };
    // Out of range on two axes: x lies above 1 and y below 0, while z is good. Such a tree is
    // moved to the nearest border, not removed.
    TreeInstance outside = Tree(1.2f, 0.5f);
    outside.position.y = -0.5f;
    // One tree fails by its position and the other by its scale. Both count towards a single
    // summary line, unlike bad prototype indices, which get a line for each distinct index.
    TreeInstance nanPosition = Tree(nan, 0.5f), infScale = Tree(0.5f, 0.5f);
    infScale.widthScale = inf;
    // Only prototype 0 exists, so 3, 5 and 7 name nothing. In "ascending" index 7 comes first in
    // the list but 3 must be logged first, which shows that the report is sorted by index and not
    // by place in the list.
    const Case cases[] = {
        {"three alike", {Tree(0, 0, 5), Tree(0, 0, 5), Tree(0, 0, 5)}, {"Tree removed: invalid prototype 5"}, 0},
        {"ascending", {Tree(0, 0, 7), Tree(0.5f, 0.5f), Tree(0, 0, 3)}, {"Tree removed: invalid prototype 3", "Tree removed: invalid prototype 7"}, 1},
        {"clamped", {outside}, {}, 1},
        {"not finite", {nanPosition, infScale, Tree(0.5f, 0.5f)}, {"Tree removed: 2 trees with a position or scale that is not a number"}, 1},
    };
    for (const Case& c : cases)
    {
        // Writing the list directly goes around AddTree, so the bad trees reach ValidateTrees
        // unaltered and together.
        Trees().GetInstances() = c.trees;
        LogCapture log;
        Trees().ValidateTrees();
        EXPECT_EQ(Trees().GetInstances().size(), c.kept) << c.what;
        // Holds where the previous expected line was found. Each later line must start at or after
        // it, so the table's order is the order demanded of the log.
        size_t at = 0;
        for (const std::string& line : c.logged)
        {
            EXPECT_EQ(log.Count(line), 1u) << c.what << ": " << log.Text();
            const size_t found = log.Text().find(line);
            EXPECT_GE(found, at) << c.what << ": order";
            at = found;
        }
        if (c.logged.empty())
            EXPECT_EQ(log.Text(), "") << c.what;
    }
    // The list still holds the survivor of the last case, a good tree that validation must leave
    // where it was.
    EXPECT_EQ(Trees().GetInstances().back().position, Vector3f(0.5f, 0.0f, 0.5f));
    // The "clamped" case above checked only the count, so the same tree is run again for its
    // values: x 1.2 becomes 1, y -0.5 becomes 0, z stays 0.5.
    Trees().GetInstances() = {outside};
    Trees().ValidateTrees();
    EXPECT_EQ(Trees().GetInstances()[0].position, Vector3f(1.0f, 0.0f, 0.5f));
}

TEST_F(TreeDatabaseTest, RemoveTreesMatchesRadiusAndPrototypeAndNotifiesOnlyOnRemoval)
{
    SetPrototypes({&LegacyTree(), &LegacyTree()});
    // The terrain has to exist before the first removal, since the loop reads its flags to learn
    // whether the database sent a notification.
    Terrain& terrain = User();
    // Seen from (0.5, 0.5), two trees are at distance 0, one at 0.01 and the last at about 0.57. A
    // radius of 0.02 therefore takes three, and a radius of 1 would reach all four if the
    // prototype matched.
    const std::vector<TreeInstance> trees = {Tree(0.5f, 0.5f, 0), Tree(0.5f, 0.5f, 1), Tree(0.5f, 0.51f, 0), Tree(0.9f, 0.9f, 1)};
    struct Case { Vector2f at; float radius; int prototype; int removed; };
    const Case cases[] = {
        {Vector2f(0.5f, 0.5f), 0.0f, 0, 1},    // only the tree exactly there
        {Vector2f(0.5f, 0.5f), 0.0f, -1, 2},   // any prototype
        {Vector2f(0.5f, 0.5f), 0.02f, -1, 3},
        {Vector2f(0.2f, 0.2f), 0.05f, -1, 0},  // nothing inside
        {Vector2f(0.5f, 0.5f), 1.0f, 4, 0},    // no such prototype
    };
    for (const Case& c : cases)
    {
        Trees().GetInstances() = trees;
        // Clears whatever earlier steps left pending. Without this, a flag from the previous case
        // would look like a notification from this one.
        terrain.FlushDirty();
        ASSERT_EQ(terrain.GetDirtyFlags(), 0);
        EXPECT_EQ(Trees().RemoveTrees(c.at, c.radius, c.prototype), c.removed);
        EXPECT_EQ(Trees().GetInstances().size(), trees.size() - size_t(c.removed));
        EXPECT_EQ((terrain.GetDirtyFlags() & TerrainData::kTreeInstancesChanged) != 0, c.removed != 0) << "radius " << c.radius;
    }
}

TEST_F(TreeDatabaseTest, SetTreeRefusesIndicesThatNameNothing)
{
    SetPrototypes({&LegacyTree()});
    Trees().GetInstances() = {Tree(0.1f, 0.1f)};
    LogCapture log;
    // Two different refusals: first instance index 1 in a list of one, then a valid instance whose
    // new value names prototype 1 where only 0 exists. Neither may change the stored tree.
    EXPECT_FALSE(Trees().SetTree(1, Tree(0.2f, 0.2f)));
    EXPECT_FALSE(Trees().SetTree(0, Tree(0.2f, 0.2f, 1)));
    EXPECT_EQ(log.Count("Cannot set tree instance"), 2u) << log.Text();
    EXPECT_FLOAT_EQ(Trees().GetInstances()[0].position.x, 0.1f);
    EXPECT_TRUE(Trees().SetTree(0, Tree(0.2f, 0.2f)));
    EXPECT_FLOAT_EQ(Trees().GetInstances()[0].position.x, 0.2f);
    Trees().RemoveTreePrototype(0);
    EXPECT_EQ(log.Count("only implemented in editor"), 1u);
}

TEST_F(TreeDatabaseTest, ALegacyMeshTreeTakesItsSizesColoursAndBillboardMaterials)
{
    Material& material = MakeMaterial();
    // Only the first material has these properties, so the second one shows the defaults. With a
    // cutoff of 0.25 the half over cutoff is 0.5 / 0.25 = 2.
    material.SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(0.4f, 0.3f, 0.2f, 1.0f));
    material.SetFloat(Prismel::FastPropertyName("_Cutoff"), 0.25f);
    // The box is off centre on purpose. The widest horizontal reach is |-3| = 3, giving a
    // billboard width of 1.9 × 3 = 5.7. The height is 6 - (-1) = 7, while the top is 6, so height
    // and top cannot be confused.
    GameObject& prefab = MakeMeshObject("Box tree", &MakeMesh(Vector3f(-3, -1, -1), Vector3f(1, 6, 2)), {&material, &MakeMaterial(kPlainShader)});
    LogCapture log;
    SetPrototypes({&prefab});
    const TreeDatabase::Prototype& p = Trees().GetPrototypes().at(0);
    ASSERT_EQ(p.kind, TreeDatabase::kTreeKindLegacyMesh);
    EXPECT_EQ(log.Count("The tree Box tree must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting will not work correctly."), 1u)
        << "the plain second material: " << log.Text();
    EXPECT_FLOAT_EQ(p.billboardWidth, 5.7f) << "1.9 times the widest of |x| and |z|";
    EXPECT_FLOAT_EQ(p.boundsHeight, 7.0f);
    EXPECT_FLOAT_EQ(p.boundsTop, 6.0f);
    EXPECT_FLOAT_EQ(p.billboardAspect, 5.7f / 7.0f);
    ASSERT_EQ(p.materials.size(), 2u);
    EXPECT_EQ(p.materialColors[0], ColorRGBAf(0.4f, 0.3f, 0.2f, 1.0f));
    EXPECT_EQ(p.materialColors[1], ColorRGBAf(1, 1, 1, 1)) << "no _Color";
    EXPECT_FLOAT_EQ(p.halfOverCutoff[0], 2.0f);
    EXPECT_FLOAT_EQ(p.halfOverCutoff[1], 1.0f) << "no _Cutoff";
    ASSERT_NE(p.materials[0], &material) << "a private copy";
    EXPECT_EQ(p.materials[0]->GetHideFlags(), 61);
    EXPECT_EQ(p.billboardMaterials[0]->GetShader(), m_Shaders[tree_test_support::kBillboardShader]);
    EXPECT_FLOAT_EQ(p.billboardMaterials[0]->GetFloat(Prismel::FastPropertyName("_HalfOverCutoff")), 2.0f);
    EXPECT_EQ(p.billboardMaterials[1]->GetShader(), m_Shaders[tree_test_support::kPlainShader]) << "keeps the source's shader";

    // The copy shares its material pointers with p. It must not get MainThreadCleanup, which would
    // destroy materials that the database's prototype still uses.
    TreeDatabase::Prototype wide = p;
    wide.billboardAspect = 1.4f;
    EXPECT_FLOAT_EQ(wide.getBillboardAspect(), 1.0f);
    dynamic_array<std::pair<const Mesh*, Matrix4x4f> > meshes(kMemTempAlloc);
    p.GetRepresentation(meshes);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].first, p.GetLegacyMesh());
    EXPECT_EQ(p.GetLODGroup(), nullptr);

    // The ID is taken before the refresh because the copy is destroyed by it. Afterwards only a
    // lookup by ID can tell that the object is gone; the old pointer must not be followed.
    const int copy = p.materials[0]->GetInstanceID();
    Trees().RefreshPrototypes();
    EXPECT_EQ(Object::IDToPointer(copy), nullptr) << "a refresh destroys the old copies";
}

TEST_F(TreeDatabaseTest, PrefabsThatCannotBeTreesAreRefusedWithTheirWarning)
{
    // An empty material list and a list with one null slot are separate faults with separate
    // warnings.
    GameObject& noMaterial = MakeMeshObject("Bare", &MakeMesh(Vector3f(-1, 0, -1), Vector3f(1, 1, 1)), {});
    GameObject& missingMaterial = MakeMeshObject("Lost", &MakeMesh(Vector3f(-1, 0, -1), Vector3f(1, 1, 1)), {nullptr});
    GameObject& noMesh = MakeMeshObject("Hollow", nullptr, {&MakeMaterial()});
    // Three levels with the billboard at index 1, so a mesh level follows it. The accepted tree in
    // the LOD group test has it at index 2.
    GameObject& billboardInMiddle = LODTree(3, 1);
    GameObject& otherRenderer = objects.MakeGameObject("Odd", Vector3f::zero, "LODGroup");
    {
        // The single level holds a default LODRenderer that refers to no renderer, so it is
        // neither of the two accepted types.
        LODGroup::LODArray lods(kMemTempAlloc);
        LODGroup::LOD lod;
        lod.renderers.push_back(LODGroup::LODRenderer());
        lods.push_back(lod);
        otherRenderer.QueryComponent<LODGroup>()->SetLODArray(lods);
    }
    // An LOD group whose levels were never set has nothing to measure.
    GameObject& noBounds = objects.MakeGameObject("Shapeless", Vector3f::zero, "LODGroup");
    struct Case { GameObject* prefab; const char* warning; };
    const Case cases[] = {
        {&noMaterial, "The tree Bare couldn't be instanced because it has no material."},
        {&missingMaterial, "The tree Lost couldn't be instanced because one of the materials is missing."},
        {&noMesh, "The tree Hollow couldn't be instanced because the prefab contains no valid mesh renderer."},
        {&billboardInMiddle, "The tree LOD tree couldn't be instanced because billboard can only appear as the last LOD."},
        {&otherRenderer, "The tree Odd couldn't be instanced because one of its LODs contains renderer of type other than MeshRenderer and BillboardRenderer."},
        {&noBounds, "The tree Shapeless couldn't be instanced because bounds could not be determined."},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        TreeDatabase::Prototype prototype;
        // Set is called on a prototype outside the database, so the test itself has to release it
        // with MainThreadCleanup.
        prototype.Set(PPtr<GameObject>(c.prefab), 1.0f, false);
        EXPECT_EQ(prototype.kind, TreeDatabase::kTreeKindNone) << c.warning;
        EXPECT_EQ(log.Count(c.warning), 1u) << log.Text();
        prototype.MainThreadCleanup();
    }
    LogCapture log;
    // A null prefab still gets a run-time entry, of kind none. The run-time list thus keeps its
    // places in step with the stored prototypes, which tree indices depend on.
    Trees().GetTreePrototypes() = {TreePrototype()};
    Trees().RefreshPrototypes();
    EXPECT_EQ(log.Count("A tree couldn't be loaded because the prefab is missing."), 1u);
    EXPECT_EQ(Trees().GetPrototypes().at(0).kind, TreeDatabase::kTreeKindNone);
}

TEST_F(TreeDatabaseTest, AnLODGroupTreeKeepsItsBillboardLastAndRotates)
{
    GameObject& prefab = LODTree(3, 2);
    // Set before SetPrototypes, because the analysis reads the prefab's scale at that moment.
    prefab.GetComponentTransform().SetLocalScale(Vector3f(2, 2, 2));
    SetPrototypes({&prefab});
    const TreeDatabase::Prototype& p = Trees().GetPrototypes().at(0);
    ASSERT_EQ(p.kind, TreeDatabase::kTreeKindLODGroup);
    EXPECT_NE(static_cast<BillboardRenderer*>(p.billboardRenderer), nullptr);
    EXPECT_EQ(p.scale, Vector3f(2, 2, 2));
    EXPECT_FLOAT_EQ(p.bounds.GetExtent().y, 4.0f) << "the tallest level, 4 high, scaled by 2";
    dynamic_array<std::pair<const Mesh*, Matrix4x4f> > meshes(kMemTempAlloc);
    p.GetRepresentation(meshes);
    ASSERT_EQ(meshes.size(), 1u) << "the LOD before the billboard";
    // The levels shrink from 4 high; the one just before the billboard is 3 high and is returned
    // in the mesh's own space, without the prefab scale of 2.
    EXPECT_FLOAT_EQ(meshes[0].first->GetLocalAABB().GetMax().y, 3.0f);

    TreeInstance tree = Tree(0, 0);
    tree.rotation = float(M_PI / 2.0);
    tree.widthScale = 0.5f;
    Matrix4x4f m;
    // The point (1, 0, 0) is scaled to 0.5 × 2 = 1, turned to (0, 0, -1) and then moved by 10
    // along x, ending at (10, 0, -1). Without the rotation it ends at (11, 0, 0).
    p.GetTreeInstanceMatrix(m, Vector3f(10, 0, 0), tree, false);
    const Vector3f x = m.MultiplyPoint3(Vector3f(1, 0, 0));
    EXPECT_NEAR(x.x, 10.0f, 1e-5f);
    EXPECT_NEAR(x.z, -1.0f, 1e-5f) << "a quarter turn about y, width 0.5 × scale 2";
    p.GetTreeInstanceMatrix(m, Vector3f(10, 0, 0), tree, true);
    EXPECT_NEAR(m.MultiplyPoint3(Vector3f(1, 0, 0)).x, 11.0f, 1e-5f) << "no rotation asked";
}

TEST_F(TreeDatabaseTest, OldDataIgnoresThePrefabScaleAndReportsWhetherAnUpgradeIsNeeded)
{
    GameObject& prefab = LegacyTree();
    SetPrototypes({&prefab});
    EXPECT_FALSE(Trees().NeedUpgradeScaledPrototypes()) << "current data";
    // The flag alone calls for no upgrade. It takes old data together with a prefab whose scale is
    // not 1, since only then would applying the scale change how the trees look.
    Trees().SetLegacyUnscaledPrototypes(true);
    EXPECT_FALSE(Trees().NeedUpgradeScaledPrototypes()) << "unscaled prefab";
    prefab.GetComponentTransform().SetLocalScale(Vector3f(1, 3, 1));
    EXPECT_TRUE(Trees().NeedUpgradeScaledPrototypes());
    // The flag is read when prototypes are rebuilt, so each change of it needs a refresh before
    // the scale follows: ignored as (1, 1, 1) first, then taken as (1, 3, 1).
    Trees().RefreshPrototypes();
    EXPECT_EQ(Trees().GetPrototypes().at(0).scale, Vector3f(1, 1, 1));
    Trees().SetLegacyUnscaledPrototypes(false);
    Trees().RefreshPrototypes();
    EXPECT_EQ(Trees().GetPrototypes().at(0).scale, Vector3f(1, 3, 1));
}

TEST_F(TreeDatabaseTest, PrototypesCrossToTheScriptFormAndBack)
{
    GameObject& prefab = LegacyTree();
    TreePrototype source;
    source.prefab = PPtr<GameObject>(&prefab);
    source.bendFactor = 0.75f;
    EXPECT_FLOAT_EQ(TreePrototype().bendFactor, 1.0f);
    MonoTreePrototype mono = {nullptr, 0.0f};
    TreePrototypeToMono(source, mono);
    TreePrototype back;
    TreePrototypeToCpp(mono, back);
    EXPECT_FLOAT_EQ(back.bendFactor, 0.75f);
    // The bend factor crosses as a plain number in either case, but the prefab needs a script
    // object to stand for it. Without one the reference is null and must come back as a null
    // prefab.
    if (mono.prefab != nullptr)
        EXPECT_EQ(back.prefab.GetInstanceID(), prefab.GetInstanceID());
    else
        EXPECT_TRUE(back.prefab.IsNull()) << "no script runtime: no object behind the reference";
}
}
