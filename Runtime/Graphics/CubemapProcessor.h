#pragma once
// Making the six faces of a cube map agree along their shared edges and
// corners, so that filtering across a face border shows no seam. Faces are
// 0..5 = +X, -X, +Y, -Y, +Z, -Z; edges 0 left, 1 right, 2 top, 3 bottom (top
// is the first row); face corners top-left, top-right, bottom-left,
// bottom-right. Plain CPU code on float copies of the faces; any thread.

// One face as floats: width x height x channels, row after row. Not owned.
struct CImageSurface
{
    int width;
    int height;
    int channels;
    float* data;
};

enum CubeEdge { kCubeEdgeLeft = 0, kCubeEdgeRight = 1, kCubeEdgeTop = 2, kCubeEdgeBottom = 3 };

// Fix-up types: 0 none; 1 pull, linear taper; 2 pull, smooth taper; 3
// average, linear; 4 average, smooth; 5-7 only treat 1 x 1 faces.
enum { kCubeFixupNone = 0, kCubeFixupPullLinear = 1, kCubeFixupPullHermite = 2, kCubeFixupAverageLinear = 3,
       kCubeFixupAverageHermite = 4 };

struct CubeEdgeRef
{
    int face;
    int edge;
};

// Neighbour face and its matching edge, for each face and edge.
extern const CubeEdgeRef sg_CubeNgh[6][4];
// The 12 cube edges, each named once by a face and its edge.
extern const CubeEdgeRef sg_CubeEdgeList[12];
// The cube corner (0..7) at each face corner.
extern const int sg_CubeCornerList[6][4];

// surfaces: 6 faces of equal square size, changed in place.
void FixupCubeEdges(CImageSurface* surfaces, int fixupType, int fixupWidth);
