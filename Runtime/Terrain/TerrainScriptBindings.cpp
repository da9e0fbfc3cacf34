/*
 * Carries terrain calls between scripts and the native terrain data: heights, alphamaps, detail
 * layers, trees, prototypes, lightmap indices and terrain objects. Bulk numbers move directly
 * between a script array's storage and the terrain databases, once the array's shape and, for
 * alphamaps and details, the rectangle have been checked. Prototypes take a longer path: a table
 * of field offsets drives a copy between each managed object and a native mirror struct, and a
 * converter translates the mirror to or from the engine type. Errors found here are put in the
 * exception record and the call returns early, so a refused write stops before the database is
 * changed. Members that receive a raw wrapper resolve it themselves, after their first argument
 * checks.
 */
#include "Runtime/Terrain/TerrainScriptBindings.h"
#include <cstddef>
#include <cstring>
#include <vector>
#include "Runtime/Camera/ReflectionProbeSampling.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    const char kHeightsOutOfBounds[] = "Trying to access out-of-bounds terrain height information.";
    const char kBadAlphamapsRead[] = "Invalid argument for GetAlphaMaps";
    const char kBadAlphamapsWrite[] = "Invalid argument for SetAlphaMaps";
    const char kBadDetailRectangle[] = "The detail rectangle lies outside the terrain's detail resolution.";

    // A script array the databases may read or write count elements of:
    // the rank and element type the member takes and exactly count
    // elements. Records the exception otherwise.
    bool CheckBulkArray(ScriptingArrayPtr array, MonoClass* element, int rank, int64_t count, ScriptingExceptionRecord& exception)
    {
        if (array == nullptr)
        {
            exception.Null("(null)");
            return false;
        }
        // The class of an array object carries both its rank and its element type. Both are
        // compared exactly because the databases work on a bare pointer and cannot detect a wrong
        // layout. The length is the total over all dimensions, so a rectangle 4 wide and 2 high
        // needs 8 elements.
        MonoClass* klass = mono_object_get_class(reinterpret_cast<MonoObject*>(array));
        if (mono_class_get_rank(klass) != rank || mono_class_get_element_class(klass) != element ||
            int64_t(mono_array_length(reinterpret_cast<MonoArray*>(array))) != count)
        {
            exception.Argument("The array's rank, element type or length does not match the rectangle (%d dimensions, %lld elements).", rank,
                               static_cast<long long>(count));
            return false;
        }
        return true;
    }

    // Address of element 0, with nothing checked: the caller must already know that T matches the
    // element type. Multidimensional arrays are contiguous with the last index varying fastest, so
    // in a [height, width] array of width 4, row 2 starts at element 8. The pointer refers to the
    // managed storage itself, not to a copy.
    template<class T>
    T* FirstElement(ScriptingArrayPtr array)
    {
        return reinterpret_cast<T*>(mono_array_addr_with_size(reinterpret_cast<MonoArray*>(array), int(sizeof(T)), 0));
    }

    // The receiver of the members that check their arguments first.
    TerrainData* Unwrap(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        // Covers both a null wrapper and one with no native object behind it, as long as GetPtr
        // yields null.
        TerrainData* data = ScriptingObjectOfType<TerrainData>(self).GetPtr();
        if (data == nullptr)
            exception.NullObject();
        return data;
    }

    // A rectangle of whole samples inside a side x side grid.
    bool InsideGrid(int x, int y, int width, int height, int64_t side)
    {
        // The sums are made in 64 bits so that a large width cannot wrap around to a small end.
        // With side 512, x = 500 and width = 12 fits because 512 <= 512, while width = 13 does
        // not. An empty rectangle passes, even at x = 512, so callers must cope with zero sizes.
        return x >= 0 && y >= 0 && width >= 0 && height >= 0 && int64_t(x) + width <= side && int64_t(y) + height <= side;
    }

    // Shared body of the two height setters. It checks the signs of the sizes and the array, then
    // hands xBase and yBase on to the heightmap as they came.
    void WriteHeights(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingArrayPtr heights, bool delay,
                      ScriptingExceptionRecord& exception)
    {
        // Two negative sizes would multiply to a positive count, for instance -2 * -3 = 6, and
        // could then match a real array, so the signs are tested before the product is used.
        if (width < 0 || height < 0)
        {
            exception.Argument(kHeightsOutOfBounds);
            return;
        }
        if (!CheckBulkArray(heights, mono_get_single_class(), 2, int64_t(width) * height, exception))
            return;
        self.GetHeightmap().SetHeights(xBase, yBase, width, height, FirstElement<float>(heights), delay);
        // Tree positions are recalculated after the new heights are stored, since the other order
        // would work from the old ground. The delayed variant skips this step, so its caller gets
        // no tree update from here.
        if (!delay)
            self.GetTreeDatabase().RecalculateTreePositions();
    }

    // One field of a prototype class: where it lies in the managed object
    // and in the native mirror, its size, and whether it is a reference.
    struct FieldCopy
    {
        size_t objectOffset;
        size_t mirrorOffset;
        size_t size;
        bool reference;
    };
    struct PrototypeFields
    {
        // A default table has a null class, is not complete and holds no entries. The builders
        // below return it in that state, apart from the class, when a field is missing, so
        // complete must be tested before the entries are used.
        MonoClass* klass = nullptr;
        bool complete = false;
        // The detail prototype table fills all twelve slots and Add does no bounds check, so
        // another field there needs a larger array.
        FieldCopy fields[12];
        size_t count = 0;

        // Object offsets count from the object pointer itself, and mirror offsets from the start
        // of the mirror struct. An entry with object offset 32, mirror offset 16 and size 8 copies
        // 8 bytes between object + 32 and mirror + 16, in whichever direction the caller is going.
        void Add(size_t objectOffset, size_t mirrorOffset, size_t size, bool reference = false)
        {
            fields[count++] = FieldCopy{objectOffset, mirrorOffset, size, reference};
        }
    };

    // Pairs each managed field offset with the matching MonoSplatPrototype member. The size is the
    // exact number of bytes copied, so it has to suit both sides, and a field holding an object
    // must be flagged as a reference to get the write barrier.
    PrototypeFields SplatFields()
    {
        const TerrainScriptingClasses& t = GetTerrainScriptingClasses();
        PrototypeFields f;
        f.klass = t.splatPrototype;
        f.complete = t.splatPrototypeComplete;
        // Offsets are added only when the class has all its fields; otherwise an offset could not
        // be relied on to point at a real field.
        if (!f.complete)
            return f;
        f.Add(t.splatTexture, offsetof(MonoSplatPrototype, texture), sizeof(void*), true);
        f.Add(t.splatNormalMap, offsetof(MonoSplatPrototype, normalMap), sizeof(void*), true);
        f.Add(t.splatTileSize, offsetof(MonoSplatPrototype, tileSize), 8);
        f.Add(t.splatTileOffset, offsetof(MonoSplatPrototype, tileOffset), 8);
        f.Add(t.splatSpecularMetallic, offsetof(MonoSplatPrototype, specularMetallic), 16);
        f.Add(t.splatSmoothness, offsetof(MonoSplatPrototype, smoothness), 4);
        return f;
    }

    // Same scheme as the splat table, with one reference and one 4-byte value.
    PrototypeFields TreeFields()
    {
        const TerrainScriptingClasses& t = GetTerrainScriptingClasses();
        PrototypeFields f;
        f.klass = t.treePrototype;
        f.complete = t.treePrototypeComplete;
        if (!f.complete)
            return f;
        f.Add(t.treePrefab, offsetof(MonoTreePrototype, prefab), sizeof(void*), true);
        f.Add(t.treeBendFactor, offsetof(MonoTreePrototype, bendFactor), 4);
        return f;
    }

    // Same scheme again. The two leading entries are references and the rest are plain values
    // copied byte for byte.
    PrototypeFields DetailFields()
    {
        const TerrainScriptingClasses& t = GetTerrainScriptingClasses();
        PrototypeFields f;
        f.klass = t.detailPrototype;
        f.complete = t.detailPrototypeComplete;
        if (!f.complete)
            return f;
        f.Add(t.detailPrototypeObject, offsetof(MonoDetailPrototype, prototype), sizeof(void*), true);
        f.Add(t.detailPrototypeTexture, offsetof(MonoDetailPrototype, prototypeTexture), sizeof(void*), true);
        f.Add(t.detailHealthyColor, offsetof(MonoDetailPrototype, healthyColor), 16);
        f.Add(t.detailDryColor, offsetof(MonoDetailPrototype, dryColor), 16);
        f.Add(t.detailMinWidth, offsetof(MonoDetailPrototype, minWidth), 4);
        f.Add(t.detailMaxWidth, offsetof(MonoDetailPrototype, maxWidth), 4);
        f.Add(t.detailMinHeight, offsetof(MonoDetailPrototype, minHeight), 4);
        f.Add(t.detailMaxHeight, offsetof(MonoDetailPrototype, maxHeight), 4);
        f.Add(t.detailNoiseSpread, offsetof(MonoDetailPrototype, noiseSpread), 4);
        f.Add(t.detailBendFactor, offsetof(MonoDetailPrototype, bendFactor), 4);
        f.Add(t.detailRenderMode, offsetof(MonoDetailPrototype, renderMode), 4);
        f.Add(t.detailUsePrototypeMesh, offsetof(MonoDetailPrototype, usePrototypeMesh), 4);
        return f;
    }

    bool RequireComplete(const PrototypeFields& fields, ScriptingExceptionRecord& exception)
    {
        // Without this test an incomplete table, which has no entries, would make the copy loops
        // do nothing and yield blank prototypes instead of an error.
        if (fields.complete)
            return true;
        exception.InvalidOperation("The engine assembly's prototype class lacks a field the terrain module fills.");
        return false;
    }

    // A new managed array of new prototype objects (no constructor), one per
    // engine prototype; the mirror lives on the native stack, which the
    // collector scans, while the wrappers it holds are stored.
    template<class Engine, class Mirror>
    ScriptingArrayPtr PrototypesToScripting(const std::vector<Engine>& prototypes, const PrototypeFields& fields,
                                            void (*toMono)(const Engine&, Mirror&), ScriptingExceptionRecord& exception)
    {
        if (!RequireComplete(fields, exception))
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(fields.klass, sizeof(void*), prototypes.size());
        for (size_t i = 0; i < prototypes.size(); ++i)
        {
            Mirror mirror;
            // Clearing first means that any member the converter leaves alone reaches the managed
            // object as zero or as a null reference, not as stack garbage.
            std::memset(static_cast<void*>(&mirror), 0, sizeof(mirror));
            toMono(prototypes[i], mirror);
            ScriptingObjectPtr object = scripting_object_new(fields.klass);
            // No constructor runs on the new object, so its fields get their values only from this
            // loop.
            for (size_t k = 0; k < fields.count; ++k)
            {
                const FieldCopy& field = fields.fields[k];
                char* at = reinterpret_cast<char*>(object) + field.objectOffset;
                const char* from = reinterpret_cast<const char*>(&mirror) + field.mirrorOffset;
                if (field.reference)
                {
                    ScriptingObjectPtr value;
                    // The mirror is addressed as raw bytes here, so the pointer is copied out with
                    // memcpy instead of being read through a cast.
                    std::memcpy(&value, from, sizeof(value));
                    // References stored in a managed object must go through the write barrier so
                    // that the collector learns of them. A plain memcpy is enough for value
                    // fields, which it does not track.
                    scripting_gc_wbarrier_set_field(object, at, value);
                }
                else
                    std::memcpy(at, from, field.size);
            }
            SetScriptingArrayObjectElement(array, int(i), object);
        }
        return array;
    }

    // The engine prototypes of a script's array; false (exception recorded,
    // out unusable) for an array of another class or a null element.
    template<class Engine, class Mirror>
    bool PrototypesFromScripting(ScriptingArrayPtr array, const PrototypeFields& fields, void (*toCpp)(const Mirror&, Engine&),
                                 std::vector<Engine>& out, ScriptingExceptionRecord& exception)
    {
        out.clear();
        // A null array counts as an empty list and succeeds, even when the class table is
        // incomplete. The prototype setters therefore pass an empty vector to the database when a
        // script assigns null.
        if (array == nullptr)
            return true;
        if (!RequireComplete(fields, exception))
            return false;
        MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(array));
        // The element class must be the prototype class itself. The offsets in the table belong to
        // that class, and an array declared with a base type such as object is refused even if its
        // elements would fit.
        if (mono_class_get_rank(arrayClass) != 1 || mono_class_get_element_class(arrayClass) != fields.klass)
        {
            exception.Argument("The array does not hold %s objects.", mono_class_get_name(fields.klass));
            return false;
        }
        const int length = scripting_array_length(array);
        out.resize(size_t(length));
        for (int i = 0; i < length; ++i)
        {
            ScriptingObjectPtr object = GetScriptingArrayObjectElement(array, i);
            if (object == nullptr)
            {
                // Elements before this one have already been converted into out, which is why a
                // false result makes the whole vector unusable.
                exception.Null("Element %d is null", i);
                return false;
            }
            Mirror mirror;
            std::memset(static_cast<void*>(&mirror), 0, sizeof(mirror));
            for (size_t k = 0; k < fields.count; ++k)
            {
                const FieldCopy& field = fields.fields[k];
                // References are copied like values in this direction: the destination is a struct
                // on the native stack, so no write barrier is needed.
                std::memcpy(reinterpret_cast<char*>(&mirror) + field.mirrorOffset, reinterpret_cast<const char*>(object) + field.objectOffset,
                            field.size);
            }
            toCpp(mirror, out[size_t(i)]);
        }
        return true;
    }
}

