// Light probes: the cell walk on a box of eight probes with its outer cells
// (made by the build writer's tetrahedralization, weights checked against
// positions rebuilt from them and against the central projection onto the
// box's faces) and on small hand-made cell sets that force the tie-break,
// the swing and the step limit; the setters and lookups; the stored form
// (field names, the byte-exact round trip through both readers) and the
// checks of damaged data.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/LightProbesWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace light_probes_tests
{
// The box from (-1,-1,-1) to (1,1,1).
const LightProbes::LightProbeData& Box()
{
    // Built once, on first use, and shared by the tests. The reference is const, so a test that
    // needs other cells or positions copies the data first, as the quadratic-form test and MakeBox
    // do.
    static const LightProbes::LightProbeData s_Box = MakeBoxLightProbeData(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    return s_Box;
}

// Rebuilds a position as the weighted sum of the cell's corner positions, which inverts what the
// walk computes. An outer cell has a negative fourth index, which must not reach m_Positions, so
// w.w is left out there and the result lies in the plane of the hull triangle.
Vector3f Blend(const LightProbes::LightProbeData& data, int cell, const Vector4f& w)
{
    const Tetrahedron& t = data.m_Tetrahedralization.m_Tetrahedra[cell];
    Vector3f p = data.m_Positions[t.indices[0]] * w.x + data.m_Positions[t.indices[1]] * w.y + data.m_Positions[t.indices[2]] * w.z;
    if (t.indices[3] >= 0)
        p = p + data.m_Positions[t.indices[3]] * w.w;
    return p;
}

// Twelve outer cells are two hull triangles on each of the box's six faces; with the six inner
// cells that makes 18.
TEST(LightProbeWalk, TheBoxHasSixInnerAndTwelveOuterCellsWhoseNeighboursPointBack)
{
    const LightProbes::LightProbeData& box = Box();
    const dynamic_array<Tetrahedron>& cells = box.m_Tetrahedralization.m_Tetrahedra;
    ASSERT_EQ(18u, cells.size());
    int outer = 0;
    for (size_t i = 0; i < cells.size(); i++)
    {
        outer += cells[i].indices[3] < 0 ? 1 : 0;
        // A link counts as mutual when any of the neighbour's four faces leads back to cell i.
        // Which face it is does not matter, because the two cells number their corners
        // independently.
        for (int k = 0; k < 4; k++)
        {
            const Tetrahedron& across = cells[cells[i].neighbors[k]];
            bool back = false;
            for (int j = 0; j < 4; j++)
                back |= across.neighbors[j] == int(i);
            EXPECT_TRUE(back) << "cell " << i << " face " << k;
        }
    }
    EXPECT_EQ(12, outer);
    // The arguments are the lengths of the baked coefficient and occlusion arrays, one entry for
    // each of the eight probes. An empty string means that no damage was found.
    EXPECT_EQ(std::string(), std::string(box.FindDamage(8, 8).c_str()));
}

TEST(LightProbeWalk, InnerPointsGetNonNegativeWeightsThatRebuildThePositionFromAnyStart)
{
    const LightProbes::LightProbeData& box = Box();
    const int n = int(box.m_Tetrahedralization.m_Tetrahedra.size());
    const Vector3f points[] = { Vector3f(0.1f, 0.2f, 0.3f), Vector3f(-0.9f, 0.8f, -0.7f), Vector3f(0.5f, -0.5f, 0.9f), Vector3f(0, 0, 0) };
    // Out-of-range starts begin at cell 0; every start reaches the same answer.
    for (int start : { -5, n, 0, 7, n - 1 })
        for (const Vector3f& p : points)
        {
            // The index is both input and output: the walk overwrites it with the cell it ends in,
            // so each point starts from a fresh copy of the start value.
            int cell = start;
            Vector4f w;
            float t = 123.0f;
            box.GetLightProbeInterpolationWeights(p, cell, w, t);
            ASSERT_GE(cell, 0);
            ASSERT_LT(cell, n);
            EXPECT_GE(box.m_Tetrahedralization.m_Tetrahedra[cell].indices[3], 0) << "an inner point ends in an inner cell";
            // The sign is tested without a tolerance, unlike the sum and the rebuilt position
            // below, which allow for rounding.
            EXPECT_GE(std::fmin(std::fmin(w.x, w.y), std::fmin(w.z, w.w)), 0.0f);
            EXPECT_NEAR(1.0f, w.x + w.y + w.z + w.w, 1e-5f);
            const Vector3f rebuilt = Blend(box, cell, w);
            EXPECT_NEAR(p.x, rebuilt.x, 1e-5f);
            EXPECT_NEAR(p.y, rebuilt.y, 1e-5f);
            EXPECT_NEAR(p.z, rebuilt.z, 1e-5f);
        }
    // No cells: only the index changes.
    LightProbes::LightProbeData empty;
    // An index that is out of range for empty data must still come back as 0. The sevens are
    // markers that show the weights were not written.
    int cell = 9;
    Vector4f w(7, 7, 7, 7);
    float t = 5.0f;
    empty.GetLightProbeInterpolationWeights(Vector3f(0, 0, 0), cell, w, t);
    EXPECT_EQ(0, cell);
    EXPECT_EQ(Vector4f(7, 7, 7, 7), w);
}

TEST(LightProbeWalk, OuterPointsTakeTheFacePointOnTheLineFromTheCentre)
{
    const LightProbes::LightProbeData& box = Box();
    // The hull rays leave the centre, so a point outside the box is lit as
    // the point where the line from the centre crosses the box's surface.
    const Vector3f points[] = { Vector3f(0.5f, -0.25f, 2.0f), Vector3f(3.0f, 0.3f, 0.6f), Vector3f(-0.2f, -4.0f, 1.0f), Vector3f(0.4f, 0.2f, -1.5f) };
    for (const Vector3f& p : points)
    {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
        int cell = 0;
        Vector4f w;
        float t = 0.0f;
        box.GetLightProbeInterpolationWeights(p, cell, w, t);
        const Tetrahedron& outer = box.m_Tetrahedralization.m_Tetrahedra[cell];
        // An index of -1 selects the cubic form, so this test covers the path that solves for t
        // with the cubic root.
        ASSERT_EQ(-1, outer.indices[3]);
        EXPECT_EQ(0.0f, w.w);
        // The triangle is pushed out to the point by a computed root, so a point near an edge may
        // get a weight a rounding error below zero.
        EXPECT_GE(std::fmin(w.x, std::fmin(w.y, w.z)), -1e-6f);
        EXPECT_NEAR(1.0f, w.x + w.y + w.z, 1e-5f);
        EXPECT_GT(t, 0.0f);
        // Dividing by the largest absolute coordinate projects the point centrally onto the box.
        // For (0.5, -0.25, 2) the divisor is 2 and the face point is (0.25, -0.125, 1), on the
        // face z = 1.
        const float largest = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
        const Vector3f onFace = p * (1.0f / largest);
        const Vector3f rebuilt = Blend(box, cell, w);
        EXPECT_NEAR(onFace.x, rebuilt.x, 1e-4f);
        EXPECT_NEAR(onFace.y, rebuilt.y, 1e-4f);
        EXPECT_NEAR(onFace.z, rebuilt.z, 1e-4f);
    }
}

TEST(LightProbeWalk, OuterCellsSendInnerPointsInwardAndTheQuadraticFormFallsBackToTheTriangle)
{
    const LightProbes::LightProbeData& box = Box();
    const dynamic_array<Tetrahedron>& cells = box.m_Tetrahedralization.m_Tetrahedra;
    int outerIndex = -1;
    // The second loop condition ends the search at the first outer cell. The cells' order is left
    // to the builder, so the test does not assume where the outer ones begin.
    for (size_t i = 0; i < cells.size() && outerIndex < 0; i++)
        if (cells[i].indices[3] < 0)
            outerIndex = int(i);
    ASSERT_GE(outerIndex, 0);
    Vector4f w;
    float t = 0.0f;
    // A fourth weight of -1 is the smallest of the four, so a walk that meets it crosses the face
    // opposite corner 3 and goes back towards the inside of the hull.
    box.GetBarycentricCoordinatesForOuterCell(Vector3f(0, 0, 0), outerIndex, w, t);
    EXPECT_EQ(Vector4f(0, 0, 0, -1), w) << "the centre lies behind every hull triangle";
    EXPECT_LT(t, 0.0f);

    // indices[3] = -2 with |a| < 1e-5 and |b| <= 1e-5: t = 0, the triangle itself.
    LightProbes::LightProbeData data = box;
    // This refers into the local copy, so the shared box keeps its cubic cell.
    Tetrahedron& quadratic = data.m_Tetrahedralization.m_Tetrahedra[outerIndex];
    quadratic.indices[3] = -2;
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++)
            quadratic.matrix.Get(r, c) = 0.0f;
    // With the first three columns zeroed, the coefficients come from the last column alone and do
    // not depend on the position: a = 5e-6 lies below its limit and b = 1e-5 lies exactly on its
    // own, the edge case of the fallback.
    quadratic.matrix.Get(0, 3) = 5e-6f;
    quadratic.matrix.Get(1, 3) = 1e-5f;
    const Vector3f* v[3];
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(data.GetPosition(quadratic.indices[k], v[k]));
    // Off the triangle's centroid along its outward normal.
    const Vector3f outward = Cross(*v[2] - *v[0], *v[1] - *v[0]);
    // The normal is scaled to a length of 0.5. A shift along the normal does not change the
    // projection onto the triangle's plane, so the weights stay those of the centroid, 1/3 each.
    const Vector3f outside = (*v[0] + *v[1] + *v[2]) * (1.0f / 3.0f) + outward * (0.5f / Magnitude(outward));
    data.GetBarycentricCoordinatesForOuterCell(outside, outerIndex, w, t);
    EXPECT_EQ(0.0f, t);
    const Vector3f b = LightProbeUtils::BarycentricCoordinates3DTriangle(*v[0], *v[1], *v[2], outside);
    // Compared exactly: with t = 0 the triangle is not pushed out, so the cell must give the same
    // values as the plain triangle function on the original corners.
    EXPECT_EQ(Vector4f(b.x, b.y, b.z, 0.0f), w);
    EXPECT_NEAR(1.0f / 3.0f, w.x, 1e-5f);
    const Vector3f* none = nullptr;
    // The valid indices are 0 to 7, so -1 and 8 are the nearest ones outside on either side. Both
    // calls must also leave the output pointer as it was.
    EXPECT_FALSE(data.GetPosition(-1, none));
    EXPECT_FALSE(data.GetPosition(8, none));
    EXPECT_EQ(nullptr, none);
}

// Inner cells over one probe at the origin: weights (x·k0, y·k1, z·k2, rest)
// from a diagonal matrix, so a test picks each cell's weights by hand.
struct HandCells
{
    // The count sets the step limit as well as the number of cells, because the walk takes at most
    // one step per cell. Some tests therefore ask for more cells than their route visits.
    explicit HandCells(int count)
    {
        data.m_Positions.push_back(Vector3f(0, 0, 0));
        data.m_Tetrahedralization.m_HullRays.push_back(Vector3f(0, 0, 0));
        for (int i = 0; i < count; i++)
        {
            // Zeroed indices make each corner probe 0 and, as indices[3] is not negative, each
            // cell an inner one. A zero matrix gives the weights (0,0,0,1), so a cell left unset
            // holds any position and ends the walk.
            Tetrahedron cell = {};
            for (int k = 0; k < 4; k++)
                cell.neighbors[k] = 0;
            data.m_Tetrahedralization.m_Tetrahedra.push_back(cell);
        }
    }
    // The fourth weight is one minus the other three, so k0 to k2 fix all four. The walk leaves
    // through the face of the smallest weight when that is negative, so n0 to n3 say where each
    // corner's weight sends it.
    void Set(int cell, float k0, float k1, float k2, int n0, int n1, int n2, int n3)
    {
        Tetrahedron& t = data.m_Tetrahedralization.m_Tetrahedra[cell];
        t.matrix.Get(0, 0) = k0;
        t.matrix.Get(1, 1) = k1;
        t.matrix.Get(2, 2) = k2;
        t.neighbors[0] = n0;
        t.neighbors[1] = n1;
        t.neighbors[2] = n2;
        t.neighbors[3] = n3;
    }
    // The cell the walk ends on; evaluated, when given, the cells it evaluated.
    int Walk(const Vector3f& p, int start, Vector4f& w, int* evaluated = nullptr) const
    {
        float t = 0.0f;
        // start is a by-value copy that the walk updates in place, so after the call it holds the
        // final cell and can be returned.
        const int count = data.GetLightProbeInterpolationWeights(p, start, w, t);
        if (evaluated != nullptr)
            *evaluated = count;
        return start;
    }
    LightProbes::LightProbeData data;
};

TEST(LightProbeWalk, TiesGoToTheHigherCornerAndASwingStopsOnTheThirdCellVisited)
{
    // Cell 0 at (1,1,0.5) with k = -1: w = (-1, -1, -0.5, 3.5); w0 = w1 are the
    // smallest, so the walk crosses face 1 (cell 2), not face 0 (cell 1).
    // Cells 1 and 2 have zero matrices: w = (0,0,0,1), inside.
    HandCells cells(3);
    // The neighbours tell the two outcomes apart: face 1 leads to cell 2, the other three to cell
    // 1. Both targets hold the position, so the walk stops there and the returned cell shows which
    // face it crossed.
    cells.Set(0, -1, -1, -1, 1, 2, 1, 1);
    Vector4f w;
    EXPECT_EQ(2, cells.Walk(Vector3f(1, 1, 0.5f), 0, w));
    EXPECT_EQ(Vector4f(0, 0, 0, 1), w);
    // At (1,1,0.5) with k2 = -1: w = (1, 1, -0.5, -0.5); w2 = w3 both
    // smallest, so the last face.
    cells.Set(0, 1, 1, -1, 1, 1, 1, 2);
    // The fourth weight is 1 - (1 + 1 - 0.5) = -0.5. Cell 2 now lies behind face 3 alone, so
    // reaching it proves that the tie went to corner 3 and not to corner 2.
    EXPECT_EQ(2, cells.Walk(Vector3f(1, 1, 0.5f), 0, w));

    // Cells 0 and 1 send the walk to each other; of five cells, it stops on
    // its return to cell 0 with cell 0's weights.
    HandCells swing(5);
    // At (1,0,0) cell 0 has the weights (-1,0,0,2) and cell 1 has (-2,0,0,3), so each leaves
    // through face 0 into the other. Cells 3 and 4 hold any position and would catch a walk that
    // crossed a wrong face.
    swing.Set(0, -1, 1, 1, 1, 3, 3, 3);
    swing.Set(1, -2, 1, 1, 0, 4, 4, 4);
    int evaluated = 0;
    EXPECT_EQ(0, swing.Walk(Vector3f(1, 0, 0), 0, w, &evaluated));
    EXPECT_EQ(Vector4f(-1, 0, 0, 2), w);
    // Five cells would allow five evaluations, so a count of three shows that the swing ended the
    // walk and not the step limit.
    EXPECT_EQ(3, evaluated) << "cells 0, 1 and 0 again";
}

TEST(LightProbeWalk, AWalkOutOfStepsKeepsTheCellItsWeightsBelongTo)
{
    // A ring 0 -> 1 -> 2 -> 0 never swings; with three cells the walk has
    // three steps and ends on cell 2, with cell 2's weights.
    HandCells ring(3);
    // The three factors differ so that the weights identify their cell: at x = 1 the first weight
    // is -1, -2 or -3 in cells 0, 1 and 2.
    ring.Set(0, -1, 1, 1, 1, 0, 0, 0);
    ring.Set(1, -2, 1, 1, 2, 0, 0, 0);
    ring.Set(2, -3, 1, 1, 0, 0, 0, 0);
    Vector4f w;
    int evaluated = 0;
    // Cell 2 also wants to move on, back to cell 0. Returning 0 here would pair the weights of
    // cell 2 with the corners of cell 0.
    EXPECT_EQ(2, ring.Walk(Vector3f(1, 0, 0), 0, w, &evaluated));
    EXPECT_EQ(Vector4f(-3, 0, 0, 4), w);
    EXPECT_EQ(3, evaluated) << "at most one evaluation per cell";
}

TEST(LightProbeWalk, CubicRootsFollowCardanoInDoublePrecision)
{
    // a, b and c belong to a cubic whose leading coefficient is 1, and root must solve it. In the
    // last case -2 gives -8 - 6 + 14 = 0.
    struct Case { float a, b, c, root; };
    const Case cases[] = {
        { 0, 0, -8, 2 },          // one real root
        { -6, 11, -6, 3 },        // (x-1)(x-2)(x-3): the largest of three
        { 0, 0, 0, 0 },
        { 3, 3, 1, -1 },          // (x+1)³: a triple root (q = r = 0)
        { 0, 3, 14, -2 },         // x³ + 3x + 14, q > 0
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.root, CubicPolynomialRoot(c.a, c.b, c.c), 1e-4f) << c.a << " " << c.b << " " << c.c;
}

// --- the asset

int s_ChangedCount = 0;
// The callback has no argument, so the count cannot tell which asset changed. Tests therefore
// reset it, or note its value, just before the call they measure.
void CountChange() { s_ChangedCount++; }

// The fixture owns what its helpers create: assets go into m_Objects and opened files into
// m_Files, and TearDown disposes of both. Tests work with references and must not destroy the
// assets themselves.
class LightProbesTest : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(StartEngineClassesOnce());
        // The counter is a global that outlives each test, so it is cleared before the callback is
        // registered.
        s_ChangedCount = 0;
        ASSERT_TRUE(GlobalCallbacks::Get().lightProbesChanged.Register(&CountChange));
    }
    void TearDown() override
    {
        // Unregistered first, so that destroying the assets cannot reach the counter and the next
        // test can register the same function again. The files are released before the base class
        // does its own teardown.
        GlobalCallbacks::Get().lightProbesChanged.Unregister(&CountChange);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
        TemporaryFolderTest::TearDown();
    }
    LightProbes& Make()
    {
        LightProbes* probes = ProduceForTests<LightProbes>();
        // Recorded at once, so the asset is destroyed in TearDown even if an assertion ends the
        // test early.
        m_Objects.push_back(probes);
        return *probes;
    }
    // The box with numbered coefficients and occlusion, and two probe sets.
    LightProbes& MakeBox()
    {
        LightProbes& probes = Make();
        probes.SetName("Box");
        LightProbes::LightProbeData data = Box();
        ProbeSetIndex sets[2];
        sets[0].m_Hash = Hash128("first-set-hash!!", 16);
        sets[0].m_Offset = 0;
        sets[0].m_Size = 8;
        // This set covers probes 2, 3 and 4. It alone enters the map, whose value 1 is its index
        // in m_ProbeSets, while the first set stays absent so that tests can show the difference
        // between the two lookups.
        sets[1].m_Hash = Hash128("other-set-hash!!", 16);
        sets[1].m_Offset = 2;
        sets[1].m_Size = 3;
        data.m_ProbeSets.assign(sets, sets + 2);
        data.m_NonTetrahedralizedProbeSetIndexMap[sets[1].m_Hash] = 1;
        // The data must be set before the coefficients and the occlusion, because setting it
        // resets both arrays to the new probe count and would discard values stored earlier.
        probes.SetLightProbeData(data);
        SphericalHarmonicsL2 sh[8];
        LightProbeOcclusion occlusion[8];
        for (int i = 0; i < 8; i++)
        {
            // With 27 coefficients per probe and steps of 100 between probes, no two values
            // coincide, so a misplaced one shows up. Coefficient 5 of probe 2 is 205.125, and a
            // fraction of 0.125 is exact in a float.
            for (int k = 0; k < SphericalHarmonicsL2::kFloatCount; k++)
                sh[i].sh[k] = float(i * 100 + k) + 0.125f;
            occlusion[i].m_BakedLightIndex[0] = i % 3;
            occlusion[i].m_Occlusion[0] = 0.1f * float(i);
        }
        probes.SetBakedCoefficients(sh, 8);
        probes.SetBakedLightOcclusion(occlusion, 8);
        return probes;
    }
    // Serializes the asset alone, without the file around it. The tests use the result as a
    // fingerprint: two assets with equal bytes have the same stored fields.
    static dynamic_array<uint8_t> Bytes(Object& object)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        object.VirtualRedirectTransfer(writer);
        // The write goes through a cache, so it has to be completed before the array is returned
        // as the finished stream.
        cache.CompleteWriting();
        return bytes;
    }
    // Writes the image to disk and reads object 1 into a fresh asset, so callers must have added
    // theirs under the id 1. The checks use EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    LightProbes& ReadBack(const SerializedFileImage& image)
    {
        // The number of files opened so far makes the name unique within a test, so a second read
        // does not overwrite a file that stays open until TearDown.
        const core::string path = Path(("probes" + std::to_string(m_Files.size()) + ".assets").c_str());
        EXPECT_TRUE(image.WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        m_Files.push_back(file);
        ResourceImageGroup group;
        EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        LightProbes& probes = Make();
        bool changed = false;
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, probes);
        return probes;
    }
    // Reads bytes into a fresh asset with the streamed reader; false when
    // the reader found the stream damaged.
    LightProbes& ReadStreamed(dynamic_array<uint8_t>& bytes, bool& readOK)
    {
        LightProbes& probes = Make();
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        probes.VirtualRedirectTransfer(reader);
        cache.End();
        // The asset is returned even after a failed read, so that a test can check what state the
        // failure left it in.
        readOK = !cache.HasFailed();
        return probes;
    }
    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};

