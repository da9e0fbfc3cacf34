#include "Runtime/AI/ObstacleAvoidance.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
const float kTouchDistanceSqr = 0.0025f;
const float kBoundaryWeight = 0.5f;
const float kSideShift = 0.04f;
const float kTiny = 0.000001f;

inline float Dot2(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1]; }
inline float Len2(float x, float z) { return std::sqrt(x * x + z * z); }

// Squared distance from p to segment a-b, all x-z pairs.
float DistPtSegSqr2(const float* p, const float* a, const float* b)
{
    const float dx = b[0] - a[0], dz = b[1] - a[1];
    const float d = dx * dx + dz * dz;
    float t = d > 0.0f ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dz) / d : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float x = a[0] + t * dx - p[0], z = a[1] + t * dz - p[1];
    return x * x + z * z;
}

// cos and sin of k * pi / n for k = 0 .. 2n - 1, n = 1 .. 7.
struct PatternTurns
{
    float cosines[14];
    float sines[14];
};
const PatternTurns* MakeTurns()
{
    static PatternTurns table[8];
    for (int d = 1; d <= 7; ++d)
        for (int k = 0; k < 2 * d; ++k)
        {
            const double a = double(k) * 3.14159265358979323846 / double(d);
            table[d].cosines[k] = float(std::cos(a));
            table[d].sines[k] = float(std::sin(a));
        }
    return table;
}
const PatternTurns& Turns(int n)
{
    static const PatternTurns* const table = MakeTurns();
    return table[n];
}

// The relative slack of the circle test before its square root.
const double kSweepMargin = 1.0 / 65536.0;

// Below this a wall's time is found by dividing: half of it stays normal.
const float kMinWallShortcut = 1e-30f;

// The next float above a positive finite one.
inline float NextFloatUp(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    ++bits;
    std::memcpy(&v, &bits, sizeof(bits));
    return v;
}

// Inside already: an early, scaled time instead of a negative one.
inline float RemapOverlap(float t0, float t1) { return (t0 < 0.0f && t1 > 0.0f) ? -2.0f * t0 / t1 : t0; }
}

dtObstacleAvoidanceQuery* dtAllocObstacleAvoidanceQuery()
{
    void* memory = dtAlloc(int(sizeof(dtObstacleAvoidanceQuery)));
    return memory ? new (memory) dtObstacleAvoidanceQuery() : nullptr;
}

void dtFreeObstacleAvoidanceQuery(dtObstacleAvoidanceQuery* query)
{
    if (!query)
        return;
    query->~dtObstacleAvoidanceQuery();
    dtFree(query);
}

dtObstacleAvoidanceQuery::dtObstacleAvoidanceQuery()
    : m_HorizonTime(0.0f), m_InverseHorizonTime(0.0f), m_InverseMaxSpeed(0.0f)
{
    m_Params = dtObstacleAvoidanceParams{0.7f, 0.2f, 0.1f, 2.0f, 7, 3, 3};
    const float origin[3] = {0, 0, 0};
    reset(origin, 0.0f, 0.0f);
}

void dtObstacleAvoidanceQuery::reset(const float* position, float radius, float height)
{
    m_CircleCount = 0;
    m_BoundaryCount = 0;
    m_SegmentCount = 0;
    dtVcopy(m_Position, position);
    m_Radius = radius;
    m_Height = height;
}

void dtObstacleAvoidanceQuery::addCircle(const float* position, float radius, float weight, const float* velocity, const float*)
{
    if (m_CircleCount >= kMaxCircles)
        return;
    Circle& c = m_Circles[m_CircleCount++];
    c.position[0] = position[0];
    c.position[1] = position[2];
    c.velocity[0] = velocity[0];
    c.velocity[1] = velocity[2];
    c.radius = radius + m_Radius;
    c.weight = weight;
}

