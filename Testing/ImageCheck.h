#pragma once
// Compares a frame read back from the device with a reference frame
// (ReferenceRasterizer.h), RGB only (presenting clears alpha), both RGBA8
// and bottom row first:
//   - a pixel the reference leaves uncovered equals the clear colour exactly;
//   - a covered pixel is within kImageCheckTolerance per channel;
//   - a pixel within one pixel of a colour edge or the silhouette may match
//     any of its eight neighbours (or itself) within that tolerance;
//   - the silhouette (pixels not of the clear colour) has the reference's
//     pixel count within 1 % and its centroid within 0.5 pixel.
// A failed check can write the actual, expected and difference images as
// PNGs (the difference: red where beyond the tolerance, else the scaled
// difference in grey).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include "Runtime/Graphics/ImageDecoding.h"
#include "Testing/ReferenceRasterizer.h"

const int kImageCheckTolerance = 1;
const double kImageCheckSilhouetteCountFraction = 0.01;
const double kImageCheckSilhouetteCentroidPixels = 0.5;

struct ImageCheckResult
{
    int width = 0;
    int height = 0;
    bool sizeMatches = false;
    int largestDifference = 0;
    long beyondTolerance = 0;
    int boxMinX = 0, boxMinY = 0, boxMaxX = -1, boxMaxY = -1;   // of the pixels beyond tolerance
    long actualSilhouette = 0;
    long expectedSilhouette = 0;
    double actualCentroidX = 0, actualCentroidY = 0;
    double expectedCentroidX = 0, expectedCentroidY = 0;
    std::vector<uint8_t> beyond;   // per pixel, 1 where beyond tolerance

    bool SilhouetteCountMatches() const
    {
        return std::abs(actualSilhouette - expectedSilhouette) <= kImageCheckSilhouetteCountFraction * expectedSilhouette;
    }
    bool SilhouetteCentroidMatches() const
    {
        return std::hypot(actualCentroidX - expectedCentroidX, actualCentroidY - expectedCentroidY) <= kImageCheckSilhouetteCentroidPixels;
    }
    bool Passed() const { return sizeMatches && beyondTolerance == 0 && SilhouetteCountMatches() && SilhouetteCentroidMatches(); }

    std::string Describe() const
    {
        std::ostringstream out;
        if (!sizeMatches)
            return "the frame's size differs from the reference's";
        out << "largest difference " << largestDifference << ", " << beyondTolerance << " pixels beyond tolerance";
        if (beyondTolerance > 0)
            out << " in [" << boxMinX << ", " << boxMaxX << "] x [" << boxMinY << ", " << boxMaxY << "] (from the bottom left)";
        out << "; silhouette " << actualSilhouette << " pixels (reference " << expectedSilhouette << "), centroid (" << actualCentroidX
            << ", " << actualCentroidY << ") (reference (" << expectedCentroidX << ", " << expectedCentroidY << "))";
        return out.str();
    }
};

inline int LargestChannelDifference(const uint8_t* a, const uint8_t* b)
{
    int largest = 0;
    for (int c = 0; c < 3; c++)
        largest = std::max(largest, std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c])));
    return largest;
}

inline ImageCheckResult CheckFrameAgainstReference(const std::vector<uint8_t>& actual, int width, int height, const reference::Frame& expected,
                                                   const uint8_t clear[3])
{
    ImageCheckResult r;
    r.width = width;
    r.height = height;
    r.sizeMatches = width == expected.width && height == expected.height && actual.size() == static_cast<size_t>(width) * height * 4;
    if (!r.sizeMatches)
        return r;
    r.beyond.assign(static_cast<size_t>(width) * height, 0);
    double ax = 0, ay = 0, ex = 0, ey = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const size_t p = static_cast<size_t>(y) * width + x;
            const uint8_t* a = &actual[p * 4];
            int difference = LargestChannelDifference(a, expected.Pixel(x, y));
            int allowed = expected.covered[p] ? kImageCheckTolerance : 0;
            if (expected.nearEdge[p])
            {
                allowed = kImageCheckTolerance;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                    {
                        const int nx = std::min(width - 1, std::max(0, x + dx));
                        const int ny = std::min(height - 1, std::max(0, y + dy));
                        difference = std::min(difference, LargestChannelDifference(a, expected.Pixel(nx, ny)));
                    }
            }
            r.largestDifference = std::max(r.largestDifference, difference);
            if (difference > allowed)
            {
                r.beyond[p] = 1;
                if (r.beyondTolerance++ == 0)
                {
                    r.boxMinX = r.boxMaxX = x;
                    r.boxMinY = r.boxMaxY = y;
                }
                r.boxMinX = std::min(r.boxMinX, x);
                r.boxMaxX = std::max(r.boxMaxX, x);
                r.boxMinY = std::min(r.boxMinY, y);
                r.boxMaxY = std::max(r.boxMaxY, y);
            }
            if (a[0] != clear[0] || a[1] != clear[1] || a[2] != clear[2])
            {
                r.actualSilhouette++;
                ax += x + 0.5;
                ay += y + 0.5;
            }
            if (expected.covered[p])
            {
                r.expectedSilhouette++;
                ex += x + 0.5;
                ey += y + 0.5;
            }
        }
    if (r.actualSilhouette > 0)
    {
        r.actualCentroidX = ax / r.actualSilhouette;
        r.actualCentroidY = ay / r.actualSilhouette;
    }
    if (r.expectedSilhouette > 0)
    {
        r.expectedCentroidX = ex / r.expectedSilhouette;
        r.expectedCentroidY = ey / r.expectedSilhouette;
    }
    return r;
}

// Writes <prefix>-actual.png, -expected.png and -diff.png; the paths written
// are returned in one line for the failure message.
inline std::string WriteImageCheckFailureImages(const std::vector<uint8_t>& actual, const reference::Frame& expected, const ImageCheckResult& result,
                                                const std::string& prefix)
{
    if (!result.sizeMatches)
        return "no images: the sizes differ";
    const int width = expected.width, height = expected.height;
    std::vector<uint8_t> diff(static_cast<size_t>(width) * height * 4, 255);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const size_t p = static_cast<size_t>(y) * width + x;
            const int d = LargestChannelDifference(&actual[p * 4], expected.Pixel(x, y));
            const uint8_t grey = static_cast<uint8_t>(std::min(255, d * 16));
            diff[p * 4 + 0] = result.beyond[p] ? 255 : grey;
            diff[p * 4 + 1] = result.beyond[p] ? 0 : grey;
            diff[p * 4 + 2] = result.beyond[p] ? 0 : grey;
        }
    std::string written;
    const std::pair<const char*, const std::vector<uint8_t>*> images[] = {
        { "-actual.png", &actual }, { "-expected.png", &expected.rgba }, { "-diff.png", &diff } };
    for (const auto& image : images)
    {
        const std::string path = prefix + image.first;
        if (WriteRGBA32BottomUpAsPNGFile(image.second->data(), width, height, path.c_str()))
            written += (written.empty() ? "" : ", ") + path;
    }
    return written.empty() ? "no images could be written" : "images: " + written;
}