TEST_F(LightProbesTest, TheStoredFormNamesItsFieldsInOrderAndRoundTripsBitExactThroughBothReaders)
{
    LightProbes& source = MakeBox();
    TypeTree tree(kMemTempAlloc);
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    source.VirtualRedirectTransfer(proxy);
    std::string names;
    // Each name is followed by a space, so a search for a name with its space cannot stop at a
    // longer name that merely begins the same way.
    for (size_t i = 0; i < tree.GetNodeCount(); i++)
        names += std::string(TypeTreeIterator(&tree, i).Name().c_str()) + " ";
    for (const char* run : { "indices[0] indices[1] indices[2] indices[3] neighbors[0] neighbors[1] neighbors[2] neighbors[3] matrix "
                             "e00 e01 e02 e03 e10 e11 e12 e13 e20 e21 e22 e23 ",
                             "sh[ 0] sh[ 1] sh[ 2] sh[ 3] sh[ 4] sh[ 5] sh[ 6] sh[ 7] sh[ 8] sh[ 9] sh[10] ", "sh[25] sh[26] ",
                             "m_Hash bytes[0] ", "bytes[15] m_Offset m_Size ", "m_BakedLightIndex Array size data m_Occlusion Array size data " })
        EXPECT_NE(std::string::npos, names.find(run)) << run;
    const size_t tetrahedra = names.find("m_Tetrahedra "), rays = names.find("m_HullRays "), sets = names.find("m_ProbeSets "),
                 positions = names.find("m_Positions "), map = names.find("m_NonTetrahedralizedProbeSetIndexMap "),
                 baked = names.find("m_BakedCoefficients "), occlusion = names.find("m_BakedLightOcclusion ");
    EXPECT_TRUE(tetrahedra < rays && rays < sets && sets < positions && positions < map && map < baked && baked < occlusion) << names;

    // The streamed form ends with the occlusion records: count 1, index, count 1, value.
    const dynamic_array<uint8_t> expected = Bytes(source);
    // The last 16 bytes are the record of probe 7: 1, then the light index 7 % 3 = 1, then 1, then
    // the occlusion. The fourth value is a float, so its bits are copied out below, not converted.
    int32_t tail[4];
    memcpy(tail, expected.data() + expected.size() - sizeof(tail), sizeof(tail));
    EXPECT_EQ(1, tail[0]);
    EXPECT_EQ(7 % 3, tail[1]);
    EXPECT_EQ(1, tail[2]);
    float last;
    memcpy(&last, &tail[3], 4);
    EXPECT_EQ(0.1f * 7.0f, last);

    for (bool trees : { false, true })
    {
        SCOPED_TRACE(trees ? "safe reader" : "streamed reader");
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        // Noted here because the setters in MakeBox have already raised the count.
        const int changesBefore = s_ChangedCount;
        LightProbes& read = ReadBack(writer.Build());
        EXPECT_GT(s_ChangedCount, changesBefore) << "a read ends with the light-probes callback";
        EXPECT_TRUE(read.IsUsable());
        EXPECT_EQ(8, read.GetNumProbes());
        const dynamic_array<uint8_t> again = Bytes(read);
        ASSERT_EQ(expected.size(), again.size());
        // The asset just read is serialized again and compared with the source's stream, so a
        // field that was lost, reordered or rounded on the way would show.
        EXPECT_EQ(0, memcmp(expected.data(), again.data(), expected.size()));
        // Comparing the memory of a matrix checks the bits themselves, where a float comparison
        // would treat 0 and -0 as equal.
        EXPECT_EQ(0, memcmp(&source.GetData().m_Tetrahedralization.m_Tetrahedra[9].matrix, &read.GetData().m_Tetrahedralization.m_Tetrahedra[9].matrix,
                            sizeof(Matrix3x4f)));
    }
}