void dtObstacleAvoidanceQuery::addBoundarySegment(const float* start, const float* end)
{
    if (m_BoundaryCount >= kMaxSegments)
        return;
    const float p[2] = {m_Position[0], m_Position[2]};
    const float a[2] = {start[0], start[2]}, b[2] = {end[0], end[2]};
    const bool touch = DistPtSegSqr2(p, a, b) < kTouchDistanceSqr;
    // A wall seen from behind cannot be hit.
    if (!touch && (b[1] - a[1]) * (p[0] - a[0]) - (b[0] - a[0]) * (p[1] - a[1]) < 0.0f)
        return;
    BoundarySegment& s = m_Boundary[m_BoundaryCount++];
    s.start[0] = a[0];
    s.start[1] = a[1];
    s.end[0] = b[0];
    s.end[1] = b[1];
    s.weight = kBoundaryWeight;
    s.touch = touch;
}

void dtObstacleAvoidanceQuery::addObstacleSegment(const float* start, const float* end, const float* velocity, float radius, float weight)
{
    if (m_SegmentCount >= kMaxSegments)
        return;
    ObstacleSegment& s = m_Segments[m_SegmentCount++];
    s.start[0] = start[0];
    s.start[1] = start[1];
    s.end[0] = end[0];
    s.end[1] = end[1];
    s.velocity[0] = velocity[0];
    s.velocity[1] = velocity[2];
    s.centre[0] = s.centre[1] = 0.0f;
    s.direction[0] = s.direction[1] = 0.0f;
    s.halfLength = 0.0f;
    s.radius = radius;
    s.weight = weight;
}

int dtObstacleAvoidanceQuery::addCapsule(const float* centre, const float* extents, const float* axisY, const float* velocity)
{
    float points[4], radius = 0.0f;
    const int n = CalculateClippedCapsule(points, &radius, centre, extents, axisY, m_Position[1], m_Position[1] + m_Height);
    for (int i = 0; i < n; ++i)
    {
        const float p[3] = {points[i * 2], 0.0f, points[i * 2 + 1]};
        addCircle(p, radius, 1.0f, velocity, velocity);
    }
    if (n == 2)
        addObstacleSegment(points, points + 2, velocity, radius + m_Radius, 1.0f);
    return n;
}

void dtObstacleAvoidanceQuery::addBox(const float* centre, const float* extents, const float* axisX, const float* axisY, const float* axisZ,
    const float* velocity)
{
    float corners[24], edges[48], points[24];
    CalculateOrientedBoxCorners(corners, centre, extents, axisX, axisY, axisZ);
    const int n = CalculateExpandedClippedBoxConvexHull(edges, points, corners, m_Position[1], m_Position[1] + m_Height, m_Radius);
    if (n < 3)
        return;
    const float agent[2] = {m_Position[0], m_Position[2]};
    bool facing[12];
    for (int j = 0; j < n; ++j)
    {
        const int k = (j + 1) % n;
        const float e[2] = {points[k * 2] - points[j * 2], points[k * 2 + 1] - points[j * 2 + 1]};
        const float f[2] = {agent[0] - points[j * 2], agent[1] - points[j * 2 + 1]};
        facing[j] = DistPtSegSqr2(agent, &edges[j * 4], &edges[j * 4 + 2]) < kTouchDistanceSqr || (e[1] * f[0] - e[0] * f[1]) <= 0.0f;
    }
    for (int k = 0; k < n; ++k)
    {
        const int j = (k + n - 1) % n;
        if (facing[j])
            addObstacleSegment(&points[j * 2], &points[k * 2], velocity, m_Radius, 1.0f);
        if (facing[j] || facing[k])
        {
            const float p[3] = {points[k * 2], 0.0f, points[k * 2 + 1]};
            addCircle(p, 0.0f, 1.0f, velocity, velocity);
        }
    }
}

