/*
 * Transforms vertex streams by a matrix and writes them tightly packed into a destination buffer.
 * TransformVerticesStridedARM is the entry that tries a NEON kernel first and falls back to the
 * plain loop in TransformVerticesStridedREF when ChooseTransformVerticesKernel finds no match.
 * GetTransformVerticesStridedSize gives the bytes per vertex of that output, so its terms must
 * stay in step with what the loop writes. Separate streams and sprites have their own functions
 * with their own output layouts.
 */
#include "Runtime/Graphics/Mesh/TransformVertices.h"
#include <cstring>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/VertexTransformKernels.h"

namespace
{
    enum { kSpriteSourceBytes = 20 };
    const uint32_t kOpaqueWhite = 0xFFFFFFFFu;

    // Goes through memcpy because a byte pointer plus an arbitrary offset need not be aligned for
    // floats.
    Vector3f Read3(const uint8_t* p)
    {
        Vector3f v;
        memcpy(&v, p, sizeof(v));
        return v;
    }

    uint8_t* Write3(uint8_t* p, const Vector3f& v)
    {
        memcpy(p, &v, sizeof(v));
        return p + sizeof(v);
    }

    // Only whole 4-byte words are copied: 10 gives 8, 3 gives 0, and a negative size counts as 0.
    int CopiedBytes(int copySize) { return copySize > 0 ? (copySize / 4) * 4 : 0; }
}

// A normal or tangent takes its space once, whether it is read from the source or filled in. With
// both present and a copySize of 10 the result is 12 + 12 + 8 + 16 = 48. The copied bytes are
// counted from copySize alone, so a caller without a copy source should pass 0.
uint32_t GetTransformVerticesStridedSize(bool hasNormal, bool hasTangent, int copySize, GfxTransformVerticesFlags flags)
{
    uint32_t size = 12;
    if (hasNormal || (flags & kTransformVerticesFillNormal))
        size += 12;
    if (flags & kTransformVerticesFillColor)
        size += 4;
    if (flags & kTransformVerticesFillTexCoord0)
        size += 8;
    size += uint32_t(CopiedBytes(copySize));
    if (hasTangent || (flags & kTransformVerticesFillTangent))
        size += 16;
    return size;
}

// Output order is position, normal, colour, texture coordinate, copied bytes, tangent, with absent
// parts taking no space. A negative normal or tangent offset means the source lacks that
// attribute, and the fill flags matter only then.
void TransformVerticesStridedREF(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                 int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                 GfxTransformVerticesFlags flags)
{
    // The flag swaps in the inverse transpose, which keeps normals perpendicular to their surface
    // under non-uniform scale. Results are not rescaled to unit length here.
    Matrix3x3f normalMatrix(matrix);
    if (flags & kTransformVerticesNormalizeNormals)
        normalMatrix.InvertTranspose();
    const bool hasNormal = normalOffset >= 0;
    const bool hasTangent = tangentOffset >= 0;
    // The third column is what the matrix makes of a normal of (0,0,1), so filled normals match
    // transformed ones. The tangent below does the same for (1,0,0). Both are constant, so they
    // are computed once outside the loop.
    const Vector3f defaultNormal(normalMatrix.Get(0, 2), normalMatrix.Get(1, 2), normalMatrix.Get(2, 2));
    const Vector3f defaultTangent(matrix.Get(0, 0), matrix.Get(1, 0), matrix.Get(2, 0));
    const size_t copied = size_t(CopiedBytes(copySize));
    for (int v = 0; v < vertexCount; v++, src += srcStride)
    {
        dst = Write3(dst, matrix.MultiplyPoint3(Read3(src)));
        if (hasNormal)
            dst = Write3(dst, normalMatrix.MultiplyVector3(Read3(src + normalOffset)));
        else if (flags & kTransformVerticesFillNormal)
            dst = Write3(dst, defaultNormal);
        if (flags & kTransformVerticesFillColor)
        {
            memcpy(dst, &kOpaqueWhite, 4);
            dst += 4;
        }
        if (flags & kTransformVerticesFillTexCoord0)
        {
            memset(dst, 0, 8);
            dst += 8;
        }
        if (copySrc != nullptr && copied > 0)
        {
            // The copy source is indexed by its own stride, so it may be a separate buffer from
            // src.
            memcpy(dst, copySrc + size_t(v) * size_t(copyStride), copied);
            dst += copied;
        }
        if (hasTangent)
        {
            dst = Write3(dst, matrix.MultiplyVector3(Read3(src + tangentOffset)));
            // The fourth tangent component is no part of the direction and passes through
            // untransformed.
            memcpy(dst, src + tangentOffset + 12, 4);
            dst += 4;
        }
        else if (flags & kTransformVerticesFillTangent)
        {
            dst = Write3(dst, defaultTangent);
            const float w = 1.0F;
            memcpy(dst, &w, 4);
            dst += 4;
        }
    }
}

TransformVerticesKernelChoice ChooseTransformVerticesKernel(bool hasNormal, bool hasTangent, int srcStride, bool hasCopy, int copyStride,
                                                            int copySize, GfxTransformVerticesFlags flags)
{
    const int words = hasCopy ? CopiedBytes(copySize) / 4 : 0;
    TransformVerticesKernelChoice choice = {TransformVerticesKernelChoice::kReference, words};
    // The kernels take no flags and a single stride, so any flag or a differing copy stride needs
    // the reference loop. So does a tangent without a normal, for which there is no kernel layout.
    // The word limit also protects the table lookup, as words later serves as the index.
    if (flags != 0 || words > TransformNEON::kMaxExtraWords || (hasCopy && copyStride != srcStride) || (hasTangent && !hasNormal))
        return choice;
    choice.layout = hasTangent ? TransformVerticesKernelChoice::kXYZNT
                  : hasNormal ? TransformVerticesKernelChoice::kXYZN : TransformVerticesKernelChoice::kXYZ;
    return choice;
}