namespace TerrainScriptBindings
{
void CreateTerrainData(ScriptingObjectPtr terrainData, ScriptingExceptionRecord& exception)
{
    if (terrainData == nullptr)
    {
        exception.Null("(null)");
        return;
    }
    // The smallest valid heightmap before the object is bound and awoken.
    CreateObjectFromScript<TerrainData>(terrainData, kScriptCreatedResetThenAwake,
                                        [](TerrainData& data) { data.GetHeightmap().SetResolution(0); });
}

ScriptingArrayPtr GetHeights(ScriptingObjectPtr self, int xBase, int yBase, int width, int height, ScriptingExceptionRecord& exception)
{
    // 64-bit ends cannot overflow: xBase = 1 with width = 2147483647 gives 2147483648, which the
    // later comparison with the heightmap width can reject, where a 32-bit sum would wrap to a
    // negative number.
    const int64_t xEnd = int64_t(xBase) + width, yEnd = int64_t(yBase) + height;
    // This runs before the receiver is resolved, so a bad position is reported as an argument
    // error even when self is null. A negative width can still get through, as xBase = 5 and width
    // = -2 give an end of 3; the second check catches it.
    if (xBase < 0 || yBase < 0 || xEnd < 0 || yEnd < 0)
    {
        exception.Argument(kHeightsOutOfBounds);
        return nullptr;
    }
    TerrainData* data = Unwrap(self, exception);
    if (data == nullptr)
        return nullptr;
    const Heightmap& heightmap = data->GetHeightmap();
    // A negative side that passed the sums makes no array either.
    if (xEnd > heightmap.GetWidth() || yEnd > heightmap.GetHeight() || width < 0 || height < 0)
    {
        exception.Argument(kHeightsOutOfBounds);
        return nullptr;
    }
    // Rows come first, so a script indexes the result as [y, x]. An empty rectangle still returns
    // an array, with a zero dimension, and the heightmap is not asked to fill it.
    ScriptingArrayPtr array = scripting_array_new_2d(mono_get_single_class(), sizeof(float), size_t(height), size_t(width));
    if (width > 0 && height > 0)
        heightmap.GetHeights(xBase, yBase, width, height, FirstElement<float>(array));
    return array;
}

void SetHeights(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingArrayPtr heights, ScriptingExceptionRecord& exception)
{
    WriteHeights(self, xBase, yBase, width, height, heights, false, exception);
}

void SetHeightsDelayLOD(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingArrayPtr heights,
                        ScriptingExceptionRecord& exception)
{
    WriteHeights(self, xBase, yBase, width, height, heights, true, exception);
}

ScriptingArrayPtr GetAlphamaps(ScriptingObjectPtr self, int x, int y, int width, int height, ScriptingExceptionRecord& exception)
{
    // Signs are tested ahead of the receiver so that these errors take precedence over a null
    // self. The upper bounds need the alphamap resolution and have to wait until the data is
    // available.
    if (x < 0 || y < 0 || width < 0 || height < 0)
    {
        exception.Argument(kBadAlphamapsRead);
        return nullptr;
    }
    TerrainData* data = Unwrap(self, exception);
    if (data == nullptr)
        return nullptr;
    SplatDatabase& splats = data->GetSplatDatabase();
    // Beyond the alphamaps there are no weights to read.
    if (!InsideGrid(x, y, width, height, splats.GetAlphamapResolution()))
    {
        exception.Argument(kBadAlphamapsRead);
        return nullptr;
    }
    const size_t layers = splats.GetSplatPrototypes().size();
    // The layer is the last and fastest varying index, so the weights of one sample lie side by
    // side. A read 4 wide and 2 high with 3 layers returns a [2, 4, 3] array of 24 floats.
    ScriptingArrayPtr array = scripting_array_new_3d(mono_get_single_class(), sizeof(float), size_t(height), size_t(width), layers);
    if (width > 0 && height > 0 && layers > 0)
        splats.GetAlphamaps(unsigned(x), unsigned(y), unsigned(width), unsigned(height), FirstElement<float>(array));
    return array;
}

void SetAlphamaps(TerrainData& self, int x, int y, int width, int height, ScriptingArrayPtr map, ScriptingExceptionRecord& exception)
{
    SplatDatabase& splats = self.GetSplatDatabase();
    if (!InsideGrid(x, y, width, height, splats.GetAlphamapResolution()))
    {
        exception.Argument(kBadAlphamapsWrite);
        return;
    }
    const int64_t layers = int64_t(splats.GetSplatPrototypes().size());
    // The array must cover every splat layer, not just the changed ones. With no layers the
    // required count is 0: an empty three-dimensional float array is accepted and nothing is
    // written, while null is still an error.
    if (!CheckBulkArray(map, mono_get_single_class(), 3, int64_t(width) * height * layers, exception))
        return;
    if (layers > 0)
        splats.SetAlphamaps(x, y, width, height, FirstElement<float>(map));
}

ScriptingArrayPtr GetSupportedLayers(TerrainData& self, int xBase, int yBase, int width, int height, ScriptingExceptionRecord&)
{
    const DetailDatabase& details = self.GetDetailDatabase();
    // Called twice with the same rectangle: the null buffer asks only for the count, which sizes
    // the array, and the second call fills it. Nothing may change the details in between, or the
    // count would no longer fit.
    const int count = details.GetSupportedLayers(xBase, yBase, width, height, nullptr);
    ScriptingArrayPtr array = scripting_array_new(mono_get_int32_class(), sizeof(int32_t), size_t(count > 0 ? count : 0));
    if (count > 0)
        details.GetSupportedLayers(xBase, yBase, width, height, FirstElement<int32_t>(array));
    return array;
}

ScriptingArrayPtr GetDetailLayer(TerrainData& self, int xBase, int yBase, int width, int height, int layer, ScriptingExceptionRecord& exception)
{
    const DetailDatabase& details = self.GetDetailDatabase();
    // An unknown layer gives null without an exception, and this is decided before the rectangle
    // is looked at, so a bad rectangle on an unknown layer is not reported.
    if (layer < 0 || size_t(layer) >= details.GetDetailPrototypes().size())
        return nullptr;
    if (!InsideGrid(xBase, yBase, width, height, DetailResolution(self)))
    {
        exception.Argument(kBadDetailRectangle);
        return nullptr;
    }
    ScriptingArrayPtr array = scripting_array_new_2d(mono_get_int32_class(), sizeof(int32_t), size_t(height), size_t(width));
    if (width > 0 && height > 0)
        details.GetLayer(xBase, yBase, width, height, layer, FirstElement<int32_t>(array));
    return array;
}

void SetDetailLayer(TerrainData& self, int xBase, int yBase, int width, int height, int layer, ScriptingArrayPtr details,
                    ScriptingExceptionRecord& exception)
{
    if (!InsideGrid(xBase, yBase, width, height, DetailResolution(self)))
    {
        exception.Argument(kBadDetailRectangle);
        return;
    }
    // The rectangle has already been found valid, so the product is not negative. An empty
    // rectangle needs an array of length 0, not null.
    if (!CheckBulkArray(details, mono_get_int32_class(), 2, int64_t(width) * height, exception))
        return;
    self.GetDetailDatabase().SetLayer(xBase, yBase, width, height, layer, FirstElement<int32_t>(details));
}

ScriptingArrayPtr GetTreeInstances(TerrainData& self, ScriptingExceptionRecord&)
{
    const std::vector<TreeInstance>& trees = self.GetTreeDatabase().GetInstances();
    return NewScriptingRecordArray(GetTerrainScriptingClasses().treeInstance, sizeof(TreeInstance), trees.data(), int(trees.size()));
}

void SetTreeInstances(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    if (value == nullptr)
    {
        exception.Null("(null)");
        return;
    }
    TerrainData* data = Unwrap(self, exception);
    if (data == nullptr)
        return;
    MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(value));
    MonoClass* treeClass = GetTerrainScriptingClasses().treeInstance;
    // The records are copied as raw memory below, so besides rank and class the managed element
    // size must equal the native one. A difference would shift every record after the first.
    if (treeClass == nullptr || mono_class_get_rank(arrayClass) != 1 || mono_class_get_element_class(arrayClass) != treeClass ||
        mono_array_element_size(arrayClass) != int(sizeof(TreeInstance)))
    {
        exception.Argument("The array does not hold TreeInstance records.");
        return;
    }
    const int length = scripting_array_length(value);
    // This is a reference to the database's own list, so resizing and copying replace the trees in
    // place. It comes after all the checks, which leaves the old list intact on a refused call.
    std::vector<TreeInstance>& trees = data->GetTreeDatabase().GetInstances();
    trees.resize(size_t(length));
    if (length > 0)
        std::memcpy(static_cast<void*>(trees.data()), FirstElement<TreeInstance>(value), sizeof(TreeInstance) * size_t(length));
    // The list was changed behind the database's back, so it has to be told once the new records
    // are in place. This also runs for an empty array, which removes all trees.
    data->GetTreeDatabase().UpdateTreeInstances();
}

