// The tessellation layer: a table of contour sets (holes, islands, touching
// corners, both orientations, concave outlines) each checked by sampling:
// every sample point is covered by exactly one triangle when the contours'
// nonzero winding number there is not zero, and by none otherwise; where GLU
// is present, its triangles for the same contours cover the same area over
// the same vertices. Also the refusals, damaged input and crossing contours,
// and the convex pieces of up to eight vertices merged from the triangles.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "External/libtess2/tesselator.h"
#if KORVI_HAVE_GLU
#include "External/libtess2/GluTriangulation.h"
#endif

namespace
{
// Each inner vector is one closed contour of flat x, y pairs. The last point joins the first
// without being repeated, and the order of the contours fixes the running source index that the
// tests map back to a point.
typedef std::vector<std::vector<float>> Contours;

struct Triangulation
{
    // Two floats per vertex, three indices per triangle and one source per vertex. Fans leaves
    // sources empty, so only results of Triangulate can be traced back to input points.
    std::vector<float> vertices;
    std::vector<int> indices;
    std::vector<int> sources;
};

// Runs one tessellation from start to end and copies the results before tessDeleteTess frees the
// arrays behind the getters. The output is only written when there is something to copy, so
// callers pass a fresh Triangulation; a reused one would keep its old contents when the region is
// empty.
bool Triangulate(const Contours& contours, Triangulation& out, int rule = TESS_WINDING_NONZERO)
{
    TESStesselator* tess = tessNewTess(nullptr);
    // The stride is in bytes, 8 for a tightly packed x, y pair, while the count is in points,
    // hence half the number of floats.
    for (const auto& c : contours)
        tessAddContour(tess, 2, c.data(), 2 * sizeof(float), int(c.size() / 2));
    const bool ok = tessTesselate(tess, rule, TESS_POLYGONS, 3, 2, nullptr) == 1;
    const int vertexCount = tessGetVertexCount(tess);
    const int elementCount = tessGetElementCount(tess);
    if (vertexCount)
    {
        out.vertices.assign(tessGetVertices(tess), tessGetVertices(tess) + 2 * vertexCount);
        out.sources.assign(tessGetVertexIndices(tess), tessGetVertexIndices(tess) + vertexCount);
    }
    if (elementCount)
        out.indices.assign(tessGetElements(tess), tessGetElements(tess) + 3 * elementCount);
    tessDeleteTess(tess);
    return ok;
}

// Counts signed crossings of a ray going from the point towards larger x. For Square(0, 0, 4, 4)
// and the point (2, 1), the right edge rises with side = 8, which adds one; the left edge falls
// with side = 8, which is not negative and adds nothing, so the winding is 1.
int WindingNumber(const Contours& contours, double px, double py)
{
    int winding = 0;
    for (const auto& c : contours)
    {
        const size_t n = c.size() / 2;
        for (size_t i = 0; i < n; ++i)
        {
            const double ax = c[2 * i], ay = c[2 * i + 1];
            const double bx = c[2 * ((i + 1) % n)], by = c[2 * ((i + 1) % n) + 1];
            const double side = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
            // One end of the height range is inclusive and the other is not, so a vertex exactly
            // at the ray's height counts for one of two edges passing through it rather than both.
            // Horizontal edges match neither branch.
            if (ay <= py && by > py && side > 0)
                ++winding;
            else if (ay > py && by <= py && side < 0)
                --winding;
        }
    }
    return winding;
}

// The three edge tests must share a sign, so triangles of either orientation work. A point on an
// edge gives a zero and counts as outside, as does every point for a triangle without area.
bool StrictlyInside(const float* v, const int* t, double px, double py)
{
    double s[3];
    for (int e = 0; e < 3; ++e)
    {
        const float* a = v + 2 * t[e];
        const float* b = v + 2 * t[(e + 1) % 3];
        s[e] = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
    }
    return (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0);
}

// Adds the triangles' absolute areas without regard to overlap, so doubled coverage raises the sum
// above the region's true area instead of hiding in it.
double CoveredArea(const std::vector<float>& v, const std::vector<int>& indices)
{
    double area = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const float* a = &v[2 * indices[t]];
        const float* b = &v[2 * indices[t + 1]];
        const float* c = &v[2 * indices[t + 2]];
        area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) * 0.5;
    }
    return area;
}