// Returns false before writing anything to dst, so the caller can still run another path from the
// first vertex. True means the work is done, including when there were no vertices.
bool TransformVerticesStridedKernel(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                    int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                    GfxTransformVerticesFlags flags)
{
    const TransformVerticesKernelChoice choice = ChooseTransformVerticesKernel(normalOffset >= 0, tangentOffset >= 0, srcStride,
                                                                               copySrc != nullptr, copyStride, copySize, flags);
    if (choice.layout == TransformVerticesKernelChoice::kReference)
        return false;
    // Must come before end is computed, since a negative count cast to size_t would become a huge
    // offset.
    if (vertexCount <= 0)
        return true;
    const uint8_t* end = src + size_t(vertexCount) * size_t(srcStride);
    switch (choice.layout)
    {
        case TransformVerticesKernelChoice::kXYZNT:
            TransformNEON::TransformXYZNT[choice.words](src, end, copySrc, &matrix, dst, srcStride, src + tangentOffset);
            break;
        case TransformVerticesKernelChoice::kXYZN:
            TransformNEON::TransformXYZN[choice.words](src, end, copySrc, &matrix, dst, srcStride);
            break;
        default:
            TransformNEON::TransformXYZ[choice.words](src, end, copySrc, &matrix, dst, srcStride);
            break;
    }
    return true;
}

void TransformVerticesStridedARM(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                 int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                 GfxTransformVerticesFlags flags)
{
    if (!TransformVerticesStridedKernel(dst, matrix, vertexCount, src, normalOffset, tangentOffset, srcStride, copySrc, copyStride, copySize, flags))
        TransformVerticesStridedREF(dst, matrix, vertexCount, src, normalOffset, tangentOffset, srcStride, copySrc, copyStride, copySize, flags);
}

// Advances the caller's dst past the written data, so successive calls can append. Streams with a
// null pointer are skipped and take no space; positions are always read.
void TransformVerticesStridedSeparatePointersREF(uint8_t*& dst, const Matrix4x4f& matrix, int vertexCount, StrideIterator<Vector3f> positions,
                                                 StrideIterator<Vector3f> normals, StrideIterator<ColorRGBA32> colors,
                                                 StrideIterator<Vector2f> uv0, StrideIterator<Vector2f> uv1,
                                                 StrideIterator<Vector4f> tangents)
{
    Matrix4x4f normalMatrix = matrix;
    // Takes the length of the first column as the scale for all three, which removes a uniform
    // scale: at scale 2 each column is halved back to unit length. For a length of 1e-6 or less
    // the matrix is left as it is, avoiding a division by nearly zero.
    const float scale = Magnitude(Vector3f(matrix.Get(0, 0), matrix.Get(1, 0), matrix.Get(2, 0)));
    if (scale > 1e-6F)
        for (int column = 0; column < 3; column++)
            for (int row = 0; row < 3; row++)
                normalMatrix.Get(row, column) = matrix.Get(row, column) / scale;
    for (int v = 0; v < vertexCount; v++)
    {
        dst = Write3(dst, matrix.MultiplyPoint3(positions[v]));
        if (normals.GetPointer() != nullptr)
            dst = Write3(dst, normalMatrix.MultiplyVector3(normals[v]));
        if (colors.GetPointer() != nullptr)
        {
            memcpy(dst, &colors[v], 4);
            dst += 4;
        }
        if (uv0.GetPointer() != nullptr)
        {
            memcpy(dst, &uv0[v], 8);
            dst += 8;
        }
        if (uv1.GetPointer() != nullptr)
        {
            memcpy(dst, &uv1[v], 8);
            dst += 8;
        }
        if (tangents.GetPointer() != nullptr)
        {
            const Vector4f& t = tangents[v];
            // Tangents use the rescaled matrix here, unlike in the strided reference loop, which
            // applies the full one.
            dst = Write3(dst, normalMatrix.MultiplyVector3(Vector3f(t.x, t.y, t.z)));
            memcpy(dst, &t.w, 4);
            dst += 4;
        }
    }
}

// Returns the number of bytes the output takes, worked out from the vertex count. An incomplete
// vertex at the end of the source is ignored: 50 bytes hold 2 vertices.
size_t TransformSpriteVerticesNEON(uint8_t* dst, const Matrix4x4f& matrix, size_t srcBytes, const void* src, ColorRGBA32 color,
                                   bool withNormal, bool withTangent)
{
    const size_t count = srcBytes / kSpriteSourceBytes;
    const uint8_t* begin = static_cast<const uint8_t*>(src);
    const uint8_t* end = begin + count * kSpriteSourceBytes;
    uint32_t word;
    memcpy(&word, &color, sizeof(word));
    if (withNormal && withTangent)
    {
        _s_TransformSpriteVertices_XYZNT_NEON(begin, end, &matrix, dst, word);
        return count * 52;
    }
    if (withNormal)
    {
        _s_TransformSpriteVertices_XYZN_NEON(begin, end, &matrix, dst, word);
        return count * 36;
    }
    // A tangent requested without a normal also ends up here and is not written. Per vertex the
    // output is 24 bytes, a normal adds 12 to make 36, and a tangent another 16 to make 52.
    _s_TransformSpriteVertices_XYZ_NEON(begin, end, &matrix, dst, word);
    return count * 24;
}
