/*
 * Makes neighbouring cube faces hold equal values where they meet and spreads each correction
 * inwards. FixupCubeEdges settles the eight corners first, each as the mean of three texels, then
 * walks the twelve edges once, averaging the two texels that meet and fading the change over the
 * taper. The tables supply the partners for both steps and must agree with one another. Faces of
 * one texel have no edges to walk, so all six take their common mean.
 */
#include "Runtime/Graphics/CubemapProcessor.h"
#include <algorithm>

const CubeEdgeRef sg_CubeNgh[6][4] = {
    { { 4, kCubeEdgeRight }, { 5, kCubeEdgeLeft }, { 2, kCubeEdgeRight }, { 3, kCubeEdgeRight } },
    { { 5, kCubeEdgeRight }, { 4, kCubeEdgeLeft }, { 2, kCubeEdgeLeft }, { 3, kCubeEdgeLeft } },
    { { 1, kCubeEdgeTop }, { 0, kCubeEdgeTop }, { 5, kCubeEdgeTop }, { 4, kCubeEdgeTop } },
    { { 1, kCubeEdgeBottom }, { 0, kCubeEdgeBottom }, { 4, kCubeEdgeBottom }, { 5, kCubeEdgeBottom } },
    { { 1, kCubeEdgeRight }, { 0, kCubeEdgeLeft }, { 2, kCubeEdgeBottom }, { 3, kCubeEdgeTop } },
    { { 0, kCubeEdgeRight }, { 1, kCubeEdgeLeft }, { 2, kCubeEdgeTop }, { 3, kCubeEdgeBottom } },
};

const CubeEdgeRef sg_CubeEdgeList[12] = {
    { 0, kCubeEdgeLeft }, { 0, kCubeEdgeRight }, { 0, kCubeEdgeTop }, { 0, kCubeEdgeBottom },
    { 1, kCubeEdgeLeft }, { 1, kCubeEdgeRight }, { 1, kCubeEdgeTop }, { 1, kCubeEdgeBottom },
    { 4, kCubeEdgeTop }, { 4, kCubeEdgeBottom }, { 5, kCubeEdgeTop }, { 5, kCubeEdgeBottom },
};

// Each cube corner occurs exactly three times, once on each face that touches it; FixupCorners
// finds its texels by searching for the number.
const int sg_CubeCornerList[6][4] = {
    { 7, 6, 5, 4 }, { 2, 3, 0, 1 }, { 2, 6, 3, 7 }, { 1, 5, 0, 4 }, { 3, 7, 1, 5 }, { 6, 2, 4, 0 },
};

namespace
{
    // First texel of an edge (in floats), the step along it and the step inwards.
    struct EdgeWalk
    {
        int start;
        int along;
        int inward;
    };

    // With n = 4 and c = 4 the right edge starts at float 12, moves 16 floats per row and steps -4
    // inwards.
    EdgeWalk WalkOf(int edge, int n, int c)
    {
        switch (edge)
        {
            case kCubeEdgeLeft: return { 0, n * c, c };
            case kCubeEdgeRight: return { (n - 1) * c, n * c, -c };
            case kCubeEdgeTop: return { 0, c, n * c };
            default: return { (n - 1) * n * c, c, -n * c };
        }
    }

    int CornerOffset(int corner, int n, int c)
    {
        const int x = (corner & 1) != 0 ? n - 1 : 0;
        const int y = (corner & 2) != 0 ? n - 1 : 0;
        return (y * n + x) * c;
    }

    void FixupCorners(CImageSurface* faces, int n, int c)
    {
        for (int cubeCorner = 0; cubeCorner < 8; cubeCorner++)
        {
            float* texels[3];
            int found = 0;
            for (int f = 0; f < 6; f++)
                for (int k = 0; k < 4; k++)
                    if (sg_CubeCornerList[f][k] == cubeCorner && found < 3)
                        texels[found++] = faces[f].data + CornerOffset(k, n, c);
            if (found != 3)
                continue;
            for (int ch = 0; ch < c; ch++)
            {
                const float v = (texels[0][ch] + texels[1][ch] + texels[2][ch]) * (1.0f / 3.0f);
                texels[0][ch] = texels[1][ch] = texels[2][ch] = v;
            }
        }
    }