bool RuleFills(int rule, int winding)
{
    switch (rule)
    {
        // Compared with zero rather than one, because the remainder of a negative odd number is
        // negative in C++: -1 % 2 is -1.
        case TESS_WINDING_ODD: return winding % 2 != 0;
        case TESS_WINDING_NONZERO: return winding != 0;
        case TESS_WINDING_POSITIVE: return winding > 0;
        case TESS_WINDING_NEGATIVE: return winding < 0;
        // The remaining rule, TESS_WINDING_ABS_GEQ_TWO; an unknown rule would land here as well.
        default: return std::abs(winding) >= 2;
    }
}

// Every sample away from the edges covered once where the rule fills the
// contours' winding number there, never elsewhere.
void ExpectCoverageMatchesWinding(const Contours& contours, const Triangulation& t, const std::string& name,
                                  int rule = TESS_WINDING_NONZERO)
{
    // The bounds start inverted, so the first point sets both the minimum and the maximum.
    float minX = 1e30F, minY = 1e30F, maxX = -1e30F, maxY = -1e30F;
    for (const auto& c : contours)
        for (size_t i = 0; i + 1 < c.size(); i += 2)
        {
            minX = std::min(minX, c[i]);
            maxX = std::max(maxX, c[i]);
            minY = std::min(minY, c[i + 1]);
            maxY = std::max(maxY, c[i + 1]);
        }
    int wrong = 0;
    const int kSteps = 61;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j)
        {
            // Irrational-looking offsets keep samples off the lattice edges.
            const double px = minX - 0.5 + (maxX - minX + 1.0) * (i + 0.3719) / kSteps;
            // The grid reaches half a unit beyond the bounding box on each side, so stray
            // triangles just outside the outline are sampled too. For a shape 4 units high the
            // samples are 5 / 61, about 0.08, apart.
            const double py = minY - 0.5 + (maxY - minY + 1.0) * (j + 0.6183) / kSteps;
            int covered = 0;
            for (size_t k = 0; k + 2 < t.indices.size(); k += 3)
                covered += StrictlyInside(t.vertices.data(), &t.indices[k], px, py);
            const int expected = RuleFills(rule, WindingNumber(contours, px, py)) ? 1 : 0;
            // The counter only advances on a mismatch, because the second operand is not evaluated
            // otherwise. The first three wrong samples are reported, which already fails the test,
            // and the rest stay quiet to keep the log readable.
            if (covered != expected && wrong++ < 3)
                ADD_FAILURE() << name << ": (" << px << ", " << py << ") covered " << covered << " times, expected " << expected;
        }
}

// Turns the orientation round by walking the points from the back while keeping x before y: {1, 2,
// 3, 4} becomes {3, 4, 1, 2}. The unsigned index stops at 2, before i - 2 could wrap.
std::vector<float> Reversed(std::vector<float> c)
{
    std::vector<float> r;
    for (size_t i = c.size(); i >= 2; i -= 2)
    {
        r.push_back(c[i - 2]);
        r.push_back(c[i - 1]);
    }
    return r;
}

// Counter-clockwise as long as x0 < x1 and y0 < y1, so its interior has winding 1; wrapped in
// Reversed it serves as a hole.
std::vector<float> Square(float x0, float y0, float x1, float y1)
{
    return {x0, y0, x1, y0, x1, y1, x0, y1};
}

// Yields 2 * points vertices, alternating between the outer and inner radius and starting on the
// positive x axis. Equal radii give a regular polygon: Star(4, 2, 2) is an octagon.
std::vector<float> Star(int points, float outer, float inner)
{
    std::vector<float> c;
    for (int i = 0; i < 2 * points; ++i)
    {
        const float r = (i & 1) ? inner : outer;
        const float a = 3.14159265F * i / points;
        c.push_back(r * std::cos(a));
        c.push_back(r * std::sin(a));
    }
    return c;
}

// A comb of many teeth: a long ring with a reflex corner at every tooth.
std::vector<float> Comb(int teeth)
{
    std::vector<float> c = {0, 0, float(2 * teeth + 1), 0};
    // Runs from right to left, so the ring stays counter-clockwise after the bottom edge. There
    // are teeth + 1 prongs with a gap between neighbours, 4 * teeth + 4 points in all: 164 for
    // Comb(40).
    for (int t = teeth; t >= 0; --t)
    {
        const float x = float(2 * t + 1);
        c.insert(c.end(), {x, 5, x - 1, 5});
        // The last prong has no gap to its left. It ends at (0, 5), and the closing edge runs down
        // to (0, 0).
        if (t > 0)
            c.insert(c.end(), {x - 1, 1, x - 2, 1});
    }
    return c;
}

