/*
 * Converts between one managed list of whole UI vertices and separate lists for each vertex
 * attribute, with an index list to join them again. The entry points refuse null lists first, then
 * measure their input through ListElements or StreamArray, which give raw pointers into the
 * managed arrays. Making an output list ready may allocate and move those arrays, so a raw pointer
 * must not be kept across that step. The split finds its source again after preparing each output,
 * while the join finishes reading its streams into native memory before it fills the vertices
 * list.
 */
#include "Runtime/UI/CanvasRendererScriptBindings.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/TextRendering/UIVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace CanvasRendererScriptBindings
{
    namespace
    {
        const char kNullList[] = "(null)";

        // Stops at the first null list, so one call records at most one exception. Callers return
        // at once on true, before a list is measured or filled.
        bool AnyNull(std::initializer_list<ScriptingObjectPtr> lists, ScriptingExceptionRecord& exception)
        {
            for (ScriptingObjectPtr list : lists)
                if (list == nullptr)
                    return !exception.Null("%s", kNullList);
            return false;
        }

        // The list's first count elements of T in place (count clamped to
        // min(size, array length)); null when there are none or the
        // elements are not T.
        template<class T>
        T* ListElements(ScriptingObjectPtr list, int& count)
        {
            ScriptingArrayPtr items = GetScriptingListItems(list, count);
            ScriptingClassPtr elementClass = nullptr;
            int length = 0;
            if (items == nullptr || count == 0 || !ScriptingCollectionDetail::StructArrayTarget(items, sizeof(T), elementClass, length))
            {
                // The size read above can be nonzero when the elements are not T. Resetting it
                // keeps a null pointer paired with a zero count, which callers rely on when they
                // loop without testing the pointer.
                count = 0;
                return nullptr;
            }
            return static_cast<T*>(ScriptingCollectionDetail::ElementAddress(items, 0, sizeof(T)));
        }

        // The stream list's whole array (its length, whatever its size).
        template<class T>
        const T* StreamArray(ScriptingObjectPtr list, int& length)
        {
            int size = 0;
            ScriptingArrayPtr items = GetScriptingListItems(list, size);
            ScriptingClassPtr elementClass = nullptr;
            length = 0;
            if (items == nullptr || !ScriptingCollectionDetail::StructArrayTarget(items, sizeof(T), elementClass, length) || length == 0)
            {
                // Zero here makes the shortest length in CreateUIVertexStream zero, so its range
                // check refuses every index and the null pointer is not read.
                length = 0;
                return nullptr;
            }
            return static_cast<const T*>(ScriptingCollectionDetail::ElementAddress(items, 0, sizeof(T)));
        }

        // One stream of the split: the output array made ready first (which
        // may allocate and so move the source), then the source found again.
        template<class T, class Field>
        void SplitOne(ScriptingObjectPtr vertices, ScriptingObjectPtr stream, ScriptingClassPtr elementClass, int count, Field field)
        {
            // Without an element class no array can be prepared, so this stream is left untouched
            // while the others are still split.
            if (elementClass == nullptr)
                return;
            ScriptingArrayPtr out = PrepareScriptingListItems(stream, elementClass, count);
            ScriptingClassPtr outClass = nullptr;
            int outLength = 0;
            if (out == nullptr || !ScriptingCollectionDetail::StructArrayTarget(out, sizeof(T), outClass, outLength))
                return;
            int available = 0;
            const UI::UIVertex* source = ListElements<UI::UIVertex>(vertices, available);
            // The source is measured again, so the smaller count wins: 6 asked for with 4 found
            // copies 4.
            const int n = std::min(count, available);
            T* target = n > 0 ? static_cast<T*>(ScriptingCollectionDetail::ElementAddress(out, 0, sizeof(T))) : nullptr;
            for (int i = 0; i < n; ++i)
                target[i] = field(source[i]);
            // Sets the size to what was really copied, so slots prepared but not filled lie past
            // the end of the list.
            SetScriptingListCount(stream, n);
        }
    }

    void SplitUIVertexStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0S,
                              ScriptingObjectPtr uv1S, ScriptingObjectPtr normals, ScriptingObjectPtr tangents,
                              ScriptingExceptionRecord& exception)
    {
        if (AnyNull({vertices, positions, colors, uv0S, uv1S, normals, tangents}, exception))
            return;
        int n = 0;
        // Only the count is kept. The pointer is dropped because each SplitOne call looks the
        // source up for itself.
        ListElements<UI::UIVertex>(vertices, n);
        const CoreScriptingClasses& core = GetCoreScriptingClasses();
        SplitOne<Vector3f>(vertices, positions, core.vector3, n, [](const UI::UIVertex& v) { return v.position; });
        SplitOne<Vector3f>(vertices, normals, core.vector3, n, [](const UI::UIVertex& v) { return v.normal; });
        SplitOne<ColorRGBA32>(vertices, colors, core.color32, n, [](const UI::UIVertex& v) { return v.color; });
        SplitOne<Vector2f>(vertices, uv0S, core.vector2, n, [](const UI::UIVertex& v) { return v.uv0; });
        SplitOne<Vector2f>(vertices, uv1S, core.vector2, n, [](const UI::UIVertex& v) { return v.uv1; });
        SplitOne<Vector4f>(vertices, tangents, core.vector4, n, [](const UI::UIVertex& v) { return v.tangent; });
    }

    void SplitIndicesStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr indices, ScriptingExceptionRecord& exception)
    {
        if (AnyNull({vertices, indices}, exception))
            return;
        int n = 0;
        ListElements<UI::UIVertex>(vertices, n);
        // The sequence is built in temporary native memory, which stays put if filling the output
        // list allocates.
        dynamic_array<int32_t> sequence(static_cast<size_t>(n), kMemTempAlloc);
        for (int i = 0; i < n; ++i)
            sequence[static_cast<size_t>(i)] = i;
        ScriptingManager* scripting = GetScriptingManagerPtr();
        FillScriptingListWithRecords(indices, scripting != nullptr ? scripting->GetCommonClasses().int32 : nullptr, sequence.data(), n);
    }

    void CreateUIVertexStream(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0S,
                              ScriptingObjectPtr uv1S, ScriptingObjectPtr normals, ScriptingObjectPtr tangents, ScriptingObjectPtr indices,
                              ScriptingExceptionRecord& exception)
    {
        if (AnyNull({vertices, positions, colors, uv0S, uv1S, normals, tangents, indices}, exception))
            return;
        int n = 0;
        // n becomes the number of indices, and so the number of vertices built, whatever the
        // streams' lengths.
        const int32_t* index = ListElements<int32_t>(indices, n);
        int lengths[6];
        const Vector3f* position = StreamArray<Vector3f>(positions, lengths[0]);
        const Vector3f* normal = StreamArray<Vector3f>(normals, lengths[1]);
        const ColorRGBA32* color = StreamArray<ColorRGBA32>(colors, lengths[2]);
        const Vector2f* uv0 = StreamArray<Vector2f>(uv0S, lengths[3]);
        const Vector2f* uv1 = StreamArray<Vector2f>(uv1S, lengths[4]);
        const Vector4f* tangent = StreamArray<Vector4f>(tangents, lengths[5]);
        // One index reads all six streams, so it must fit the shortest array. Lengths 4, 4, 4, 8,
        // 8, 4 give 4, and index 4 is refused although two streams reach it.
        const int shortest = *std::min_element(lengths, lengths + 6);
        // All indices are checked before a vertex is built, so a bad last index still leaves the
        // vertices list unchanged.
        for (int k = 0; k < n; ++k)
            if (index[k] < 0 || index[k] >= shortest)
            {
                exception.OutOfRange("Index out of bounds.");
                return;
            }
        // Built before the vertices list is touched: filling it may allocate,
        // and the streams are read in place.
        dynamic_array<UI::UIVertex> built(static_cast<size_t>(n), kMemTempAlloc);
        // Vertices follow index order and repeats are copied again: indices 0, 2, 2 give three
        // vertices, the last two equal.
        for (int k = 0; k < n; ++k)
        {
            const int i = index[k];
            UI::UIVertex& v = built[static_cast<size_t>(k)];
            v.position = position[i];
            v.normal = normal[i];
            v.color = color[i];
            v.uv0 = uv0[i];
            v.uv1 = uv1[i];
            v.tangent = tangent[i];
        }
        FillScriptingListWithRecords(vertices, GetTextRenderingScriptingClasses().uIVertex, built.data(), n);
    }
}
