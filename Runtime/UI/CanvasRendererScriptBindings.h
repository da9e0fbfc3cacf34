#pragma once
// The bodies of the CanvasRenderer script calls that are more than one
// forwarding call (the rows: artifacts/generated/common/modules/UI/
// CanvasRendererBindings.table). Main thread only.
//
// The vertex-stream calls convert between a List<UIVertex> and one list per
// attribute (positions, colours, uv0, uv1, normals, tangents) plus an index
// list. Every output list follows the list rule of
// Runtime/Scripting/ScriptingCollectionWriters.h (its array kept when long
// enough, size = count, version + 1); the vertex and index lists are read
// up to min(size, array length). A null list raises NullReferenceException
// "(null)" before anything is written.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace CanvasRendererScriptBindings
{
    // Only the alpha changes: the colour is read, its a replaced, and written back.
    inline void SetAlpha(UI::CanvasRenderer& self, float alpha)
    {
        ColorRGBAf color = self.GetColor();
        color.a = alpha;
        self.SetColor(color);
    }

    // Each stream list gets the matching field of every vertex, in order.
    void SplitUIVertexStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0S,
                              ScriptingObjectPtr uv1S, ScriptingObjectPtr normals, ScriptingObjectPtr tangents,
                              ScriptingExceptionRecord& exception);
    // The indices 0 .. n-1 for the n vertices.
    void SplitIndicesStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr indices, ScriptingExceptionRecord& exception);
    // One vertex per index, its fields from that element of every stream's
    // array (whatever the stream list's size). An index that is negative or
    // past any stream's array raises IndexOutOfRangeException "Index out of
    // bounds." and leaves the vertices list as it was.
    void CreateUIVertexStream(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0S,
                              ScriptingObjectPtr uv1S, ScriptingObjectPtr normals, ScriptingObjectPtr tangents, ScriptingObjectPtr indices,
                              ScriptingExceptionRecord& exception);
}