void GetTreeInstance(TerrainData& self, int index, TreeInstance& value, ScriptingExceptionRecord& exception)
{
    const std::vector<TreeInstance>& trees = self.GetTreeDatabase().GetInstances();
    if (index < 0 || size_t(index) >= trees.size())
    {
        exception.OutOfRange("index");
        return;
    }
    value = trees[size_t(index)];
}

void SetTreeInstance(TerrainData& self, int index, TreeInstance& instance, ScriptingExceptionRecord& exception)
{
    const std::vector<TreeInstance>& trees = self.GetTreeDatabase().GetInstances();
    // The sign is tested first because converting a negative index to size_t would turn it into a
    // huge value.
    if (index < 0 || size_t(index) >= trees.size())
    {
        exception.OutOfRange("index");
        return;
    }
    const TreeInstance& stored = trees[size_t(index)];
    // Here index is the record's own field naming its prototype, not the position in the list
    // passed as the parameter.
    if (instance.index != stored.index)
    {
        exception.Argument("Cannot change the tree prototype.");
        return;
    }
    // Exact comparisons: a tree moves only through the tree list itself.
    if (instance.position.x != stored.position.x || instance.position.y != stored.position.y || instance.position.z != stored.position.z)
    {
        exception.Argument("Cannot change the tree position.");
        return;
    }
    self.GetTreeDatabase().SetTree(index, instance);
}