TEST_F(LightProbesTest, SettersResizeAndCallBackAndRealtimeCoefficientsNeedOnePerProbe)
{
    LightProbes& probes = MakeBox();
    EXPECT_EQ(8u, probes.GetBakedCoefficients().size());
    EXPECT_EQ(100.125f, probes.GetBakedCoefficients()[1].sh[0]);

    // New data zeroes both baked arrays at the new count.
    s_ChangedCount = 0;
    LightProbes::LightProbeData two;
    two.m_Positions.push_back(Vector3f(0, 0, 0));
    two.m_Positions.push_back(Vector3f(1, 0, 0));
    LightProbes& small = Make();
    // Two probes without cells are valid data: the asset counts as baked but offers no tetrahedra,
    // as the last two checks of this block show.
    small.SetLightProbeData(two);
    EXPECT_EQ(1, s_ChangedCount) << "zeroing the coefficients calls back";
    ASSERT_EQ(2u, small.GetBakedCoefficients().size());
    EXPECT_EQ(0.0f, small.GetBakedCoefficients()[1].sh[26]);
    ASSERT_EQ(2u, small.GetBakedLightOcclusion().size());
    // For occlusion, the reset value is the default record and not zero bytes: kNoBakedLight (-2)
    // with an occlusion of 1.
    EXPECT_EQ(-2, small.GetBakedLightOcclusion()[1].m_BakedLightIndex[0]);
    EXPECT_EQ(1.0f, small.GetBakedLightOcclusion()[1].m_Occlusion[0]);
    EXPECT_TRUE(small.AreBaked());
    EXPECT_FALSE(small.HasTetrahedra());

    SphericalHarmonicsL2 realtime[8] = {};
    s_ChangedCount = 0;
    probes.SetRealtimeCoefficients(realtime, 7);
    EXPECT_EQ(nullptr, probes.GetRealtimeCoefficients()) << "one short: refused";
    probes.SetRealtimeCoefficients(realtime, 8);
    // The pointers are compared because the asset keeps the caller's array and makes no copy.
    EXPECT_EQ(realtime, probes.GetRealtimeCoefficients());
    probes.SetRealtimeCoefficients(nullptr, 0);
    EXPECT_EQ(realtime, probes.GetRealtimeCoefficients()) << "none is refused while there are probes";
    // Of the three calls, the one with 8 values is the one accepted, so a single callback shows
    // that a refused call does not notify.
    EXPECT_EQ(1, s_ChangedCount);
    LightProbes& empty = Make();
    empty.SetRealtimeCoefficients(nullptr, 0);
    EXPECT_EQ(2, s_ChangedCount) << "none is taken without probes";
}

