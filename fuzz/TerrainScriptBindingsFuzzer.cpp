// What scripts hand the terrain bindings, on the real managed runtime: height,
// alphamap and detail rectangles of any corner and size with arrays of any
// rank, element type and length (null too), tree indices and records, tree
// instance arrays of any length and content, prototype arrays with null
// elements, and detail layer indices. A refused call changes nothing; a read
// answers exactly the rectangle's elements; nothing reads or writes past an
// array or a database (ASan).
//
// First byte: the operation; the rest feeds its arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainScriptBindings.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace TerrainScriptBindings;
    typedef FuzzQueryBytes Bytes;

    // One set of objects serves all the steps, so trees, layers and heights written by one step
    // are what a later step finds, as long as nothing resets them in between.
    struct Scene
    {
        TerrainData* data;
        Terrain* terrain;
        GameObject* prefab;
    };

    Scene& FixedScene()
    {
        // The lambda runs on the first call only, and later calls return the same scene. The
        // managed runtime has to start first because everything after it builds engine objects,
        // and the terrain is given its data last, once the maps have their sizes.
        static Scene scene = [] {
            FuzzStartManagedRuntimeOnce("korvi-fuzz-terrain-script-bindings");
            Scene s;
            s.data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            s.data->Reset();
            s.data->AwakeFromLoad(kDefaultAwakeFromLoad);
            s.data->GetHeightmap().SetResolution(33);
            s.data->GetHeightmap().SetSize(Vector3f(40.0f, 4.0f, 40.0f));
            s.data->GetSplatDatabase().SetAlphamapResolution(16);
            s.data->GetDetailDatabase().SetDetailResolution(4, 8);
            s.prefab = &CreateGameObject("TreePrefab", "Transform", nullptr);
            GameObject& holder = CreateGameObject("Terrain", "Transform", "Terrain", nullptr);
            s.terrain = holder.QueryComponent<Terrain>();
            s.terrain->SetTerrainData(PPtr<TerrainData>(s.data));
            return s;
        }();
        return scene;
    }

    // A managed array of rank 1 to 3, float or int elements, sides of 0 to
    // 40, or none.
    ScriptingArrayPtr AnyArray(Bytes& in)
    {
        // One byte decides null, rank and element type together. For example 131 (0x83) leaves 5
        // modulo 9, so it is not null, leaves 2 modulo 3, so the rank is 3, and has the top bit
        // set, so the elements are ints.
        const uint8_t shape = in.Byte();
        if (shape % 9 == 0)
            return nullptr;
        const int rank = 1 + shape % 3;
        MonoClass* element = (shape & 0x80) != 0 ? mono_get_int32_class() : mono_get_single_class();
        // Three sides are drawn whatever the rank, so the header uses the same number of bytes for
        // each non-null shape; Mono reads only as many lengths as the class has dimensions. The
        // third side stops at 4, which bounds an array at 40 x 40 x 4 = 6400 elements.
        uintptr_t lengths[3] = {uintptr_t(in.Byte() % 41), uintptr_t(in.Byte() % 41), uintptr_t(in.Byte() % 5)};
        MonoArray* array = mono_array_new_full(mono_domain_get(), mono_array_class_get(element, rank), lengths, nullptr);
        const uintptr_t length = mono_array_length(array);
        // The length is the total over all dimensions, so one flat loop fills any rank.
        for (uintptr_t i = 0; i < length; i++)
        {
            const float value = in.Float();
            // Both element types are 4 bytes wide, so the float's bits are copied unconverted. In
            // an int array 1.0f therefore appears as 1065353216, which gives large and negative
            // ints as well as small ones.
            std::memcpy(mono_array_addr_with_size(array, 4, i), &value, 4);
        }
        return reinterpret_cast<ScriptingArrayPtr>(array);
    }

    // Corners and sides near the maps' edges, now and then anywhere.
    int Coordinate(Bytes& in)
    {
        const uint8_t pick = in.Byte();
        // Picks below 200 give -4 to 43, so a map of 33 or 16 samples is missed on both sides as
        // well as hit: 50 becomes 2 - 4 = -2. The other 56 picks take a whole int from the input,
        // which reaches sums and products that overflow 32 bits.
        return pick < 200 ? int(pick % 48) - 4 : in.Int();
    }

    // A null array and a set exception must come together; either one without the other aborts.
    // The expected length is compared only when an array came back, so a negative or huge product
    // from a refused rectangle does no harm.
    void CheckRead(ScriptingArrayPtr array, bool refused, int64_t expected)
    {
        if (refused != (array == nullptr))
            abort();
        if (array != nullptr && int64_t(mono_array_length(reinterpret_cast<MonoArray*>(array))) != expected)
            abort();
    }

    void Heights(Bytes& in, Scene& s)
    {
        // Each declarator is finished before the next begins, so the input bytes go to x, y, w and
        // h in that order with any compiler.
        const int x = Coordinate(in), y = Coordinate(in), w = Coordinate(in), h = Coordinate(in);
        ScriptingExceptionRecord exception;
        if (in.Byte() & 1)
        {
            ScriptingArrayPtr array = GetHeights(Scripting::ScriptingWrapperFor(s.data), x, y, w, h, exception);
            // The product is widened to 64 bits before multiplying, since two unrestricted sides
            // could overflow an int.
            CheckRead(array, exception.IsSet(), int64_t(w) * h);
            return;
        }
        ScriptingArrayPtr array = AnyArray(in);
        if (in.Byte() & 1)
            SetHeights(*s.data, x, y, w, h, array, exception);
        else
        {
            SetHeightsDelayLOD(*s.data, x, y, w, h, array, exception);
            // This runs after a refused write too, so applying with nothing newly written is also
            // exercised.
            s.terrain->ApplyDelayedHeightmapModification();
        }
    }

    void Alphamaps(Bytes& in, Scene& s)
    {
        // The remainder keeps the sign, so sides lie between -19 and 19: 43 becomes 3 while -4
        // stays -4. Negative sides are still tried, and the corners keep their full range.
        const int x = Coordinate(in), y = Coordinate(in), w = Coordinate(in) % 20, h = Coordinate(in) % 20;
        ScriptingExceptionRecord exception;
        if (in.Byte() & 1)
        {
            ScriptingArrayPtr array = GetAlphamaps(Scripting::ScriptingWrapperFor(s.data), x, y, w, h, exception);
            // Each texel has one weight per layer, and the layer count is whatever PrototypeArrays
            // last left. With no layers, an accepted read must return an empty array, not null.
            CheckRead(array, exception.IsSet(), int64_t(w) * h * int64_t(s.data->GetSplatDatabase().GetSplatPrototypes().size()));
            return;
        }
        SetAlphamaps(*s.data, x, y, w, h, AnyArray(in), exception);
    }

    void Details(Bytes& in, Scene& s)
    {
        const int x = Coordinate(in), y = Coordinate(in), w = Coordinate(in), h = Coordinate(in);
        // Layers run from -1 to 2, so a negative index is always among the choices, and whether
        // the others exist depends on the detail prototypes set so far.
        const int layer = int(in.Byte() % 4) - 1;
        ScriptingExceptionRecord exception;
        switch (in.Byte() % 3)
        {
            case 0:
            {
                ScriptingArrayPtr array = GetDetailLayer(*s.data, x, y, w, h, layer, exception);
                // Unlike CheckRead, this accepts null without looking at the exception; only the
                // length of a returned array is held to the rectangle.
                if (array != nullptr && int64_t(mono_array_length(reinterpret_cast<MonoArray*>(array))) != int64_t(w) * h)
                    abort();
                break;
            }
            case 1: SetDetailLayer(*s.data, x, y, w, h, layer, AnyArray(in), exception); break;
            default: GetSupportedLayers(*s.data, x, y, w, h, exception); break;
        }
    }

    TreeInstance AnyTree(Bytes& in)
    {
        TreeInstance tree;
        tree.position = in.Vector();
        tree.widthScale = in.Float();
        tree.heightScale = in.Float();
        tree.rotation = in.Float();
        // The index is -1 to 2, so a tree may name no prototype or one past the end of the current
        // list.
        tree.index = int(in.Byte() % 4) - 1;
        return tree;
    }

    void Trees(Bytes& in, Scene& s)
    {
        ScriptingExceptionRecord exception;
        const int index = int(in.Byte() % 8) - 2;
        switch (in.Byte() % 4)
        {
            case 0:
            {
                TreeInstance tree;
                GetTreeInstance(*s.data, index, tree, exception);
                break;
            }
            case 1:
            {
                TreeInstance tree = AnyTree(in);
                // A position from the input would hardly ever equal the stored one, so half of the
                // valid indices reuse it to reach the case of a tree changed in place. The bounds
                // tests come first: they guard the element read, and the deciding byte is consumed
                // only when the index is valid.
                if (index >= 0 && size_t(index) < s.data->GetTreeDatabase().GetInstances().size() && (in.Byte() & 1))
                    tree.position = s.data->GetTreeDatabase().GetInstances()[size_t(index)].position;
                SetTreeInstance(*s.data, index, tree, exception);
                break;
            }
            case 2:
            {
                MonoClass* treeClass = GetTerrainScriptingClasses().treeInstance;
                const int count = in.Byte() % 6;
                std::vector<TreeInstance> trees;
                for (int i = 0; i < count; i++)
                    trees.push_back(AnyTree(in));
                // The records are drawn before the byte that chooses null, so they use up input
                // even when they are dropped. A count of 0 gives an empty array, a separate case
                // from null.
                ScriptingArrayPtr array = (in.Byte() & 7) == 0 ? nullptr : NewScriptingRecordArray(treeClass, sizeof(TreeInstance), trees.data(), count);
                SetTreeInstances(Scripting::ScriptingWrapperFor(s.data), array, exception);
                break;
            }
            default:
            {
                TreeInstance tree = AnyTree(in);
                // These two go through the Terrain component instead of the bindings and take no
                // exception record, so trees also change by that route.
                s.terrain->AddTreeInstance(tree);
                s.terrain->RemoveTrees(Vector2f(in.Float(), in.Float()), in.Float(), int(in.Byte() % 4) - 2);
                break;
            }
        }
        // Whatever the case did, the whole tree list is then converted to managed records, so a
        // bad entry left behind is met at once and not only by a later input.
        GetTreeInstances(*s.data, exception);
    }

    // A prototype array of 0 to 4 elements, some null, or none.
    ScriptingArrayPtr Prototypes(Bytes& in, MonoClass* klass)
    {
        const uint8_t shape = in.Byte();
        // Null and empty are separate outcomes: 14 is a multiple of 7 and gives null, while 10
        // leaves 3 modulo 7 and 0 modulo 5 and gives an array with no elements. A class that was
        // not found also gives null, before anything is allocated from it.
        if (klass == nullptr || shape % 7 == 0)
            return nullptr;
        const int count = shape % 5;
        ScriptingArrayPtr array = scripting_array_new(klass, sizeof(void*), size_t(count));
        for (int i = 0; i < count; i++)
            SetScriptingArrayObjectElement(array, i, (in.Byte() % 5) == 0 ? nullptr : scripting_object_new(klass));
        return array;
    }

    // Each setter is followed by its getter, even after a refusal, so the stored list is converted
    // back in either case. The lists left here decide which layer and prototype indices the other
    // steps find valid.
    void PrototypeArrays(Bytes& in, Scene& s)
    {
        const TerrainScriptingClasses& classes = GetTerrainScriptingClasses();
        ScriptingExceptionRecord exception;
        switch (in.Byte() % 3)
        {
            case 0:
                SetSplatPrototypes(*s.data, Prototypes(in, classes.splatPrototype), exception);
                GetSplatPrototypes(*s.data, exception);
                break;
            case 1:
                SetTreePrototypes(*s.data, Prototypes(in, classes.treePrototype), exception);
                GetTreePrototypes(*s.data, exception);
                break;
            default:
                SetDetailPrototypes(*s.data, Prototypes(in, classes.detailPrototype), exception);
                GetDetailPrototypes(*s.data, exception);
                break;
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The operation byte selects by position in this table, so reordering or adding entries
    // changes what saved inputs run.
    static void (*const kSteps[])(Bytes&, Scene&) = {&Heights, &Alphamaps, &Details, &Trees, &PrototypeArrays};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