ScriptingArrayPtr GetSplatPrototypes(TerrainData& self, ScriptingExceptionRecord& exception)
{
    return PrototypesToScripting<SplatPrototype, MonoSplatPrototype>(self.GetSplatDatabase().GetSplatPrototypes(), SplatFields(),
                                                                     &SplatPrototypeToMono, exception);
}

void SetSplatPrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    std::vector<SplatPrototype> prototypes;
    // Conversion goes into a local vector and the database is given the list only on success, so
    // one null element leaves the existing prototypes as they were. The tree and detail setters
    // work the same way.
    if (PrototypesFromScripting<SplatPrototype, MonoSplatPrototype>(value, SplatFields(), &SplatPrototypeToCpp, prototypes, exception))
        self.GetSplatDatabase().SetSplatPrototypes(prototypes);
}

ScriptingArrayPtr GetTreePrototypes(TerrainData& self, ScriptingExceptionRecord& exception)
{
    return PrototypesToScripting<TreePrototype, MonoTreePrototype>(self.GetTreeDatabase().GetTreePrototypes(), TreeFields(),
                                                                   &TreePrototypeToMono, exception);
}

void SetTreePrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    std::vector<TreePrototype> prototypes;
    if (PrototypesFromScripting<TreePrototype, MonoTreePrototype>(value, TreeFields(), &TreePrototypeToCpp, prototypes, exception))
        self.GetTreeDatabase().SetTreePrototypes(prototypes);
}

