#pragma once
// The hand-written bodies of KorviEngine.BillboardAsset's native calls
// (rows of artifacts/generated/common/runtime/BillboardRendererBindings.
// table): the meshes a script builds from a billboard's outline and the
// material properties of drawing it for a camera. Main thread (the thunks
// check).
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace BillboardBindings
{
    // The outline's n vertices at the origin with zero colours, the outline
    // as the first texture coordinates, (a, b, c, 0) as the second, and the
    // outline's triangles. A null mesh raises NullReferenceException.
    void MakeRenderMesh(BillboardAsset& self, ScriptingObjectOfType<Mesh> mesh, float a, float b, float c, ScriptingExceptionRecord& exception);
    // The outline twice, scaled to the billboard (front-facing normals, then
    // back-facing ones), with each triangle again reversed on the back copy.
    void MakePreviewMesh(BillboardAsset& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception);
    // The block's sheet (else NullReferenceException "GetRef"), then the
    // camera, then the asset: the sheet is cleared and filled for drawing
    // the billboard for that camera.
    void MakeMaterialProperties(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<ShaderPropertySheet> block, ScriptingObjectOfType<Camera> camera,
                                ScriptingExceptionRecord& exception);
}