void dtObstacleAvoidanceQuery::prepare(const float*, const float*, float, float, float maxSpeed, float horizonTime,
    const dtObstacleAvoidanceParams* params)
{
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        ObstacleSegment& s = m_Segments[i];
        s.centre[0] = (s.start[0] + s.end[0]) * 0.5f;
        s.centre[1] = (s.start[1] + s.end[1]) * 0.5f;
        const float dx = s.end[0] - s.start[0], dz = s.end[1] - s.start[1];
        const float length = Len2(dx, dz);
        if (length >= kTiny)
        {
            s.direction[0] = dx / length;
            s.direction[1] = dz / length;
            s.halfLength = length * 0.5f;
        }
        else
        {
            s.direction[0] = s.direction[1] = 0.0f;
            s.halfLength = 0.0f;
        }
    }
    m_Params = *params;
    m_HorizonTime = horizonTime;
    m_InverseHorizonTime = 1.0f / horizonTime;
    m_InverseMaxSpeed = 1.0f / maxSpeed;
}

// What scoring a candidate needs of each obstacle that does not depend on
// the candidate, worked out once per agent: the same operations in the same
// order as processSample, so every sample scores bit for bit as there.
struct dtObstacleAvoidanceQuery::PreparedScene
{
    // Circles: the velocity the candidate is taken relative to, the offset
    // from the agent and its squared length less the squared radius.
    float circleBase[kMaxCircles][2];
    float circleOffset[kMaxCircles][2];
    float circleC[kMaxCircles];
    // Walls: direction, agent offset from the start, the ray's numerator.
    float wallDirection[kMaxSegments][2];
    float wallOffset[kMaxSegments][2];
    float wallNumerator[kMaxSegments];
    // Wall indices, the touched ones first.
    uint8_t walls[kMaxSegments];
    int touchedCount;
    // Obstacle segments.
    float segmentBase[kMaxSegments][2];
    float segmentAlong[kMaxSegments];  // direction . (agent - centre)
    float segmentAcross[kMaxSegments]; // normal . (agent - centre)
    float segmentNormal[kMaxSegments][2];
    float segmentDelta[kMaxSegments][3]; // end - start, its squared length
    float segmentCircleOffset[kMaxSegments][2];
    float segmentCircleC[kMaxSegments];
    // The impact term of a sample that hits nothing.
    float impactAtHorizon;
};

void dtObstacleAvoidanceQuery::prepareScene(PreparedScene& scene, const float* pos, const float* currentVelocity) const
{
    scene.impactAtHorizon = m_Params.impactTimeWeight / (0.1f + m_HorizonTime * m_InverseHorizonTime);
    for (int i = 0; i < m_CircleCount; ++i)
    {
        const Circle& c = m_Circles[i];
        scene.circleBase[i][0] = c.weight * c.velocity[0] + (1.0f - c.weight) * currentVelocity[0];
        scene.circleBase[i][1] = c.weight * c.velocity[1] + (1.0f - c.weight) * currentVelocity[1];
        const float sx = c.position[0] - pos[0], sz = c.position[1] - pos[1];
        scene.circleOffset[i][0] = sx;
        scene.circleOffset[i][1] = sz;
        scene.circleC[i] = sx * sx + sz * sz - c.radius * c.radius;
    }
    scene.touchedCount = 0;
    for (int i = 0; i < m_BoundaryCount; ++i)
        if (m_Boundary[i].touch)
            scene.walls[scene.touchedCount++] = uint8_t(i);
    for (int i = 0, k = scene.touchedCount; i < m_BoundaryCount; ++i)
        if (!m_Boundary[i].touch)
            scene.walls[k++] = uint8_t(i);
    for (int i = 0; i < m_BoundaryCount; ++i)
    {
        const BoundarySegment& s = m_Boundary[i];
        const float ds[2] = {s.end[0] - s.start[0], s.end[1] - s.start[1]};
        const float dp[2] = {pos[0] - s.start[0], pos[1] - s.start[1]};
        scene.wallDirection[i][0] = ds[0];
        scene.wallDirection[i][1] = ds[1];
        scene.wallOffset[i][0] = dp[0];
        scene.wallOffset[i][1] = dp[1];
        scene.wallNumerator[i] = ds[1] * dp[0] - ds[0] * dp[1];
    }
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        const ObstacleSegment& s = m_Segments[i];
        scene.segmentBase[i][0] = s.weight * s.velocity[0] + (1.0f - s.weight) * currentVelocity[0];
        scene.segmentBase[i][1] = s.weight * s.velocity[1] + (1.0f - s.weight) * currentVelocity[1];
        const float rel[2] = {pos[0] - s.centre[0], pos[1] - s.centre[1]};
        scene.segmentAlong[i] = Dot2(s.direction, rel);
        const float normal[2] = {-s.direction[1], s.direction[0]};
        scene.segmentNormal[i][0] = normal[0];
        scene.segmentNormal[i][1] = normal[1];
        scene.segmentAcross[i] = Dot2(normal, rel);
        const float dx = s.end[0] - s.start[0], dz = s.end[1] - s.start[1];
        scene.segmentDelta[i][0] = dx;
        scene.segmentDelta[i][1] = dz;
        scene.segmentDelta[i][2] = dx * dx + dz * dz;
        const float sx = s.centre[0] - pos[0], sz = s.centre[1] - pos[1];
        scene.segmentCircleOffset[i][0] = sx;
        scene.segmentCircleOffset[i][1] = sz;
        scene.segmentCircleC[i] = sx * sx + sz * sz - s.radius * s.radius;
    }
}