TEST_F(LightProbesTest, ProbeSetsAreFoundByHashAndUnknownHashesGiveNothing)
{
    LightProbes& probes = MakeBox();
    const Hash128 first("first-set-hash!!", 16), other("other-set-hash!!", 16), unknown("no-such-set-hash", 16);
    EXPECT_EQ(std::make_pair(2, 3), probes.GetNonTetrahedralizedProbeSetIndexOffsetAndSize(other));
    // The first set is stored in m_ProbeSets but missing from the map, so this lookup treats it
    // like an unknown hash. The pending list below contains both sets.
    EXPECT_EQ(std::make_pair(-1, 0), probes.GetNonTetrahedralizedProbeSetIndexOffsetAndSize(first));
    EXPECT_EQ(std::make_pair(-1, 0), probes.GetNonTetrahedralizedProbeSetIndexOffsetAndSize(unknown));

    probes.ApplyFromSceneLoad();
    const LightProbes::PendingProbeSetMap& pending = probes.GetPendingProbeSets();
    ASSERT_EQ(2u, pending.size());
    EXPECT_TRUE(pending[0].first < pending[1].first) << "sorted by hash";
    EXPECT_EQ(0, LightProbes::GetPendingCoefficientsOffset(pending, first));
    // The result is the set's probe offset, 2, and not its position in the sorted list.
    EXPECT_EQ(2, LightProbes::GetPendingCoefficientsOffset(pending, other));
    EXPECT_EQ(-1, LightProbes::GetPendingCoefficientsOffset(pending, unknown));
    EXPECT_EQ(-1, LightProbes::GetPendingCoefficientsOffset(LightProbes::PendingProbeSetMap(kMemTempAlloc), first));
}

