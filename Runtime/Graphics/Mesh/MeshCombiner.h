#pragma once
// Merging meshes, each with its transform, into one: by scripts (the checked
// CombineMeshes) and by static batching (the two building steps). Only
// instances passing IsCombineInstanceValid take part in the building steps;
// the rest are skipped without a message.
//
// The merged mesh has 16-bit indices, so it holds at most 65,535 vertices:
// larger totals are refused with an error and leave the target as it was
// (static batching callers split their batches at that limit).
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Graphics/Mesh/CombineInstance.h"
#include "Runtime/Utilities/dynamic_array.h"

typedef dynamic_array<CombineInstance> CombineInstances;

// The script entry: checks every instance (null meshes, the target itself,
// sub-mesh numbers, readability) with its message, then builds the target
// from the kept ones and recalculates its bounds.
void CombineMeshes(const CombineInstances& instances, Mesh& mesh, bool mergeSubMeshes, bool useMatrices);
// The target becomes the instances' vertices (moved by their matrices with
// useMatrices), named name.
void CombineMeshVerticesForStaticBatching(const CombineInstances& instances, const core::string& name, Mesh& mesh, bool useMatrices);
// The target's sub-meshes become the instances' triangles: one sub-mesh with
// mergeSubMeshes, else one per instance. The vertex base of an instance is
// its vertexOffset with useVertexOffsets, else the vertices of the valid
// instances before it.
void CombineMeshIndicesForStaticBatching(const CombineInstances& instances, Mesh& mesh, bool mergeSubMeshes, bool useVertexOffsets);
