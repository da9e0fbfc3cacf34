#pragma once
// A 2D shape of one or more closed paths (the last point joins the first):
// the shape of 2D polygon colliders and sprite physics outlines. A new
// polygon is the square (-1,-1), (-1,1), (1,1), (1,-1). Main thread, like its
// owners; no operation fails except SetPath with a bad index, which logs.
//
// Stored form: type "Polygon2D" with one field "m_Paths", an array of paths,
// each an array of Vector2f.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

class Polygon2D
{
public:
    typedef dynamic_array<Vector2f> Path;
    typedef dynamic_array<Path> Paths;

    Polygon2D();

    void Reset();
    size_t GetPathCount() const { return m_Paths.size(); }
    const Path& GetPath(size_t index) const { return m_Paths[index]; }
    const Paths& GetPaths() const { return m_Paths; }
    size_t GetTotalPointCount() const;

    void SetPathCount(int count);
    // A polygon without paths gets one for index 0; another index outside
    // the paths logs "Failed setting path. Index is out of bounds." and
    // changes nothing.
    void SetPath(int index, const Path& points);
    // One path holding exactly these points (physics memory).
    void SetPoints(const Vector2f* points, size_t count);
    void CopyFrom(const Polygon2D& other);
    // One regular polygon of sides points starting at offset + (0, scale.y),
    // clockwise with y up; fewer than 3 sides give one empty path.
    void GenerateNSidedPolygon(int sides, const Vector2f& scale, const Vector2f& offset);
    // The outline the sprite generates (Sprite::GenerateOutline), moved by
    // offset unless it is exactly zero.
    template<class SpriteType>
    void GenerateFrom(SpriteType* sprite, const Vector2f& offset, float detail, unsigned char alphaTolerance, bool holeDetection);
    // Non-finite points become (0, 0).
    void CheckConsistency();

    // The first of the nearest points (path order, then point order); false
    // without points.
    bool GetNearestPoint(const Vector2f& position, int& pathIndex, int& pointIndex, float& distance) const;
    // Edges i -> i + 1, and the closing edge when asked; the first of the
    // nearest wins. False when no edge was examined.
    bool GetNearestEdge(const Vector2f& position, int& pathIndex, int& startIndex, int& endIndex, float& distance,
                        bool closingEdge) const;

    static const char* GetTypeString() { return "Polygon2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Paths, "m_Paths");
    }

private:
    void OffsetPoints(const Vector2f& offset);

    Paths m_Paths;
};

template<class SpriteType>
void Polygon2D::GenerateFrom(SpriteType* sprite, const Vector2f& offset, float detail, unsigned char alphaTolerance,
                             bool holeDetection)
{
    m_Paths.clear();
    sprite->GenerateOutline(detail, alphaTolerance, holeDetection, m_Paths, 0);
    if (offset.x != 0.0F || offset.y != 0.0F)
        OffsetPoints(offset);
}