// A blob whose radius wanders from point to point, as traced sprite outlines do.
std::vector<float> NoisyBlob(int points, float radius, unsigned seed)
{
    std::vector<float> c;
    for (int i = 0; i < points; ++i)
    {
        // Unsigned arithmetic wraps by definition, so a given seed produces the same outline on
        // every run and a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        // Fifteen of the upper bits scale the radius to between 0.75 and 1 times the given one.
        // The angle only ever grows, so the outline cannot cross itself.
        const float r = radius * (0.75F + 0.25F * float((seed >> 16) & 0x7FFF) / 32767.0F);
        const float a = 6.2831853F * float(i) / float(points);
        c.push_back(r * std::cos(a));
        c.push_back(r * std::sin(a));
    }
    return c;
}

// Shoelace sum, made absolute so either orientation works. It equals the filled area only for a
// ring that does not cross itself.
double RingArea(const std::vector<float>& c)
{
    double area = 0;
    for (size_t i = 0; i < c.size(); i += 2)
    {
        const size_t j = (i + 2) % c.size();
        area += double(c[i]) * c[j + 1] - double(c[j]) * c[i + 1];
    }
    return std::fabs(area) * 0.5;
}

struct Case
{
    const char* name;
    Contours contours;
    // The area filled under the nonzero rule. Tests using another rule take it only to scale their
    // tolerance: the nested same-way squares have 100 here but fill 91 under the odd rule.
    double area;
};

std::vector<Case> Cases()
{
    // A strip of 9 by 1 with four prongs of 1 by 4 on it, which gives the expected 9 + 16 = 25.
    const float kComb[] = {0, 0, 9, 0, 9, 5, 8, 5, 8, 1, 6, 1, 6, 5, 5, 5, 5, 1, 3, 1, 3, 5, 2, 5, 2, 1, 1, 1, 1, 5, 0, 5};
    // Two unit squares drawn as a single ring that passes through (1, 1) twice, so one position
    // belongs to two places in the contour.
    const float kCornerTouch[] = {0, 0, 1, 0, 1, 1, 2, 1, 2, 2, 1, 2, 1, 1, 0, 1};
    std::vector<float> star = Star(5, 5.0F, 2.0F);
    double starArea = 0;
    for (size_t i = 0; i < star.size(); i += 2)
    {
        const size_t j = (i + 2) % star.size();
        starArea += star[i] * star[j + 1] - star[j] * star[i + 1];
    }
    const std::vector<float> comb = Comb(40);
    const std::vector<float> blob = NoisyBlob(500, 40.0F, 7u);
    // The blob's points lie at least 30 from the centre and the hole's at most 20, so the hole is
    // entirely inside and the two areas can simply be subtracted.
    const std::vector<float> hole = NoisyBlob(300, 20.0F, 11u);
    const std::vector<float> bigStar = Star(60, 30.0F, 12.0F);
    // The expected areas follow from the windings. The island case is 100 - 36 + 4 = 68, and the
    // touching hole is a triangle of area 6 taken out of 36, meeting the outline at the shared
    // vertex (0, 3).
    return {
        {"square", {Square(0, 0, 4, 4)}, 16},
        {"clockwise square", {Reversed(Square(0, 0, 4, 4))}, 16},
        {"square with a hole", {Square(0, 0, 10, 10), Reversed(Square(3, 3, 6, 6))}, 91},
        {"nested same-way squares fill both", {Square(0, 0, 10, 10), Square(3, 3, 6, 6)}, 100},
        {"island inside a hole", {Square(0, 0, 10, 10), Reversed(Square(2, 2, 8, 8)), Square(4, 4, 6, 6)}, 68},
        {"two apart", {Square(0, 0, 4, 4), Square(6, 0, 8, 2)}, 20},
        {"comb", {std::vector<float>(kComb, kComb + 32)}, 25},
        {"hole touching the outline", {{0, 0, 6, 0, 6, 6, 0, 6, 0, 3}, {0, 3, 3, 5, 3, 1}}, 30},
        {"pixels touching at a corner", {std::vector<float>(kCornerTouch, kCornerTouch + 16)}, 2},
        {"star", {star}, std::fabs(starArea) * 0.5},
        {"many holes", {Square(0, 0, 20, 4), Reversed(Square(1, 1, 2, 2)), Reversed(Square(5, 1, 7, 3)),
                        Reversed(Square(10, 2, 11, 3)), Reversed(Square(15, 1, 18, 2))}, 80 - 1 - 4 - 1 - 3},
        // Rings long enough to be cut with the point index.
        {"comb of forty teeth", {comb}, RingArea(comb)},
        {"noisy blob with a noisy hole", {blob, Reversed(hole)}, RingArea(blob) - RingArea(hole)},
        {"star of sixty points", {bigStar}, RingArea(bigStar)},
    };
}
}

