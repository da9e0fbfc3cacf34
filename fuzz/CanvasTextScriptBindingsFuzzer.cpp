// What scripts hand the canvas vertex-stream and text bindings, on the real
// managed runtime: vertex, stream and index lists of any capacity, any
// recorded size (a damaged or raced list whose size disagrees with its
// array) and any values, or none; text generation with any text (rich-text
// tags included), sizes, modes and non-finite extents into lists of any
// state; a font's character table written from arrays of any length and
// values. Every list a call fills must end with a size within its array,
// and nothing may be read or written outside an array (the sanitizers
// watch). A refused call leaves its lists as the input made them.
//
// First byte: the operation (split, indices, create, text, character
// table); the rest feeds its arguments.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/TextRendering/BoxFontTestSupport.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextRenderingScriptBindings.h"
#include "Runtime/UI/CanvasRendererScriptBindings.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Exclusive bound for list capacities and character-table lengths, both taken as a byte modulo
    // this, so 95 is the largest that occurs.
    const int kMaxElements = 96;
    // Bytes per element, indexed by the kind given to MakeList: 0 vertices, 1 positions and
    // normals, 2 colours, 3 both uv streams, 4 tangents, 5 indices, 6 characters, 7 lines. Each
    // must equal the managed element's size, since it is the stride into the array, and must be a
    // multiple of 4, since elements are filled in four-byte steps.
    const size_t kElementSizes[] = {60, 12, 4, 8, 16, 4, 12, 12};

    typedef FuzzQueryBytes Bytes;

    MonoClass* ListsClass()
    {
        // The first call starts the managed runtime and looks the class up; later calls reuse the
        // cached pointer, so calling this for each input is cheap.
        static MonoClass* s_Class = FuzzStartManagedRuntimeOnce("korvi-fuzz-canvas-text").GetMonoClass("CanvasTextFuzzLists", "Korvi.Tests");
        if (s_Class == nullptr)
            abort();
        return s_Class;
    }

    // The tests' static font of boxes ('A'..'Z', the space and 13).
    TextRenderingPrivate::Font& BoxFont()
    {
        // Built on the first call and then shared by later inputs, so one input's text generation
        // runs on the same font object as the next one's.
        static TextRenderingPrivate::Font* s_Font = [] {
            using TextRenderingPrivate::Font;
            Font* font = static_cast<Font*>(Object::Produce(Font::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            TextRenderingTests::SetUpBoxFont(*font);
            return font;
        }();
        return *s_Font;
    }

    // Kept alive (and in place) by a pinning handle until the input is done.
    struct Held
    {
        std::vector<uint32_t> handles;
        ~Held()
        {
            // Runs when the operation returns, so the objects of one input stop being pinned
            // before the next input starts.
            for (uint32_t h : handles)
                mono_gchandle_free(h);
        }
        MonoObject* Keep(MonoObject* object)
        {
            // Null passes straight through without a handle, which leaves the caller to decide
            // whether a null result is an error; MakeList aborts on it.
            if (object != nullptr)
                handles.push_back(mono_gchandle_new(object, true));
            return object;
        }
    };

    // A list of the kind: none, or its capacity, its elements' bytes and its
    // recorded size all from the input.
    ScriptingObjectPtr MakeList(Bytes& in, int kind, Held& held)
    {
        // One byte sets three things: a multiple of 16 means no list, the value modulo 96 is the
        // capacity, and the top bit selects a wild recorded size. For example 0x84 (132) gives
        // capacity 36 and any 32-bit size, while 5 gives capacity 5 and a size near the array's
        // length. Capacity 0 does not occur, because 0, 96 and 192 are all multiples of 16.
        const uint8_t shape = in.Byte();
        if (shape % 16 == 0)
            return nullptr;
        int capacity = shape % kMaxElements;
        // The runtime's invoke call takes value-type arguments by address, so the array holds
        // pointers to the two ints rather than the ints themselves.
        void* args[] = {&kind, &capacity};
        MonoObject* list = held.Keep(mono_runtime_invoke(mono_class_get_method_from_name(ListsClass(), "NewList", 2), nullptr, args, nullptr));
        if (list == nullptr)
            abort();
        const ManagedLayout& layout = GetManagedLayout();
        // The list's fields are reached by their offsets, past the managed accessors, which is
        // what lets a size be planted that the list itself would not accept.
        MonoArray* items = *reinterpret_cast<MonoArray**>(reinterpret_cast<char*>(list) + layout.listItemsOffset);
        const int length = items != nullptr ? static_cast<int>(mono_array_length(items)) : 0;
        const size_t elementSize = kElementSizes[kind];
        // Bounded by the real array length, not the requested capacity. When the input runs out,
        // the remaining elements keep what NewList put there.
        for (int i = 0; i < length && !in.Empty(); ++i)
        {
            char* element = mono_array_addr_with_size(items, static_cast<int>(elementSize), static_cast<uintptr_t>(i));
            for (size_t b = 0; b < elementSize; b += 4)
            {
                // Floats through the reader's specials, indices small or wild.
                if (kind == 5)
                {
                    // An odd byte takes a full 32-bit value, negative ones included; an even one
                    // takes 0 to 11, small enough to often name a real element of a short stream.
                    const int32_t v = in.Byte() & 1 ? in.Int() : static_cast<int32_t>(in.Byte() % 12);
                    memcpy(element + b, &v, 4);
                }
                else
                {
                    const float f = in.Float();
                    memcpy(element + b, &f, 4);
                }
            }
        }
        // Without the top bit the size is 0 to length + 1, so it can exceed the array by exactly
        // one: a length of 4 gives 0 to 5. Adding 2 also keeps the divisor above zero for an empty
        // array.
        const int32_t size = (shape & 0x80) ? in.Int() : static_cast<int32_t>(in.Byte() % (length + 2));
        memcpy(reinterpret_cast<char*>(list) + layout.listSizeOffset, &size, sizeof(size));
        return reinterpret_cast<ScriptingObjectPtr>(list);
    }

    // Holds a list to the rule that its recorded size lies within its array. The array pointer is
    // read again here because the call under test may have given the list another one. Null lists
    // pass, as Text hands them over unchecked.
    void CheckFilled(ScriptingObjectPtr list)
    {
        if (list == nullptr)
            return;
        const ManagedLayout& layout = GetManagedLayout();
        MonoArray* items = *reinterpret_cast<MonoArray**>(reinterpret_cast<char*>(list) + layout.listItemsOffset);
        int32_t size;
        memcpy(&size, reinterpret_cast<char*>(list) + layout.listSizeOffset, sizeof(size));
        const int32_t length = items != nullptr ? static_cast<int32_t>(mono_array_length(items)) : 0;
        if (size < 0 || size > length)
            abort();
    }

    void Streams(Bytes& in, int operation)
    {
        Held held;
        ScriptingExceptionRecord exception;
        ScriptingObjectPtr vertices = MakeList(in, 0, held);
        // All eight lists are drawn for each of the three operations, even those an operation
        // ignores, so the input bytes mean the same whichever one is picked. Separate declarations
        // and their order fix which bytes feed which list.
        ScriptingObjectPtr positions = MakeList(in, 1, held), colors = MakeList(in, 2, held), uv0 = MakeList(in, 3, held);
        ScriptingObjectPtr uv1 = MakeList(in, 3, held), normals = MakeList(in, 1, held), tangents = MakeList(in, 4, held);
        ScriptingObjectPtr indices = MakeList(in, 5, held);
        // Leaves out the index list, which the split does not take; the other two operations test
        // it separately.
        const bool anyNull = !vertices || !positions || !colors || !uv0 || !uv1 || !normals || !tangents;
        if (operation == 0)
        {
            CanvasRendererScriptBindings::SplitUIVertexStreams(vertices, positions, colors, uv0, uv1, normals, tangents, exception);
            // Checked both ways: a null list must be refused, and seven present lists must be
            // accepted however damaged their sizes are.
            if (exception.IsSet() != anyNull)
                abort();
            if (!anyNull)
                for (ScriptingObjectPtr list : {positions, colors, uv0, uv1, normals, tangents})
                    CheckFilled(list);
        }
        else if (operation == 1)
        {
            CanvasRendererScriptBindings::SplitIndicesStreams(vertices, indices, exception);
            if (exception.IsSet() != (!vertices || !indices))
                abort();
            if (!exception.IsSet())
                CheckFilled(indices);
        }
        else
        {
            CanvasRendererScriptBindings::CreateUIVertexStream(vertices, positions, colors, uv0, uv1, normals, tangents, indices, exception);
            // Checked one way only, because this call may also refuse when no list is null.
            if ((anyNull || !indices) && !exception.IsSet())
                abort();
            // A refused call (a null list, an index outside a stream) leaves the list as the input made it.
            if (!exception.IsSet())
                CheckFilled(vertices);
        }
    }

    void Text(Bytes& in)
    {
        Held held;
        ScriptingExceptionRecord exception;
        static const char* const kTags[] = {"<b>", "</b>", "<i>", "</i>", "<size=", ">", "<color=#ff00ff>", "</color>", "<color=", "</size>",
                                            "<material=2>", "<quad size=9 x=0.1>", "\n", "\t", " ", "A"};
        std::u16string text;
        const int pieces = in.Byte() % 24;
        for (int i = 0; i < pieces && !in.Empty(); ++i)
        {
            const uint8_t pick = in.Byte();
            // Picks 0 to 159 choose each of the 16 tags equally often, ten values apiece. The
            // other 96 values add one raw UTF-16 unit, which may be half of a surrogate pair.
            if (pick < 160)
                for (const char* c = kTags[pick % 16]; *c; ++c)
                    text.push_back(char16_t(*c));
            else
                text.push_back(char16_t(in.Byte() | (in.Byte() << 8)));
        }
        MonoString* string = mono_string_new_utf16(mono_domain_get(), reinterpret_cast<const mono_unichar2*>(text.data()), static_cast<int32_t>(text.size()));
        held.Keep(reinterpret_cast<MonoObject*>(string));
        TextRenderingPrivate::ScriptingTextGenerator generator;
        ColorRGBAf color(in.Float(), in.Float(), in.Float(), in.Float());
        ScriptingObjectPtr font = in.Byte() % 5 != 0 ? Scripting::ScriptingWrapperFor(&BoxFont()) : nullptr;
        // The remainder keeps the sign of the number, so these run from -999 to 999 and negative
        // sizes reach the generator: -1234 becomes -234.
        const int fontSize = in.Int() % 1000, minSize = in.Int() % 1000, maxSize = in.Int() % 1000;
        const float scale = in.Float(), spacing = in.Float(), ex = in.Float(), ey = in.Float(), px = in.Float(), py = in.Float();
        const uint8_t flags = in.Byte();
        TextRenderingScriptBindings::TextGenerator_Populate(
            generator, ICallString(reinterpret_cast<ScriptingStringPtr>(string)),
            ScriptingObjectOfType<TextRenderingPrivate::Font>::FromArgument(font), color, fontSize, scale, spacing, in.Byte() % 4, flags & 1,
            flags & 2, minSize, maxSize, (flags >> 2) & 1, (flags >> 3) & 1, flags & 16, in.Byte() % 12, ex, ey, px, py, flags & 32, flags & 64,
            exception);
        // The reported count must be backed by stored vertices before the getters below copy them
        // out. This is checked even if the populate call raised an exception.
        if (generator.GetVertexCount() > static_cast<int>(generator.GetVertices().size()))
            abort();
        // The lists are made after generation with contents and sizes of their own, so each getter
        // has to replace whatever state it finds. Their sizes are checked whether or not the
        // exception record is set.
        ScriptingObjectPtr vertices = MakeList(in, 0, held), characters = MakeList(in, 6, held), lines = MakeList(in, 7, held);
        TextRenderingScriptBindings::TextGenerator_GetVerticesInternal(generator, vertices, exception);
        TextRenderingScriptBindings::TextGenerator_GetCharactersInternal(generator, characters, exception);
        TextRenderingScriptBindings::TextGenerator_GetLinesInternal(generator, lines, exception);
        for (ScriptingObjectPtr list : {vertices, characters, lines})
            CheckFilled(list);
        // The returned arrays are dropped; these calls are here to run the copying code on the
        // same generator.
        TextRenderingScriptBindings::TextGenerator_GetVerticesArray(generator, exception);
        TextRenderingScriptBindings::TextGenerator_GetCharactersArray(generator, exception);
        TextRenderingScriptBindings::TextGenerator_GetLinesArray(generator, exception);
    }

    void CharacterTable(Bytes& in)
    {
        Held held;
        ScriptingExceptionRecord exception;
        int length = in.Byte() % kMaxElements;
        MonoArray* array = nullptr;
        // One byte value in eight leaves the array null, in which case the table read back must be
        // empty.
        if (in.Byte() % 8 != 0)
        {
            void* args[] = {&length};
            array = reinterpret_cast<MonoArray*>(
                held.Keep(mono_runtime_invoke(mono_class_get_method_from_name(ListsClass(), "NewCharacterInfos", 1), nullptr, args, nullptr)));
            for (int i = 0; i < length && !in.Empty(); ++i)
            {
                TextRenderingScriptBindings::ScriptingCharacterInfo info;
                // Clears padding as well as fields, so the whole-struct copy below puts no
                // indeterminate bytes into the managed array.
                memset(&info, 0, sizeof info);
                info.index = in.Byte() & 1 ? in.Int() : in.Byte();
                info.uv = Rectf(in.Float(), in.Float(), in.Float(), in.Float());
                info.vert = Rectf(in.Float(), in.Float(), in.Float(), in.Float());
                info.advance = in.Float();
                info.size = in.Int();
                info.style = in.Int();
                info.flipped = in.Byte() & 1;
                // The native struct's size serves as the array stride, so its layout must match
                // the managed element's or entries would land at the wrong offsets.
                memcpy(mono_array_addr_with_size(array, sizeof info, static_cast<uintptr_t>(i)), &info, sizeof info);
            }
        }
        // A font of its own: the shared one's table stays what the text operation expects.
        TextRenderingPrivate::Font* font = static_cast<TextRenderingPrivate::Font*>(
            Object::Produce(TextRenderingPrivate::Font::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        TextRenderingScriptBindings::Font_SetCharacterInfo(*font, reinterpret_cast<ScriptingArrayPtr>(array), exception);
        ScriptingArrayPtr back = TextRenderingScriptBindings::Font_GetCharacterInfo(*font, exception);
        // The table must come back with as many entries as were written, so entries that repeat an
        // index still count separately.
        if (scripting_array_length_safe(back) != (array != nullptr ? length : 0))
            abort();
        TextRenderingScriptBindings::ScriptingCharacterInfo info;
        memset(&info, 0, sizeof info);
        // Looks up an arbitrary 16-bit character with a size from -999 to 999 and a style from 0
        // to 3; the result is not checked, as a miss is a valid outcome.
        TextRenderingScriptBindings::Font_GetCharacterInfoOf(*font, uint16_t(in.Byte() | (in.Byte() << 8)), info, in.Int() % 1000, in.Byte() % 4,
                                                             exception);
        DestroySingleObject(font);
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    // Starting the runtime and building the font here keeps that one-time cost out of the first
    // input.
    ListsClass();
    BoxFont();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    // Costs nothing after initialization, and starts the runtime if the initializer was not run.
    ListsClass();
    if (size < 1)
        return 0;
    Bytes in{data + 1, size - 1};
    // The remainder picks the operation, so a first byte of 7 gives 2, the create call; 4 falls to
    // the character table.
    switch (data[0] % 5)
    {
        case 0:
        case 1:
        case 2: Streams(in, data[0] % 5); break;
        case 3: Text(in); break;
        default: CharacterTable(in); break;
    }
    return 0;
}
