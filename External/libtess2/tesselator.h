#pragma once
/* Polygon tessellation: closed contours in, triangles out. Contours are
 * added one by one; tessTesselate fills the region the winding rule selects
 * and keeps its result in the tesselator until the next call or deletion.
 *
 * Contours may cross one another or themselves: where edges cross, the
 * crossing point becomes a vertex of the result (its entry in
 * tessGetVertexIndices is TESS_UNDEF), and the filled area follows the
 * winding rule exactly. One tesselator is used by one thread at a time. */

#ifdef __cplusplus
extern "C" {
#endif

typedef float TESSreal;
typedef int TESSindex;
typedef struct TESStesselator TESStesselator;
/* Custom allocators are not supported: pass null. */
typedef struct TESSalloc TESSalloc;

/* An unused slot of an element (never written for triangles), and the
 * source index of a vertex made where edges cross. */
#define TESS_UNDEF (~(TESSindex)0)

enum TessWindingRule
{
    TESS_WINDING_ODD,
    TESS_WINDING_NONZERO,
    TESS_WINDING_POSITIVE,
    TESS_WINDING_NEGATIVE,
    TESS_WINDING_ABS_GEQ_TWO
};

/* Only TESS_POLYGONS is produced: triangles for a polygon size of 3, else
 * convex counter-clockwise polygons of up to polySize vertices (merged from
 * the triangles, covering exactly their region), unused slots TESS_UNDEF. */
#define TESS_MAX_POLY_SIZE 8

enum TessElementType
{
    TESS_POLYGONS,
    TESS_CONNECTED_POLYGONS,
    TESS_BOUNDARY_CONTOURS
};

TESStesselator* tessNewTess(TESSalloc* alloc);
void tessDeleteTess(TESStesselator* tess);

/* size: 2 or 3 coordinates per vertex (z is ignored); stride in bytes
 * between vertices; count vertices. */
void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count);

/* polySize 3 to TESS_MAX_POLY_SIZE; vertexSize 2; normal may be null (the contours lie in the xy plane).
 * Returns 1 on success, 0 for arguments it does not support or when memory
 * runs out; the outputs are then empty. */
int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                  const TESSreal* normal);

int tessGetVertexCount(TESStesselator* tess);
const TESSreal* tessGetVertices(TESStesselator* tess);
/* For each output vertex, the index of the input vertex it came from. */
const TESSindex* tessGetVertexIndices(TESStesselator* tess);
int tessGetElementCount(TESStesselator* tess);
const TESSindex* tessGetElements(TESStesselator* tess);

#ifdef __cplusplus
}
#endif