TEST(Tess2, TrianglesCoverExactlyTheNonzeroRegionOfEveryCase)
{
    for (const Case& c : Cases())
    {
        Triangulation t;
        ASSERT_TRUE(Triangulate(c.contours, t)) << c.name;
        const int vertexCount = int(t.vertices.size() / 2);
        // A fatal check, because the area and coverage helpers below use these indices to read the
        // vertex array without testing them.
        for (int index : t.indices)
            ASSERT_TRUE(index >= 0 && index < vertexCount) << c.name;
        EXPECT_NEAR(c.area, CoveredArea(t.vertices, t.indices), 1e-4 * c.area) << c.name;
        // The area alone could match when an overlap makes up for a gap of the same size; sampling
        // tells the two apart.
        ExpectCoverageMatchesWinding(c.contours, t, c.name);
    }
}

#if KORVI_HAVE_GLU
TEST(Tess2, AgreesWithGluOnAreaAndVertices)
{
    for (const Case& c : Cases())
    {
        Triangulation ours;
        ASSERT_TRUE(Triangulate(c.contours, ours)) << c.name;
        GluTriangulation glu;
        glu.Run(c.contours, GLU_TESS_WINDING_NONZERO);
        ASSERT_FALSE(glu.failed) << c.name;
        std::vector<float> gluVertices;
        // GLU works in doubles. The input coordinates began as floats, so narrowing them gives
        // back the very same values, which the exact set comparison below depends on.
        for (double v : glu.vertices)
            gluVertices.push_back(float(v));
        std::vector<float> gluXY;
        for (size_t i = 0; i < gluVertices.size(); i += 3)
        {
            gluXY.push_back(gluVertices[i]);
            gluXY.push_back(gluVertices[i + 1]);
        }
        for (int index : glu.triangles)
            ASSERT_LT(size_t(index), gluXY.size() / 2) << c.name;
        EXPECT_NEAR(CoveredArea(gluXY, glu.triangles), CoveredArea(ours.vertices, ours.indices), 1e-4 * c.area) << c.name;
        // Positions are compared instead of indices, since the two tessellators may number
        // vertices differently. The sets also fold repeated positions together and take in only
        // vertices that a triangle uses.
        std::set<std::pair<float, float>> gluSet, ourSet;
        for (int index : glu.triangles)
            gluSet.insert({gluXY[2 * index], gluXY[2 * index + 1]});
        for (int index : ours.indices)
            ourSet.insert({ours.vertices[2 * index], ours.vertices[2 * index + 1]});
        EXPECT_EQ(gluSet, ourSet) << c.name;
    }
}
#endif

TEST(Tess2, OtherWindingRulesFollowTheNestingCount)
{
    // Winding 1 in the ring, 2 in the middle.
    const Contours nested = {Square(0, 0, 10, 10), Square(3, 3, 6, 6)};
    // With 91 units of winding 1 and 9 of winding 2, odd fills the ring alone, positive fills
    // both, and the last rule fills only the middle.
    const struct
    {
        int rule;
        double area;
    } rules[] = {{TESS_WINDING_ODD, 91}, {TESS_WINDING_POSITIVE, 100}, {TESS_WINDING_NEGATIVE, 0}, {TESS_WINDING_ABS_GEQ_TWO, 9}};
    for (const auto& r : rules)
    {
        Triangulation t;
        // The negative rule fills nothing here, and that must still count as success: the output
        // stays empty and its area is 0.
        ASSERT_TRUE(Triangulate(nested, t, r.rule));
        EXPECT_NEAR(r.area, CoveredArea(t.vertices, t.indices), 1e-4) << r.rule;
    }
}