ScriptingArrayPtr GetDetailPrototypes(TerrainData& self, ScriptingExceptionRecord& exception)
{
    return PrototypesToScripting<DetailPrototype, MonoDetailPrototype>(self.GetDetailDatabase().GetDetailPrototypes(), DetailFields(),
                                                                       &DetailPrototypeToMono, exception);
}

void SetDetailPrototypes(TerrainData& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    std::vector<DetailPrototype> prototypes;
    if (PrototypesFromScripting<DetailPrototype, MonoDetailPrototype>(value, DetailFields(), &DetailPrototypeToCpp, prototypes, exception))
        self.GetDetailDatabase().SetDetailPrototypes(prototypes);
}

int GetLightmapIndex(const Terrain& self, Terrain::LightmapType type)
{
    const Terrain::LightmapIndices indices = self.GetLightmapIndices();
    // Two 16-bit indices share one value: the static lightmap in the low half and the other type
    // in the high half. 0xFFFF marks no lightmap and becomes -1, so 0x0002FFFF gives -1 for the
    // static type and 2 for the other.
    const int index = int(type == Terrain::kStaticLightmap ? indices & 0xFFFFu : indices >> 16);
    return index == 0xFFFF ? -1 : index;
}

ColorRGBAf GetLegacySpecular(const Terrain& self)
{
    return self.GetLegacySpecular().ToColorRGBAf();
}