namespace
{
// The earliest time a point from the agent moving with v meets a circle
// (s: its centre less the agent, c: s.s less its squared radius); false on a
// miss. The exit time only when already inside.
// With a bound, false too when the time cannot fall below it: a float
// quotient rounds to at least a float the exact one reaches, and a product
// of two floats is exact in double, so the test costs no division and
// changes no result.
inline bool SweepPrepared(const float* s, float c, const float* v, float& t0, float bound = -1.0f)
{
    const float a = Dot2(v, v);
    if (a < 0.0001f)
        return false;
    const float b = Dot2(v, s);
    const float d = b * b - a * c;
    if (d < 0.0f)
        return false;
    if (bound >= 0.0f)
    {
        // Before the root: b - rd rounds within 2^-24 of itself and rd
        // within 2^-24 of the true root, so when the root is clearly below
        // b - bound a (the margins dwarf the double's own rounding), the
        // time is later than the bound whatever the float roundings do.
        const double m = (double(b) - double(bound) * double(a) * (1.0 + kSweepMargin)) * (1.0 - kSweepMargin);
        if (m > 0.0 && double(d) <= m * m * (1.0 - kSweepMargin))
            return false;
    }
    const float rd = std::sqrt(d);
    const float x = b - rd;
    if (bound >= 0.0f && x >= 0.0f && double(x) >= double(bound) * double(a))
        return false;
    t0 = x / a;
    if (t0 < 0.0f)
        t0 = RemapOverlap(t0, (b + rd) / a);
    return true;
}
}

inline float dtObstacleAvoidanceQuery::velocityTerms(const float* candidate, const float* currentVelocity, const float* desiredVelocity) const
{
    const float dvx = desiredVelocity[0] - candidate[0], dvz = desiredVelocity[1] - candidate[1];
    const float cvx = currentVelocity[0] - candidate[0], cvz = currentVelocity[1] - candidate[1];
    return m_Params.desiredVelocityWeight * Len2(dvx, dvz) * m_InverseMaxSpeed + m_Params.currentVelocityWeight * Len2(cvx, cvz) * m_InverseMaxSpeed;
}