TEST(Tess2, RefusesWhatItCannotProduceAndLeavesTheOutputsEmpty)
{
    struct AllocStandIn
    {
        int unused;
    } alloc;
    // Any non-null allocator has to be turned down, so the address of an unrelated struct is
    // enough to test it.
    EXPECT_EQ(nullptr, tessNewTess(reinterpret_cast<TESSalloc*>(&alloc)));
    const std::vector<float> square = Square(0, 0, 1, 1);
    // Each row departs from the accepted call below in one argument: the element type, a polygon
    // size too small or too large, the vertex size, or the winding rule.
    const struct
    {
        int rule, type, polySize, vertexSize;
    } refused[] = {{TESS_WINDING_NONZERO, TESS_BOUNDARY_CONTOURS, 3, 2}, {TESS_WINDING_NONZERO, TESS_POLYGONS, 2, 2},
                   {TESS_WINDING_NONZERO, TESS_POLYGONS, TESS_MAX_POLY_SIZE + 1, 2}, {TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 3},
                   {99, TESS_POLYGONS, 3, 2}};
    for (const auto& r : refused)
    {
        TESStesselator* tess = tessNewTess(nullptr);
        tessAddContour(tess, 2, square.data(), 8, 4);
        // A successful run first fills the outputs, so the zero counts and null pointers after the
        // refusal show that they were cleared, not merely never set.
        ASSERT_EQ(1, tessTesselate(tess, TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 2, nullptr));
        EXPECT_EQ(0, tessTesselate(tess, r.rule, r.type, r.polySize, r.vertexSize, nullptr));
        EXPECT_EQ(0, tessGetElementCount(tess));
        EXPECT_EQ(0, tessGetVertexCount(tess));
        EXPECT_EQ(nullptr, tessGetElements(tess));
        EXPECT_EQ(nullptr, tessGetVertices(tess));
        tessDeleteTess(tess);
    }
}

TEST(Tess2, DamagedContoursAreLeftOutAndStridedInputIsRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Records of 32 bytes with x and y first, as the sprite code passes them.
    struct Record
    {
        float x, y, other[6];
    };
    // The NaN in the first record's other field must do no harm, as only x and y are coordinates.
    // The NaN in the fourth record's x must cost that one point and leave the square intact.
    const Record square[5] = {{0, 0, {nan}}, {2, 0, {}}, {2, 2, {}}, {nan, 1, {}}, {0, 2, {}}};
    TESStesselator* tess = tessNewTess(nullptr);
    tessAddContour(tess, 2, square, sizeof(Record), 5);
    // From here on no contour may add anything: collinear points, only two points, one point
    // repeated, an infinite coordinate that leaves two usable points, a null pointer, and a stride
    // of 4 bytes that is too short for an x, y pair.
    const float line[] = {0, 0, 5, 5, 10, 10};
    tessAddContour(tess, 2, line, 8, 3);
    const float two[] = {0, 0, 1, 1};
    tessAddContour(tess, 2, two, 8, 2);
    const float repeated[] = {7, 7, 7, 7, 7, 7, 7, 7};
    tessAddContour(tess, 2, repeated, 8, 4);
    const float huge[] = {inf, 0, 1, 1, 0, 1};
    tessAddContour(tess, 2, huge, 8, 3);
    tessAddContour(tess, 2, nullptr, 8, 3);
    tessAddContour(tess, 2, two, 4, 2);
    ASSERT_EQ(1, tessTesselate(tess, TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 2, nullptr));
    // Just the square survives, with four corners and two triangles.
    ASSERT_EQ(2, tessGetElementCount(tess));
    ASSERT_EQ(4, tessGetVertexCount(tess));
    // The NaN point was skipped; the others map back to their input index.
    const TESSindex* sources = tessGetVertexIndices(tess);
    // The skipped point still uses up its number, so the last corner reports 4 and callers can
    // index their own records with it.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4}), std::vector<int>(sources, sources + 4));
    tessDeleteTess(tess);
}