void SetLegacySpecular(Terrain& self, const ColorRGBAf& colour)
{
    // The terrain takes a ColorRGBA32, so the script's float colour is converted on the way in and
    // back again by the getter.
    self.SetLegacySpecular(ColorRGBA32(colour));
}

void GetClosestReflectionProbes(Terrain& self, ScriptingObjectPtr result, ScriptingExceptionRecord& exception)
{
    if (result == nullptr)
    {
        exception.Null("(null)");
        return;
    }
    // The caller supplies the list to be filled, so there is no return value. The terrain's world
    // bounds and its own probe usage setting select the probes.
    WriteClosestReflectionProbesToScriptingList(result, self.GetWorldAABB(), nullptr, self.GetReflectionProbeUsage(), exception);
}

ScriptingArrayPtr GetActiveTerrains(ScriptingExceptionRecord&)
{
    std::vector<Object*> terrains;
    // Without a terrain manager the vector stays empty and the script gets an array made from no
    // terrains, with no exception recorded.
    if (ITerrainManager* manager = GetITerrainManager())
        for (Terrain* terrain : manager->GetActiveTerrains())
            terrains.push_back(terrain);
    return CreateScriptingArrayFromKorviObjects(terrains, Terrain::GetClassIDStatic());
}

ScriptingObjectPtr CreateTerrainGameObject(ScriptingObjectOfType<TerrainData> data, ScriptingExceptionRecord&)
{
    ITerrainManager* manager = GetITerrainManager();
    // A missing manager gives a null result and no exception, so callers have to test the returned
    // object.
    if (manager == nullptr)
        return nullptr;
    return Scripting::ScriptingWrapperFor(manager->CreateTerrainGameObject(data.GetPtr()));
}
}