// Inlined into the sampler: called up to 66 times an agent, its call and
// saved registers cost about a tenth of the sampling.
__attribute__((always_inline)) inline float dtObstacleAvoidanceQuery::scoreSample(const PreparedScene& scene, const float* candidate, const float* pos,
    float velocityTerms, float bound) const
{
    const float impactWeight = m_Params.impactTimeWeight;
    // The time of impact only ever drops, and with a non-negative weight the
    // penalty only grows as it does: once the penalty at the time found so
    // far reaches the bound, the sample cannot beat it and the rest of the
    // obstacles are skipped. The earliest time is a minimum, so the order in
    // which obstacles are visited does not change it. Callers pass FLT_MAX
    // for a negative weight.
    const bool prune = bound < FLT_MAX;
    float tmin = m_HorizonTime;
    float penalty = velocityTerms + scene.impactAtHorizon;
    if (prune && penalty >= bound)
        return penalty;
    auto beaten = [&]() {
        if (!prune)
            return false;
        penalty = velocityTerms + impactWeight / (0.1f + tmin * m_InverseHorizonTime);
        return penalty >= bound;
    };
    // A wall's time is its ray parameter over the weight; with the usual
    // weight of one half that doubling is exact, so a parameter of at least
    // the float above tmin / 2 is a later time, known without dividing (see
    // SweepPrepared). Only while tmin / 2 is a normal float.
    float laterWall = 0.0f;
    auto updateLaterWall = [&]() {
        laterWall = tmin >= kMinWallShortcut ? NextFloatUp(tmin * 0.5f) : 0.0f;
    };
    // Touched walls first: one the candidate heads into ends the search.
    for (int k = 0; k < scene.touchedCount; ++k)
    {
        const float* ds = scene.wallDirection[scene.walls[k]];
        if (ds[1] * candidate[0] - ds[0] * candidate[1] <= 0.0f)
        {
            tmin = 0.0f;
            break;
        }
    }
    // Then the circles, whose hits are the ones that usually count, so that
    // the walls after them are mostly passed over as later than the time
    // found (a minimum does not depend on the order of its terms).
    if (tmin > 0.0f)
    {
        for (int i = 0; i < m_CircleCount; ++i)
        {
            const float v[2] = {candidate[0] - scene.circleBase[i][0], candidate[1] - scene.circleBase[i][1]};
            float t0;
            if (!SweepPrepared(scene.circleOffset[i], scene.circleC[i], v, t0, tmin))
                continue;
            if (t0 >= 0.0f && t0 < tmin)
            {
                tmin = t0;
                if (beaten())
                    return penalty;
            }
        }
    }
    if (scene.touchedCount < m_BoundaryCount)
        updateLaterWall();
    for (int k = scene.touchedCount; k < m_BoundaryCount && tmin > 0.0f; ++k)
    {
        const int i = scene.walls[k];
        const float* ds = scene.wallDirection[i];
        const float den = candidate[1] * ds[0] - candidate[0] * ds[1];
        if (std::fabs(den) < kTiny)
            continue;
        if (laterWall > 0.0f && m_Boundary[i].weight == kBoundaryWeight)
        {
            const double num = scene.wallNumerator[i], reach = double(laterWall) * double(den);
            if (den > 0.0f ? num >= reach : num <= reach)
                continue;
        }
        const float t = scene.wallNumerator[i] / den;
        if (t < 0.0f)
            continue;
        const float time = t / m_Boundary[i].weight;
        if (!(time <= tmin))
            continue;
        // Where along the wall the ray crosses, only for a crossing that is sooner.
        const float* dp = scene.wallOffset[i];
        const float sp = (candidate[1] * dp[0] - candidate[0] * dp[1]) / den;
        if (!(sp < 0.0f || sp > 1.0f))
        {
            tmin = time;
            if (beaten())
                return penalty;
            updateLaterWall();
        }
    }
    for (int i = 0; i < m_SegmentCount && tmin > 0.0f; ++i)
    {
        const ObstacleSegment& s = m_Segments[i];
        const float v[2] = {candidate[0] - scene.segmentBase[i][0], candidate[1] - scene.segmentBase[i][1]};
        float t0 = 0.0f;
        if (s.halfLength == 0.0f)
        {
            if (!SweepPrepared(scene.segmentCircleOffset[i], scene.segmentCircleC[i], v, t0))
                continue;
        }
        else
        {
            float lo = -FLT_MAX, hi = FLT_MAX;
            bool constrained = false;
            const float p = scene.segmentAlong[i], w = Dot2(s.direction, v);
            if (std::fabs(w) > kTiny)
            {
                float a = -(p - s.halfLength) / w, b = -(p + s.halfLength) / w;
                if (a > b)
                    dtSwap(a, b);
                lo = dtMax(lo, a);
                hi = dtMin(hi, b);
                constrained = true;
            }
            const float q = scene.segmentAcross[i], u = Dot2(scene.segmentNormal[i], v);
            if (std::fabs(u) > kTiny)
            {
                float a = -(q - s.radius) / u, b = -(q + s.radius) / u;
                if (a > b)
                    dtSwap(a, b);
                lo = dtMax(lo, a);
                hi = dtMin(hi, b);
                constrained = true;
            }
            if (!constrained || lo > hi)
                continue;
            t0 = RemapOverlap(lo, hi);
        }
        // Hits near the middle of an edge count as sooner than at its ends.
        const float h[2] = {pos[0] + v[0] * t0, pos[1] + v[1] * t0};
        const float dx = scene.segmentDelta[i][0], dz = scene.segmentDelta[i][1], d = scene.segmentDelta[i][2];
        float t = d > 0.0f ? ((h[0] - s.start[0]) * dx + (h[1] - s.start[1]) * dz) / d : 0.0f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const float k = 1.0f - 2.0f * t;
        t0 *= 0.5f + 0.5f * k * k;
        if (t0 >= 0.0f && t0 < tmin)
        {
            tmin = t0;
            if (beaten())
                return penalty;
        }
    }
    return velocityTerms + impactWeight / (0.1f + tmin * m_InverseHorizonTime);
}