TEST(Tess2, CrossingContoursAreFilledByEveryWindingRuleExactly)
{
    // A five-pointed star drawn in one stroke: winding 2 in the middle.
    std::vector<float> pentagram;
    for (int i = 0; i < 5; ++i)
    {
        // Starts at 90 degrees and advances by 144, two fifths of a turn, so each stroke skips a
        // corner and the ring goes round the centre twice.
        const float a = 1.5707963F + 2.5132741F * float(i);
        pentagram.push_back(10.0F * std::cos(a));
        pentagram.push_back(10.0F * std::sin(a));
    }
    // The cases reach windings of both signs and cancelled ones. The bow tie's left lobe has
    // winding 1 and its right lobe -1, so the positive and negative rules each fill one lobe; a
    // square with its reverse sums to zero, so no rule fills anything.
    const struct
    {
        const char* name;
        Contours contours;
    } cases[] = {
        {"bow tie", {{0, 0, 4, 4, 4, 0, 0, 4}}},
        {"overlapping squares", {Square(0, 0, 4, 4), Square(2, 2, 6, 6)}},
        {"spike through itself", {{0, 0, 10, 0, 10, 10, 0, 10, 5, -5, 5, 15}}},
        {"hole crossing the outline", {Square(0, 0, 4, 4), Reversed(Square(2, -1, 3, 5))}},
        {"pentagram", {pentagram}},
        {"the same square twice", {Square(0, 0, 4, 4), Square(0, 0, 4, 4)}},
        {"a square and its reverse", {Square(0, 0, 4, 4), Reversed(Square(0, 0, 4, 4))}},
        {"squares sharing part of an edge", {Square(0, 0, 4, 4), Square(4, 1, 8, 3)}},
        {"noisy blob crossed by a bar", {NoisyBlob(200, 20.0F, 3u), Square(-30, -2, 30, 2)}},
    };
    const int rules[] = {TESS_WINDING_ODD, TESS_WINDING_NONZERO, TESS_WINDING_POSITIVE, TESS_WINDING_NEGATIVE,
                         TESS_WINDING_ABS_GEQ_TWO};
    for (const auto& c : cases)
        for (int rule : rules)
        {
            const std::string name = std::string(c.name) + ", rule " + std::to_string(rule);
            Triangulation t;
            ASSERT_TRUE(Triangulate(c.contours, t, rule)) << name;
            const int vertexCount = int(t.vertices.size() / 2);
            for (int index : t.indices)
                ASSERT_TRUE(index >= 0 && index < vertexCount) << name;
            ExpectCoverageMatchesWinding(c.contours, t, name, rule);
            // Input vertices name their source; crossing points have none.
            int inputCount = 0;
            // Source indices run on through all contours in the order they were added, so the
            // valid range is the total number of points.
            for (const auto& contour : c.contours)
                inputCount += int(contour.size() / 2);
            for (int v = 0; v < vertexCount; ++v)
            {
                const int source = t.sources[v];
                if (source == int(TESS_UNDEF))
                    continue;
                ASSERT_TRUE(source >= 0 && source < inputCount) << name;
                int k = source;
                const std::vector<float>* owner = nullptr;
                // Takes off each contour's point count until the index falls inside one. With two
                // squares, source 5 becomes 1 in the second, which for Square(2, 2, 6, 6) is the
                // corner (6, 2). The range check above guarantees that an owner is found.
                for (const auto& contour : c.contours)
                {
                    if (k < int(contour.size() / 2))
                    {
                        owner = &contour;
                        break;
                    }
                    k -= int(contour.size() / 2);
                }
                // Compared exactly: a vertex that claims an input source must carry that point's
                // coordinates unchanged.
                EXPECT_EQ((*owner)[2 * k], t.vertices[2 * v]) << name;
                EXPECT_EQ((*owner)[2 * k + 1], t.vertices[2 * v + 1]) << name;
            }
#if KORVI_HAVE_GLU
            GluTriangulation glu;
            // Adding the rule to GLU's first winding constant works only while the TESS_WINDING
            // values count from zero in the same order as GLU's consecutive ones.
            glu.Run(c.contours, GLenum(GLU_TESS_WINDING_ODD + rule));
            ASSERT_FALSE(glu.failed) << name;
            std::vector<float> gluXY;
            for (size_t i = 0; i + 2 < glu.vertices.size(); i += 3)
            {
                gluXY.push_back(float(glu.vertices[i]));
                gluXY.push_back(float(glu.vertices[i + 1]));
            }
            // An absolute tolerance, since several case and rule pairs fill nothing and a relative
            // one would shrink to zero.
            EXPECT_NEAR(CoveredArea(gluXY, glu.triangles), CoveredArea(t.vertices, t.indices), 1e-3) << name;
#endif
        }
}

