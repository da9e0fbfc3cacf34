#pragma once
// The native side of the mesh script calls: the bindings
// unwrap managed arrays into element pointers and lengths and hand them
// here. Everything a script passes is outside data: channel numbers,
// dimensions, sub-mesh and shape indices and array lengths are checked
// (counts against the array lengths, in 64 bits where they multiply) before
// anything is read or copied. A bad value records an argument exception in
// exception (the binding thunk raises it once the body has returned) and
// leaves the mesh unchanged. Main thread.
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Mesh;

// Channel numbers as scripts give them: ShaderChannel, 0 vertex ... 7 tangent.
typedef int InternalScriptingShaderChannel;
// 0: float components; otherwise 8-bit colour components (colours only).
typedef int InternalScriptingVertexChannelType;

// The channel from array, of which count elements are used (a null array
// clears the channel). Dimension 2, 3 or 4 selects Vector2/3/4 elements;
// colours are 4-byte or 16-byte by type; any other dimension does nothing.
void SetMeshComponentFromArrayFromScript(Mesh& mesh, InternalScriptingShaderChannel channel, InternalScriptingVertexChannelType type,
                                         int dimension, const void* array, int arrayLength, int count, ScriptingExceptionRecord& exception);
// The channel into array, which must hold the mesh's vertex count.
void ExtractMeshComponentFromScript(const Mesh& mesh, InternalScriptingShaderChannel channel, InternalScriptingVertexChannelType type,
                                    int dimension, void* array, int arrayLength, ScriptingExceptionRecord& exception);
// The channel as a new managed array of the mesh's vertex count, of Color32,
// Color, Vector2, Vector3 or Vector4 elements; null for other dimensions
// (and while the engine assembly's classes are not loaded).
ScriptingArrayPtr AllocExtractMeshComponentFromScript(const Mesh& mesh, InternalScriptingShaderChannel channel,
                                                      InternalScriptingVertexChannelType type, int dimension, ScriptingExceptionRecord& exception);
// Copies and converts the channel into out (vertex count elements of
// dimension 32-bit floats), padding missing components with 0.
void ExtractMeshComponentArray(const Mesh& mesh, int channel, int format, int dimension, void* out);

// Sub-mesh -1 first makes the mesh one sub-mesh and sets sub-mesh 0.
void SetMeshIndicesFromScript(Mesh& mesh, int subMesh, int topology, const int32_t* array, int arrayLength, int count,
                              bool calculateBounds, ScriptingExceptionRecord& exception);

// New managed int arrays: the sub-mesh's indices, or the triangles of one
// sub-mesh (-1: of all). A sub-mesh outside the mesh raises and gives null.
ScriptingArrayPtr AllocExtractMeshIndicesFromScript(const Mesh& mesh, int subMesh, ScriptingExceptionRecord& exception);
ScriptingArrayPtr AllocExtractMeshTrianglesFromScript(const Mesh& mesh, int subMesh, ScriptingExceptionRecord& exception);

// Blend shapes. A shape (channel) index outside the mesh's channels raises
// "Blend shape index out of range.", a frame outside its frames "Blend shape
// frame index out of range."; null or 0 is answered then.
const char* GetBlendShapeNameFromScript(const Mesh& mesh, int shape, ScriptingExceptionRecord& exception);
int GetBlendShapeFrameCountFromScript(const Mesh& mesh, int shape, ScriptingExceptionRecord& exception);
float GetBlendShapeFrameWeightFromScript(const Mesh& mesh, int shape, int frame, ScriptingExceptionRecord& exception);
// Normals and tangents may be null (length ignored); every given array
// must hold exactly the mesh's vertex count.
void GetBlendShapeFrameVerticesFromScript(const Mesh& mesh, int shape, int frame, Vector3f* deltaVertices, int verticesLength,
                                          Vector3f* deltaNormals, int normalsLength, Vector3f* deltaTangents, int tangentsLength,
                                          ScriptingExceptionRecord& exception);
// A new frame: a new last shape of that name, or the next frame of the last
// shape when it has the name (its weight above the previous frame's).
void AddBlendShapeFrameFromScript(Mesh& mesh, const char* name, float weight, const Vector3f* deltaVertices, int verticesLength,
                                  const Vector3f* deltaNormals, int normalsLength, const Vector3f* deltaTangents, int tangentsLength,
                                  ScriptingExceptionRecord& exception);