// A level's candidates (centre plus pattern point times radius) and their
// velocity terms, four at a time where there are float lanes: the lanes do
// the very operations of the scalar code, each rounded alike, so the values
// are bit for bit the scalar ones (and those of builds without lanes).
// The lanes fill entries up to the next multiple of four.
// Also which candidates are within the speed limit (squared length not
// above limit), and which of those could only lose to a penalty of bound:
// their velocity terms plus floorPenalty, the least the impact term can add,
// reach it. Bit i for candidate i.
uint32_t dtObstacleAvoidanceQuery::levelCandidates(const float* px, const float* pz, int count, const float* centre, float radius,
    const float* currentVelocity, const float* desiredVelocity, float limit, float floorPenalty, float bound,
    float (*candidates)[kMaxLevelCandidates], float* terms, uint32_t* hopeless) const
{
    uint32_t within = 0, lost = 0;
#if defined(__SSE2__)
    const __m128 cx = _mm_set1_ps(centre[0]), cz = _mm_set1_ps(centre[1]), r = _mm_set1_ps(radius);
    const __m128 dx = _mm_set1_ps(desiredVelocity[0]), dz = _mm_set1_ps(desiredVelocity[1]);
    const __m128 ux = _mm_set1_ps(currentVelocity[0]), uz = _mm_set1_ps(currentVelocity[1]);
    const __m128 wd = _mm_set1_ps(m_Params.desiredVelocityWeight), wc = _mm_set1_ps(m_Params.currentVelocityWeight);
    const __m128 inv = _mm_set1_ps(m_InverseMaxSpeed);
    const __m128 lim = _mm_set1_ps(limit), least = _mm_set1_ps(floorPenalty), best = _mm_set1_ps(bound);
    for (int i = 0; i < count; i += 4)
    {
        const __m128 vx = _mm_add_ps(cx, _mm_mul_ps(_mm_loadu_ps(px + i), r));
        const __m128 vz = _mm_add_ps(cz, _mm_mul_ps(_mm_loadu_ps(pz + i), r));
        _mm_storeu_ps(candidates[0] + i, vx);
        _mm_storeu_ps(candidates[1] + i, vz);
        const __m128 dvx = _mm_sub_ps(dx, vx), dvz = _mm_sub_ps(dz, vz);
        const __m128 cvx = _mm_sub_ps(ux, vx), cvz = _mm_sub_ps(uz, vz);
        const __m128 ld = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dvx, dvx), _mm_mul_ps(dvz, dvz)));
        const __m128 lc = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(cvx, cvx), _mm_mul_ps(cvz, cvz)));
        const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(wd, ld), inv), _mm_mul_ps(_mm_mul_ps(wc, lc), inv));
        _mm_storeu_ps(terms + i, t);
        const __m128 over = _mm_cmpgt_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vz, vz)), lim);
        within |= uint32_t(~_mm_movemask_ps(over) & 15) << i;
        lost |= uint32_t(_mm_movemask_ps(_mm_cmpge_ps(_mm_add_ps(t, least), best))) << i;
    }
