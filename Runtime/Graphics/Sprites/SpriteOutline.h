#pragma once
// Outlines and tight meshes of sprites. The sprite's rectangle (texture
// pixels, possibly fractional) is widened to the whole pixels that cover it
// (the pixel rectangle, x0..x1 by y0..y1); the sprite mesh generator traces,
// simplifies and triangulates the alpha of those pixels, or triangulates
// outlines the author gave. Outline points come back in pixels around the
// pivot, mesh vertices in world units around the pivot.
//
// Pixel rectangles come from stored sprites, so they are checked before any
// buffer is sized: a rectangle outside the texture (one pixel of rounding
// tolerated at the far edges), without area, or not finite is unusable, and
// nothing is generated. Main thread (the texture's pixels are read).
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// Paths of 2D points; the last point of a path joins its first.
typedef Polygon2D::Paths SpriteOutlines;

// An edge of a mesh triangle; equal to its reverse.
struct TriangleEdge
{
    int32_t first;
    int32_t second;
};
// (smaller index << 16) | larger index: the same for both directions.
uint32_t TriangleEdgeHash(const TriangleEdge& edge);

// The pixel rectangle of rect in a texture of the given size, clamped to the
// texture. True means the rectangle is unusable (see the header's note); the
// outputs are then unspecified.
bool GetSpriteMeshRectPixelBounds(int textureWidth, int textureHeight, const Rectf& rect, int& x0, int& y0, int& x1, int& y1);

// Every output may be null. With useGivenOutlines and a non-empty outlines
// vector the given paths (pixels around the rectangle's centre) are
// triangulated as they are and left unchanged; otherwise the texture's
// alpha is traced (detail below 0 lets the generator choose, else 1 -
// min(detail, 1) is its tolerance; extrude 0 counts as 1, at most 32) and a
// given outlines vector receives the traced paths around the pivot. Nothing
// is written when the texture does not resolve, the rectangle is unusable,
// pixelsToUnits is not above 0, or the pixels cannot be read (logged), and
// the mesh outputs keep their contents when the triangulation yields none.
// The rectangle out is the shape's bounds in pixel-rectangle coordinates.
void GenerateSpriteOutline(PPtr<Texture2D> texture, float pixelsToUnits, const Rectf& rect, const Vector2f& offset, float detail,
                           uint8_t alphaTolerance, bool holeDetection, uint32_t extrude, int mode, bool useGivenOutlines, SpriteOutlines* outlines,
                           dynamic_array<SpriteVertex>* vertices, dynamic_array<uint16_t>* indices, Rectf* outRect, Vector4f* uvTransform);

// The boundary of a mesh (edges used by one triangle only), chained into
// one path of vertex positions. Indices at or past the vertex count are
// skipped, their triangles with them.
void GenerateOutlineFromMeshData(const dynamic_array<uint16_t>& indices, const dynamic_array<SpriteVertex>& vertices,
                                 dynamic_array<Vector2f>& path);

// sides 0: the unit square around the origin; else a regular polygon of
// that many sides in the unit square; scaled by (width, height).
void GeneratePolygonOutlineVerticesOfSize(int sides, dynamic_array<Vector2f>& out, int width, int height);