namespace
{
struct Pieces
{
    std::vector<float> vertices;
    // One list of vertex indices per piece with the padding already removed, so each list's size
    // is its real vertex count.
    std::vector<std::vector<int>> pieces;
};

// The counterpart of Triangulate for larger polygons. Every element takes up polySize slots, and
// shorter ones are filled up with TESS_UNDEF: a triangle at size 6 has three indices and then
// three unused slots. The padding is checked here, so callers need not look at it.
bool Decompose(const Contours& contours, int rule, int polySize, Pieces& out)
{
    TESStesselator* tess = tessNewTess(nullptr);
    for (const auto& c : contours)
        tessAddContour(tess, 2, c.data(), 2 * sizeof(float), int(c.size() / 2));
    const bool ok = tessTesselate(tess, rule, TESS_POLYGONS, polySize, 2, nullptr) == 1;
    const int vertexCount = tessGetVertexCount(tess);
    if (vertexCount)
        out.vertices.assign(tessGetVertices(tess), tessGetVertices(tess) + 2 * vertexCount);
    const TESSindex* elements = tessGetElements(tess);
    for (int e = 0; e < tessGetElementCount(tess); ++e)
    {
        std::vector<int> piece;
        // The bound is tested before the slot is read, so a full piece without any padding does
        // not run on into the next element.
        for (int k = 0; k < polySize && elements[e * polySize + k] != TESS_UNDEF; ++k)
            piece.push_back(elements[e * polySize + k]);
        // Nothing after the first unused slot.
        for (int k = int(piece.size()); k < polySize; ++k)
            EXPECT_EQ(TESS_UNDEF, elements[e * polySize + k]);
        out.pieces.push_back(piece);
    }
    tessDeleteTess(tess);
    return ok;
}

// Positive when the point lies to the left of the line from a to b. Coordinates are widened before
// subtracting, so the differences are not rounded to float.
double Cross2(const float* a, const float* b, double px, double py)
{
    return (double(b[0]) - a[0]) * (py - a[1]) - (double(b[1]) - a[1]) * (px - a[0]);
}

// Counter-clockwise, convex (no right turn) and of positive area.
bool ConvexCounterClockwise(const std::vector<float>& v, const std::vector<int>& piece)
{
    const size_t n = piece.size();
    double area = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float* a = &v[2 * piece[i]];
        const float* b = &v[2 * piece[(i + 1) % n]];
        const float* c = &v[2 * piece[(i + 2) % n]];
        // The small allowance accepts three vertices in a line, which is still convex. A piece
        // whose vertices all lie on one line passes every turn and is caught by the area check at
        // the end.
        if (Cross2(a, b, c[0], c[1]) < -1e-9)
            return false;
        area += double(a[0]) * b[1] - double(b[0]) * a[1];
    }
    return area > 0;
}

// Signed on purpose, unlike CoveredArea: a clockwise piece would lower the total instead of
// passing for filled area.
double PieceArea(const std::vector<float>& v, const std::vector<int>& piece)
{
    double area = 0;
    for (size_t i = 0; i < piece.size(); ++i)
    {
        const float* a = &v[2 * piece[i]];
        const float* b = &v[2 * piece[(i + 1) % piece.size()]];
        area += double(a[0]) * b[1] - double(b[0]) * a[1];
    }
    return area * 0.5;
}

// Relies on the piece being convex and counter-clockwise, so that inside means left of every edge.
// A point on an edge is not inside.
bool StrictlyInsidePiece(const std::vector<float>& v, const std::vector<int>& piece, double px, double py)
{
    for (size_t i = 0; i < piece.size(); ++i)
        if (Cross2(&v[2 * piece[i]], &v[2 * piece[(i + 1) % piece.size()]], px, py) <= 0)
            return false;
    return true;
}

// The pieces as triangle fans, for the triangle checks above.
Triangulation Fans(const Pieces& p)
{
    Triangulation t;
    t.vertices = p.vertices;
    // A fan from the first vertex covers a convex piece exactly, giving two triangles fewer than
    // it has vertices: six for an octagon.
    for (const auto& piece : p.pieces)
        for (size_t k = 1; k + 1 < piece.size(); ++k)
            t.indices.insert(t.indices.end(), {piece[0], piece[k], piece[k + 1]});
    return t;
}
}