#else
    for (int i = 0; i < count; ++i)
    {
        candidates[0][i] = centre[0] + px[i] * radius;
        candidates[1][i] = centre[1] + pz[i] * radius;
        const float v[2] = {candidates[0][i], candidates[1][i]};
        terms[i] = velocityTerms(v, currentVelocity, desiredVelocity);
        if (!(v[0] * v[0] + v[1] * v[1] > limit))
            within |= 1u << i;
        if (terms[i] + floorPenalty >= bound)
            lost |= 1u << i;
    }
#endif
    within &= (1u << count) - 1u;
    *hopeless = lost & within;
    return within;
}

float dtObstacleAvoidanceQuery::processSample(const float* candidate, const float* position, const float* currentVelocity,
    const float* desiredVelocity, float) const
{
    PreparedScene scene;
    prepareScene(scene, position, currentVelocity);
    return scoreSample(scene, candidate, position, velocityTerms(candidate, currentVelocity, desiredVelocity), FLT_MAX);
}

int dtObstacleAvoidanceQuery::sampleVelocityAdaptive(const float* currentVelocity, const float* desiredVelocity, float radius, float height,
    float maxSpeed, float* chosenVelocity, float horizonTime, const dtObstacleAvoidanceParams* params, dtCrowdAgentDebugInfo*)
{
    if (horizonTime < 0.00001f || (m_CircleCount == 0 && m_BoundaryCount == 0))
    {
        dtVcopy(chosenVelocity, desiredVelocity);
        return 0;
    }
    dtVset(chosenVelocity, 0.0f, 0.0f, 0.0f);
    if (maxSpeed < 0.00001f)
        return 0;
    prepare(m_Position, desiredVelocity, radius, height, maxSpeed, horizonTime, params);

    const int ndivs = dtClamp(int(params->divisions), 1, 7);
    const int nrings = dtClamp(int(params->rings), 1, 3);
    const int depth = int(params->depth);
    // Pattern point 0 is (0, 0); the others' x and z apart, for the lanes,
    // padded with zeros to a multiple of four.
    float patternX[kMaxLevelCandidates] = {}, patternZ[kMaxLevelCandidates] = {};
    int npat = 1;
    // Pattern directions: the desired direction turned by multiples of
    // pi / ndivs. The turns come from a table made in double precision, so
    // that the two builds (whose float sine and cosine may differ in the
    // last bit) sample exactly the same velocities.
    const float desiredLength = std::sqrt(desiredVelocity[0] * desiredVelocity[0] + desiredVelocity[2] * desiredVelocity[2]);
    const float c0 = desiredLength > 0.0f ? desiredVelocity[0] / desiredLength : 1.0f;
    const float s0 = desiredLength > 0.0f ? desiredVelocity[2] / desiredLength : 0.0f;
    const PatternTurns& turns = Turns(ndivs);
    for (int r = 0; r < nrings; ++r)
    {
        const float ringRadius = float(nrings - r) / float(nrings);
        const int offset = (r & 1) ? 1 : 0;
        for (int i = 0; i < ndivs; ++i)
        {
            const int k = 2 * i + offset;
            const float c = turns.cosines[k], sn = turns.sines[k];
            patternX[npat - 1] = (c0 * c - s0 * sn) * ringRadius;
            patternZ[npat - 1] = (s0 * c + c0 * sn) * ringRadius;
            ++npat;
        }
    }

    const float bias = params->velocityBias;
    float centre[2] = {bias * desiredVelocity[0] + kSideShift * desiredVelocity[2], bias * desiredVelocity[2] - kSideShift * desiredVelocity[0]};
    float cr = maxSpeed * (1.0f - bias);
    const float limit = (maxSpeed + 0.001f) * (maxSpeed + 0.001f);
    const float pos[2] = {m_Position[0], m_Position[2]};
    const float current[2] = {currentVelocity[0], currentVelocity[2]};
    const float desired[2] = {desiredVelocity[0], desiredVelocity[2]};
    PreparedScene scene;
    prepareScene(scene, pos, current);
    int samples = 0;
    // The penalty of the previous level's best, which every later level
    // samples first (its pattern point 0 is the centre itself).
    float centrePenalty = 0.0f;
    bool centreScored = false;
    // With a negative impact weight no sample can be dropped early.
    const bool mayDrop = m_Params.impactTimeWeight >= 0.0f;
    for (int k = 0; k < depth; ++k)
    {
        float best[2] = {0.0f, 0.0f};
        float bestPenalty = FLT_MAX;
        bool any = false;
        // Pattern point 0: the desired velocity on the first level, the
        // centre on the others. There it is the previous level's best
        // (the centre plus 0 times a finite radius), at the penalty already
        // found, as a first sample is always scored in full.
        {
            float v[2];
            if (k == 0)
            {
                v[0] = desired[0];
                v[1] = desired[1];
            }
            else
            {
                v[0] = centre[0] + 0.0f * cr;
                v[1] = centre[1] + 0.0f * cr;
            }
            if (centreScored && v[0] == centre[0] && v[1] == centre[1])
            {
                ++samples;
                bestPenalty = centrePenalty;
                best[0] = v[0];
                best[1] = v[1];
                any = true;
            }
            else if (!(v[0] * v[0] + v[1] * v[1] > limit))
            {
                bestPenalty = scoreSample(scene, v, pos, velocityTerms(v, current, desired), FLT_MAX);
                ++samples;
                best[0] = v[0];
                best[1] = v[1];
                any = true;
            }
        }
        float candidates[2][kMaxLevelCandidates], terms[kMaxLevelCandidates];
        uint32_t hopeless;
        const uint32_t within =
            levelCandidates(patternX, patternZ, npat - 1, centre, cr, current, desired, limit, scene.impactAtHorizon, bestPenalty, candidates, terms, &hopeless);
        // Every candidate within the limit counts as scored. Those whose
        // velocity terms alone lose to the penalty found so far need no look
        // at the obstacles: with a non-negative impact weight an impact can
        // only add to the penalty, and the best only drops during a level.
        // Without a best yet, the first
        // candidate is taken whatever it scores.
        samples += __builtin_popcount(within);
        uint32_t open = any && mayDrop ? within & ~hopeless : within;
        for (; open; open &= open - 1)
        {
            const int i = __builtin_ctz(open);
            const float v[2] = {candidates[0][i], candidates[1][i]};
            // A sample that cannot beat the level's best is dropped as soon
            // as that is certain (the first of a level is scored in full).
            const float penalty = scoreSample(scene, v, pos, terms[i], any && mayDrop ? bestPenalty : FLT_MAX);
            if (!any || penalty < bestPenalty)
            {
                bestPenalty = penalty;
                best[0] = v[0];
                best[1] = v[1];
                any = true;
            }
        }
        cr *= 0.5f;
        centre[0] = best[0];
        centre[1] = best[1];
        centrePenalty = bestPenalty;
        centreScored = any;
    }
    dtVset(chosenVelocity, centre[0], 0.0f, centre[1]);
    return samples;
}
