#pragma once
// Contours that cross: the regions they bound, as contours that do not.
//
// The ear cutter in tess.cpp needs contours that meet one another at most at
// shared vertices. When contours cross (their edges' interiors meet, a vertex
// lies inside another edge, or two edges lie on one another), the plane is cut
// along every edge into faces, each face gets its winding number, and the
// border between the faces the winding rule fills and those it does not is
// traced again as contours: counter-clockwise around what is filled,
// clockwise around holes, so that every filled point is inside exactly one
// more counter-clockwise contour than clockwise ones. New vertices where
// edges cross get no source index.
#include <vector>

namespace tess_detail
{
struct Point
{
    double x, y;
};

struct Ring
{
    int first; // into the point list
    int count;
};

// Answers false, writing nothing, when no two edges of the rings meet other
// than at shared vertices; else fills the outputs with the border rings of
// the region the rule fills.
bool ResolveCrossings(const std::vector<Point>& points, const std::vector<int>& sources, const std::vector<Ring>& rings,
                      int rule, std::vector<Point>& outPoints, std::vector<int>& outSources, std::vector<Ring>& outRings);

// Whether the rule fills a region of this winding number.
bool Filled(int rule, int winding);
}