TEST(Tess2, ConvexPiecesCoverExactlyTheTrianglesRegionWithinTheVertexLimit)
{
    std::vector<Case> cases = Cases();
    // An L with one reflex corner, 4 - 1 = 3 in area, given in both orientations because the
    // pieces must come out counter-clockwise either way.
    cases.push_back({"clockwise L", {{0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0}}, 3});
    cases.push_back({"counter-clockwise L", {Reversed({0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0})}, 3});
    for (const Case& c : cases)
    {
        Triangulation triangles;
        ASSERT_TRUE(Triangulate(c.contours, triangles, TESS_WINDING_ODD)) << c.name;
        // The unmerged count is the ceiling for every polygon size below, as merging can only join
        // triangles.
        const size_t triangleCount = triangles.indices.size() / 3;
        for (int polySize : {4, 6, TESS_MAX_POLY_SIZE})
        {
            const std::string name = std::string(c.name) + ", up to " + std::to_string(polySize);
            Pieces p;
            ASSERT_TRUE(Decompose(c.contours, TESS_WINDING_ODD, polySize, p)) << name;
            ASSERT_FALSE(p.pieces.empty()) << name;
            // The same vertices as the triangles, fewer or as many pieces.
            EXPECT_EQ(triangles.vertices, p.vertices) << name;
            EXPECT_LE(p.pieces.size(), triangleCount) << name;
            double area = 0;
            for (const auto& piece : p.pieces)
            {
                ASSERT_GE(piece.size(), 3u) << name;
                ASSERT_LE(piece.size(), size_t(polySize)) << name;
                for (int index : piece)
                    ASSERT_TRUE(index >= 0 && index < int(p.vertices.size() / 2)) << name;
                EXPECT_TRUE(ConvexCounterClockwise(p.vertices, piece)) << name;
                // The signed areas are summed, and the total must match the triangles' area.
                area += PieceArea(p.vertices, piece);
            }
            // The odd rule's area: the triangles' and GLU's.
            EXPECT_NEAR(CoveredArea(triangles.vertices, triangles.indices), area, 1e-4 * c.area) << name;
#if KORVI_HAVE_GLU
            GluTriangulation glu;
            glu.Run(c.contours, GLU_TESS_WINDING_ODD);
            ASSERT_FALSE(glu.failed) << name;
            std::vector<float> gluXY;
            for (size_t i = 0; i + 2 < glu.vertices.size(); i += 3)
                gluXY.insert(gluXY.end(), {float(glu.vertices[i]), float(glu.vertices[i + 1])});
            EXPECT_NEAR(CoveredArea(gluXY, glu.triangles), area, 1e-4 * c.area) << name;
#endif
            ExpectCoverageMatchesWinding(c.contours, Fans(p), name, TESS_WINDING_ODD);
        }
    }
}

TEST(Tess2, MergingGivesTheFewPiecesAShapeNeedsAndTrianglesStayAsTheyWere)
{
    // The counts are exact, so a change to the merge order that leaves more pieces fails here even
    // if the coverage is still right. The L needs one cut at its reflex corner, hence two pieces.
    const struct
    {
        const char* name;
        Contours contours;
        size_t pieces;
    } cases[] = {
        {"square", {Square(0, 0, 4, 4)}, 1},
        {"clockwise square", {Reversed(Square(0, 0, 4, 4))}, 1},
        // Points of a regular octagon: one piece; with a ninth, two.
        {"octagon", {Star(4, 2.0F, 2.0F)}, 1},
        {"clockwise L", {{0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0}}, 2},
        {"square with a hole", {Square(0, 0, 10, 10), Reversed(Square(3, 3, 6, 6))}, 4},
    };
    for (const auto& c : cases)
    {
        Pieces p;
        ASSERT_TRUE(Decompose(c.contours, TESS_WINDING_ODD, TESS_MAX_POLY_SIZE, p)) << c.name;
        EXPECT_EQ(c.pieces, p.pieces.size()) << c.name;
        // A piece of the ring never reaches into the hole.
        for (const auto& piece : p.pieces)
            EXPECT_FALSE(std::string(c.name) == "square with a hole" && StrictlyInsidePiece(p.vertices, piece, 4.5, 4.5)) << c.name;
    }
    // Size 3 is the triangles themselves, unpadded.
    const Contours comb = {Comb(10)};
    Triangulation triangles;
    ASSERT_TRUE(Triangulate(comb, triangles, TESS_WINDING_ODD));
    Pieces p;
    ASSERT_TRUE(Decompose(comb, TESS_WINDING_ODD, 3, p));
    std::vector<int> flat;
    for (const auto& piece : p.pieces)
        flat.insert(flat.end(), piece.begin(), piece.end());
    // Compares order as well as content: asking for size 3 through Decompose must give the same
    // index list, element by element, as Triangulate does.
    EXPECT_EQ(triangles.indices, flat);
}