TEST_F(LightProbesTest, DamagedDataIsLoggedOnceNeverSampledAndWrittenBackAsRead)
{
    // apply breaks one thing in a copy of good data, and expected is the part of the log message
    // that must name that fault.
    struct Damage
    {
        const char* what;
        void (*apply)(LightProbes::LightProbeData&);
        const char* expected;
    };
    // Most values sit just past a limit: 8 for eight probes, 18 for eighteen cells, 2 for two
    // sets, 7 hull rays where 8 are needed. A negative index is legal in corner 3 alone, so -1 in
    // corner 0 is damage. The set size 0x7FFFFFFF with offset 2 would overflow a 32-bit sum, which
    // a range check must survive.
    const Damage damages[] = {
        { "corner", [](LightProbes::LightProbeData& d) { d.m_Tetrahedralization.m_Tetrahedra[3].indices[2] = 8; }, "cell 3 names probe 8" },
        { "negative corner", [](LightProbes::LightProbeData& d) { d.m_Tetrahedralization.m_Tetrahedra[0].indices[0] = -1; }, "names probe -1" },
        { "neighbour", [](LightProbes::LightProbeData& d) { d.m_Tetrahedralization.m_Tetrahedra[17].neighbors[3] = 18; }, "neighbour 18" },
        { "hull rays", [](LightProbes::LightProbeData& d) { d.m_Tetrahedralization.m_HullRays.resize_uninitialized(7); }, "7 hull rays" },
        { "set range", [](LightProbes::LightProbeData& d) { d.m_ProbeSets[1].m_Size = 0x7FFFFFFF; }, "probe set 1" },
        { "map index", [](LightProbes::LightProbeData& d) { d.m_NonTetrahedralizedProbeSetIndexMap.begin()->second = 2; }, "set 2" },
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.what);
        LightProbes& source = MakeBox();
        LightProbes::LightProbeData data = source.GetData();
        damage.apply(data);
        // Written as stored data, so the setters never see it.
        LightProbes& carrier = MakeBox();
        const_cast<LightProbes::LightProbeData&>(carrier.GetData()) = data;
        // Taken from the damaged carrier, these bytes are the reference for the check that the
        // asset writes back exactly what it read.
        const dynamic_array<uint8_t> stored = Bytes(carrier);

        for (bool trees : { false, true })
        {
            SerializedFileWriter::Settings settings;
            settings.typeTrees = trees;
            SerializedFileWriter writer(settings);
            writer.AddObject(carrier, 1);
            // The capture has to exist before the read, because the damage is reported while the
            // asset loads.
            LogCapture log;
            LightProbes& read = ReadBack(writer.Build());
            // Applied on purpose to an asset already known to be damaged: it must leave the
            // pending list empty and must not log a second time.
            read.ApplyFromSceneLoad();
            EXPECT_FALSE(read.IsUsable());
            EXPECT_FALSE(read.HasTetrahedra());
            EXPECT_FALSE(read.AreBaked());
            EXPECT_TRUE(read.GetPendingProbeSets().empty());
            EXPECT_EQ(std::make_pair(-1, 0), read.GetNonTetrahedralizedProbeSetIndexOffsetAndSize(Hash128("other-set-hash!!", 16)));
            const std::string text = log.Text();
            EXPECT_NE(std::string::npos, text.find("The light probe data of 'Box' is damaged (")) << text;
            EXPECT_NE(std::string::npos, text.find(damage.expected)) << text;
            // Equal first and last positions mean that the phrase occurs exactly once.
            EXPECT_EQ(text.find("is damaged"), text.rfind("is damaged")) << "logged once: " << text;
            const dynamic_array<uint8_t> again = Bytes(read);
            ASSERT_EQ(stored.size(), again.size());
            EXPECT_EQ(0, memcmp(stored.data(), again.data(), stored.size())) << "kept as read";
        }
    }
}

