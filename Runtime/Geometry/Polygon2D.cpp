/*
 * Edits and queries a list of point paths held in m_Paths. The setters and generators replace
 * whole paths, while the two nearest queries only read them, in path order and then index order. A
 * polygon may hold no paths, or empty ones, so code that writes to path 0 first makes sure it
 * exists.
 */
#include "Runtime/Geometry/Polygon2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Utilities/LogAssert.h"

Polygon2D::Polygon2D()
    : m_Paths(kMemDynamicArray)
{
    Reset();
}

void Polygon2D::Reset()
{
    // Without the clear, the resize would keep the old path 0 and the four corners would be
    // appended to its points.
    m_Paths.clear();
    m_Paths.resize_initialized(1, Path(kMemDynamicArray));
    Path& square = m_Paths[0];
    square.push_back(Vector2f(-1.0F, -1.0F));
    square.push_back(Vector2f(-1.0F, 1.0F));
    square.push_back(Vector2f(1.0F, 1.0F));
    square.push_back(Vector2f(1.0F, -1.0F));
}

size_t Polygon2D::GetTotalPointCount() const
{
    size_t count = 0;
    for (const Path& path : m_Paths)
        count += path.size();
    return count;
}

void Polygon2D::SetPathCount(int count)
{
    // A negative count becomes 0 before the cast, which would turn -1 into a huge size.
    m_Paths.resize_initialized(static_cast<size_t>(std::max(count, 0)), Path(kMemDynamicArray));
}

void Polygon2D::SetPath(int index, const Path& points)
{
    if (m_Paths.empty() && index == 0)
        m_Paths.resize_initialized(1, Path(kMemDynamicArray));
    if (index < 0 || static_cast<size_t>(index) >= m_Paths.size())
    {
        ErrorString("Failed setting path. Index is out of bounds.");
        return;
    }
    m_Paths[index].assign(points.begin(), points.end());
}

void Polygon2D::SetPoints(const Vector2f* points, size_t count)
{
    if (m_Paths.empty())
        m_Paths.resize_initialized(1, Path(kMemPhysics));
    else
        m_Paths.resize_initialized(1);
    m_Paths[0].assign(points, points + count);
}

void Polygon2D::CopyFrom(const Polygon2D& other)
{
    m_Paths = other.m_Paths;
}

void Polygon2D::GenerateNSidedPolygon(int sides, const Vector2f& scale, const Vector2f& offset)
{
    m_Paths.clear();
    // This runs before the test on sides, so a refused count still replaces the old shape.
    m_Paths.resize_initialized(1, Path(kMemDynamicArray));
    if (sides < 3)
        return;
    Path& path = m_Paths[0];
    path.reserve(sides);
    // The angle is accumulated, not recomputed from the index: stored
    // colliders were made with exactly these points.
    const float step = 6.2831855F / static_cast<float>(sides);
    float angle = 0.0F;
    for (int i = 0; i < sides; ++i)
    {
        // Sine drives x and cosine y, so angle 0 is the top: four sides at scale (1, 1) give (0,
        // 1), (1, 0), (0, -1), (-1, 0) up to rounding.
        path.push_back(Vector2f(offset.x + std::sin(angle) * scale.x, offset.y + std::cos(angle) * scale.y));
        angle += step;
    }
}

// One bad coordinate discards the whole point: (nan, 2) becomes (0, 0). Points are replaced, not
// removed, so counts and indices stay valid.
void Polygon2D::CheckConsistency()
{
    for (Path& path : m_Paths)
        for (Vector2f& point : path)
            if (!std::isfinite(point.x) || !std::isfinite(point.y))
                point = Vector2f(0.0F, 0.0F);
}

void Polygon2D::OffsetPoints(const Vector2f& offset)
{
    for (Path& path : m_Paths)
        for (Vector2f& point : path)
            point += offset;
}

bool Polygon2D::GetNearestPoint(const Vector2f& position, int& pathIndex, int& pointIndex, float& distance) const
{
    bool found = false;
    float best = 0.0F;
    for (size_t p = 0; p < m_Paths.size(); ++p)
    {
        const Path& path = m_Paths[p];
        for (size_t i = 0; i < path.size(); ++i)
        {
            // Squared lengths sort like lengths, so one root at the end is enough.
            const float d = SqrMagnitude(path[i] - position);
            if (!found || d < best)
            {
                found = true;
                best = d;
                pathIndex = static_cast<int>(p);
                pointIndex = static_cast<int>(i);
            }
        }
    }
    if (found)
        distance = std::sqrt(best);
    return found;
}

bool Polygon2D::GetNearestEdge(const Vector2f& position, int& pathIndex, int& startIndex, int& endIndex,
                               float& distance, bool closingEdge) const
{
    bool found = false;
    float best = 0.0F;
    for (size_t p = 0; p < m_Paths.size(); ++p)
    {
        const Path& path = m_Paths[p];
        const int n = static_cast<int>(path.size());
        // An empty path gives 0 or -1 edges, so the loop and its modulo by n are skipped. A single
        // point has one zero-length edge with closingEdge and none without.
        const int edges = closingEdge ? n : n - 1;
        for (int i = 0; i < edges; ++i)
        {
            const int next = (i + 1) % n;
            const Vector2f& start = path[i];
            const Vector2f delta = path[next] - start;
            const float length = Magnitude(delta);
            // A nearly zero edge is not divided by its length. For the edge (0, 0) to (10, 0) and
            // position (3, 4), along is 3 and the distance 4.
            const Vector2f direction = length > Vector2f::epsilon ? delta / length : delta;
            const float along = std::min(std::max(Dot(position - start, direction), 0.0F), length);
            const float d = Magnitude(position - (start + direction * along));
            if (!found || d < best)
            {
                found = true;
                best = d;
                pathIndex = static_cast<int>(p);
                startIndex = i;
                endIndex = next;
            }
        }
    }
    // Without a candidate, distance and the index outputs keep the caller's values.
    if (found)
        distance = best;
    return found;
}