    void FixupEdge(CImageSurface* faces, const CubeEdgeRef& edge, int type, int fixupWidth, int n, int c)
    {
        const CubeEdgeRef ngh = sg_CubeNgh[edge.face][edge.edge];
        const EdgeWalk a = WalkOf(edge.edge, n, c);
        EdgeWalk b = WalkOf(ngh.edge, n, c);
        // Edges that meet running against each other are walked from the far end.
        if (ngh.edge == edge.edge || ngh.edge + edge.edge == 3)
        {
            // The top of +X runs from cube corner 7 to 6 while the right edge of +Y runs from 6 to
            // 7; their edge numbers 2 + 1 give 3, so the second walk is flipped.
            b.start += (n - 1) * b.along;
            b.along = -b.along;
        }
        const bool smooth = type == kCubeFixupPullHermite || type == kCubeFixupAverageHermite;
        const bool pull = type == kCubeFixupPullLinear || type == kCubeFixupPullHermite;
        // Half the face at most, so tapers from opposite edges do not overlap: with n = 8 the left
        // one ends at column 3 and the right one at column 4.
        const int taper = std::min(fixupWidth, n / 2);
        float* faceA = faces[edge.face].data;
        float* faceB = faces[ngh.face].data;
        // Both end texels are left out, as FixupCorners has already given them their three-face
        // mean.
        for (int i = 1; i < n - 1; i++)
        {
            float* ea = faceA + a.start + i * a.along;
            float* eb = faceB + b.start + i * b.along;
            for (int ch = 0; ch < c; ch++)
            {
                const float avg = (ea[ch] + eb[ch]) * 0.5f;
                // Taken before the edge texels are overwritten, since the pull types fade this
                // shift inwards.
                const float movedA = ea[ch] - avg;
                const float movedB = eb[ch] - avg;
                ea[ch] = avg;
                eb[ch] = avg;
                for (int k = 1; k < taper; k++)
                {
                    // The edge texel has moved all the way, so weights start below 1: a taper of 4
                    // gives 0.75, 0.5 and 0.25, and the smooth curve turns 0.75 into 0.84375.
                    float w = float(taper - k) / float(taper);
                    if (smooth)
                        w = w * w * (3.0f - 2.0f * w);
                    float& ta = ea[k * a.inward + ch];
                    float& tb = eb[k * b.inward + ch];
                    if (pull)
                    {
                        // Pulling applies one shift, fading inwards, and so keeps the detail near
                        // the edge; averaging moves each texel towards the edge mean and flattens
                        // it.
                        ta -= w * movedA;
                        tb -= w * movedB;
                    }
                    else
                    {
                        ta -= w * (ta - avg);
                        tb -= w * (tb - avg);
                    }
                }
            }
        }
    }
}

void FixupCubeEdges(CImageSurface* surfaces, int fixupType, int fixupWidth)
{
    if (fixupType == kCubeFixupNone || fixupWidth == 0)
        return;
    const int n = surfaces[0].width;
    const int c = surfaces[0].channels;
    if (n < 1)
        return;
    // Tested before the type limit below, so types above 4 are handled here too.
    if (n == 1)
    {
        for (int ch = 0; ch < c; ch++)
        {
            float sum = 0.0f;
            for (int f = 0; f < 6; f++)
                sum += surfaces[f].data[ch];
            for (int f = 0; f < 6; f++)
                surfaces[f].data[ch] = sum / 6.0f;
        }
        return;
    }
    if (fixupType > kCubeFixupAverageHermite)
        return;
    FixupCorners(surfaces, n, c);
    for (const CubeEdgeRef& edge : sg_CubeEdgeList)
        FixupEdge(surfaces, edge, fixupType, fixupWidth, n, c);
}