TEST_F(LightProbesTest, TheStreamedReaderRefusesHostileCountsAndOcclusionCountsAboveOne)
{
    LightProbes& source = MakeBox();
    // Each block below changes its own copy of this stream, so the damage does not carry over from
    // one case to the next.
    const dynamic_array<uint8_t> good = Bytes(source);
    bool ok = false;
    {
        dynamic_array<uint8_t> bytes(good);
        ReadStreamed(bytes, ok);
        EXPECT_TRUE(ok);
    }
    // The tetrahedra count follows the name (length 3, "Box" and one pad byte).
    {
        dynamic_array<uint8_t> bytes(good);
        const int32_t hostile = 0x7FFFFFF0;
        // The count starts at byte 8, after four bytes of name length, three of text and one of
        // padding.
        memcpy(bytes.data() + 8, &hostile, 4);
        LogCapture log;
        LightProbes& read = ReadStreamed(bytes, ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(read.GetData().m_Tetrahedralization.m_Tetrahedra.empty()) << "nothing allocated for a count the bytes cannot hold";
    }
    // The last record's light-index count set to 2.
    {
        dynamic_array<uint8_t> bytes(good);
        const int32_t two = 2;
        // The last record is 16 bytes long and begins with its light-index count, so this
        // overwrites the 1 there.
        memcpy(bytes.data() + bytes.size() - 16, &two, 4);
        LogCapture log;
        ReadStreamed(bytes, ok);
        EXPECT_FALSE(ok) << "an occlusion count other than 0 or 1 is unreadable";
    }
    // Truncated: the reader stops at the end and the asset is not sampled.
    {
        dynamic_array<uint8_t> bytes(good);
        // The eight occlusion records take 128 bytes at the end. Cutting 100 leaves 28, the whole
        // record of probe 0 and 12 bytes of the next, so the read fails after the cells and
        // positions have already loaded.
        bytes.resize_uninitialized(bytes.size() - 100);
        LogCapture log;
        LightProbes& read = ReadStreamed(bytes, ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(read.IsUsable());
    }
}

TEST_F(LightProbesTest, TheFrameContextSamplesOnlyUsableProbes)
{
    LightProbes& probes = MakeBox();
    LightProbeContext context;
    const LightProbes& p = probes;
    context.Init(&p.GetData(), p.GetBakedCoefficients().data(), 8, p.GetBakedLightOcclusion().data(), 8, nullptr, 0, 1.0f, SphericalHarmonicsL2());
    ASSERT_TRUE(context.HasProbeData());
    // An out-of-range hint makes the walk start at cell 0. It comes back as the cell that was
    // found, ready to start the next lookup.
    int hint = -3;
    const LightProbeSamplingCoordinates c = CalculateLightProbeSamplingCoordinates(context, Vector3f(0.9f, 0.9f, 0.9f), hint);
    EXPECT_EQ(hint, c.tetrahedronIndex);
    SphericalHarmonicsL2 out;
    // Along each axis the corners at -1 share a weight of 0.05, and each corner other than probe 7
    // lies at -1 on at least one axis. Together they weigh at most 0.15, which leaves probe 7 at
    // least 0.85 and the result above 595.
    context.InterpolateLightProbeCoefficients(c, out);
    // Near probe 7 (100·7 + 0.125 in coefficient 0): mostly its value.
    EXPECT_GT(out.sh[0], 500.0f);
    // Weights that are not negative and sum to 1 cannot lift the result above the largest
    // coefficient, 700.125 at probe 7; the margin is for rounding.
    EXPECT_LE(out.sh[0], 700.125f + 1e-3f);
}
TEST_F(LightProbesTest, TheLightmapSettingsOfferTheirProbesOnlyWhileTheyAreUsable)
{
    LightmapSettings* lightmaps = ProduceForTests<LightmapSettings>();
    RenderSettings* render = ProduceForTests<RenderSettings>();
    m_Objects.push_back(lightmaps);
    m_Objects.push_back(render);
    // GetLightProbes looks through the current lightmap settings, so the test's object is placed
    // in that manager slot. The scope ends with the test body, before TearDown destroys the
    // object.
    const ManagerSlotScope slot(ManagerContext::kLightmapSettings, lightmaps);
    EXPECT_EQ(nullptr, GetLightProbes());
    EXPECT_FALSE(lightmaps->HasLightProbeTetrahedra());
    EXPECT_FALSE(lightmaps->AreLightProbesBaked());

    LightProbes& probes = MakeBox();
    lightmaps->SetLightProbes(&probes);
    EXPECT_EQ(&probes, GetLightProbes());
    EXPECT_TRUE(lightmaps->HasLightProbeTetrahedra());
    EXPECT_TRUE(lightmaps->AreLightProbesBaked());
    LightProbeContext context;
    context.Init(*lightmaps, *render);
    EXPECT_TRUE(context.HasProbeData());
    // The context points at the asset's own data and holds no copy, so the asset has to outlive
    // the context's use.
    EXPECT_EQ(&probes.GetData(), context.lightProbes);
    EXPECT_EQ(8u, context.bakedCoefficientCount);

    // Coefficients one short: the asset is no longer sampled.
    LogCapture log;
    // Copied into a separate vector because the setter replaces the asset's array, which must not
    // also be its source.
    const std::vector<SphericalHarmonicsL2> seven(probes.GetBakedCoefficients().begin(), probes.GetBakedCoefficients().begin() + 7);
    probes.SetBakedCoefficients(seven.data(), 7);
    EXPECT_FALSE(lightmaps->HasLightProbeTetrahedra());
    EXPECT_FALSE(lightmaps->AreLightProbesBaked());
    // The context keeps what it took at its last Init, so it has to be initialized again to notice
    // that the asset is no longer usable.
    context.Init(*lightmaps, *render);
    EXPECT_FALSE(context.HasProbeData());
    EXPECT_EQ(nullptr, context.lightProbes);
    EXPECT_NE(std::string::npos, log.Text().find("7 baked coefficients for 8 probes")) << log.Text();
}

// Writes the seeds of fuzz/LightProbesFuzzer: the box asset for the
// streamed and the safe reader, and one with a corner out of range.
TEST_F(LightProbesTest, DISABLED_WriteFuzzSeeds)
{
    // gtest skips tests whose names begin with DISABLED_ unless told to run them. This one needs
    // the output folder in the environment and, since fopen creates no directories, a
    // LightProbesFuzzer_seeds folder inside it.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    LightProbes& box = MakeBox();
    LightProbes& damaged = MakeBox();
    // The cast bypasses the setter, so the corner goes into the seed as stored data; 99 is far
    // beyond the last probe, 7.
    const_cast<LightProbes::LightProbeData&>(damaged.GetData()).m_Tetrahedralization.m_Tetrahedra[2].indices[1] = 99;
    struct Seed { const char* name; uint8_t mode; LightProbes* probes; };
    for (const Seed& seed : { Seed{ "box-streamed", 0, &box }, Seed{ "box-safe", 1, &box }, Seed{ "box-damaged-corner", 1, &damaged } })
    {
        // The two undamaged seeds carry identical asset bytes and differ only in the mode byte in
        // front of them.
        const dynamic_array<uint8_t> bytes = Bytes(*seed.probes);
        const std::string path = std::string(folder) + "/LightProbesFuzzer_seeds/" + seed.name;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // The mode byte comes first, 0 for the streamed reader and 1 for the safe one, and the
        // rest of the file is the serialized asset.
        fwrite(&seed.mode, 1, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}
}  // namespace light_probes_tests
