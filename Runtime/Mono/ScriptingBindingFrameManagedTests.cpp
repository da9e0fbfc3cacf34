// The frame every generated native call is made of, on the real runtime:
// receivers unwrapped before the body (a dead wrapper gives an empty
// NullReferenceException), exceptions a body records raised by the thunk
// once the body returned, strings converted on and off the fast path, and
// the managed layout of the render-buffer value.
#include <gtest/gtest.h>
#include <cstddef>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"

namespace
{
    // The namespace is fixed, so only engine classes can be found here. mono_class_from_name gives
    // null for an unknown name, which is why the layout test asserts the class before it reads
    // fields from it.
    MonoClass* EngineClass(const char* name) { return mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", name); }

    // Calls the managed property getter on the wrapper; answers the
    // exception's class and message, or "none".
    std::string GetterOutcome(MonoClass* klass, const char* getter, MonoObject* wrapper)
    {
        // The parameter count 0 picks the getter. A missing one is reported with EXPECT because
        // the ASSERT macros need a function returning void; the early return then keeps the null
        // method away from the invoke.
        MonoMethod* method = mono_class_get_method_from_name(klass, getter, 0);
        EXPECT_NE(nullptr, method) << getter;
        if (method == nullptr)
            return "no method";
        MonoObject* exception = nullptr;
        // Because an exception slot is passed, a managed exception lands in it instead of ending
        // the call some other way. The getter's own return value is dropped, since only the
        // outcome matters.
        mono_runtime_invoke(method, wrapper, nullptr, &exception);
        if (exception == nullptr)
            return "none";
        MonoClass* exceptionClass = mono_object_get_class(exception);
        // The property is looked up on the base exception class, so one lookup serves every
        // derived exception, while the class name in the result comes from the object actually
        // raised.
        MonoProperty* message = mono_class_get_property_from_name(mono_get_exception_class(), "Message");
        MonoObject* text = mono_property_get_value(message, exception, nullptr, nullptr);
        // Class and message are joined by a colon, so an exception with an empty message reads
        // "NullReferenceException:" with nothing behind the colon.
        return std::string(mono_class_get_name(exceptionClass)) + ":" + MonoStringToCpp(reinterpret_cast<MonoString*>(text));
    }

    Transform* NewTransform()
    {
        // The transform is attached to no game object, which the thunk test needs for its refusal.
        // Callers destroy it themselves with DestroySingleObject.
        return static_cast<Transform*>(Object::Produce(Transform::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }
}

TEST(ScriptingBindingFrame, AReceiverWhoseObjectIsGoneRaisesAnEmptyNullReferenceException)
{
    Transform* transform = NewTransform();
    MonoObject* wrapper = Scripting::ScriptingWrapperFor(transform);
    ASSERT_NE(nullptr, wrapper);
    // The handle keeps the managed wrapper reachable after its native object is destroyed. It does
    // not pin the wrapper, and it has to be freed at the end of the test.
    const uint32_t handle = mono_gchandle_new(wrapper, false);
    DestroySingleObject(transform);
    // The getter must run after the destruction: the wrapper is still a valid managed object, but
    // there is no native receiver left to unwrap.
    EXPECT_EQ("NullReferenceException:", GetterOutcome(EngineClass("Component"), "get_gameObject", wrapper));
    mono_gchandle_free(handle);
}

TEST(ScriptingBindingFrame, TheThunkRaisesWhatTheBodyRecordedAfterTheBodyReturned)
{
    // A transform on no game object: the body records the refusal.
    Transform* transform = NewTransform();
    MonoObject* wrapper = Scripting::ScriptingWrapperFor(transform);
    EXPECT_EQ("KorviException:The component is not attached to any game object!", GetterOutcome(EngineClass("Component"), "get_transform", wrapper));
    // The same wrapper now goes through a getter that accepts a missing game object. This shows
    // that the refusal above came from the body and not from unwrapping the receiver.
    EXPECT_EQ("none", GetterOutcome(EngineClass("Component"), "get_gameObject", wrapper));
    DestroySingleObject(transform);

    // The lambdas capture nothing, so they convert to the plain function pointer held here.
    struct Case { void (*record)(ScriptingExceptionRecord&); ScriptingExceptionRecord::Kind kind; const char* message; };
    const Case cases[] = {
        {[](ScriptingExceptionRecord& e) { e.ArgumentNull("routine"); }, ScriptingExceptionRecord::kArgumentNull, "routine"},
        {[](ScriptingExceptionRecord& e) { e.Korvi("rate %d", 3); }, ScriptingExceptionRecord::kKorvi, "rate 3"},
        // The first record wins: a body that records twice raises its first cause.
        {[](ScriptingExceptionRecord& e) { e.Argument("first"); e.Null("second"); }, ScriptingExceptionRecord::kArgument, "first"},
    };
    for (const Case& c : cases)
    {
        // Each case needs a fresh record: as the first entry wins, a shared one would keep
        // "routine" through all the later cases.
        ScriptingExceptionRecord record;
        EXPECT_FALSE(record.IsSet());
        c.record(record);
        EXPECT_EQ(c.kind, record.GetKind());
        EXPECT_STREQ(c.message, record.GetMessage());
    }
    ScriptingExceptionRecord none;
    none.RaiseIfSet();  // returns: nothing was recorded
}

TEST(ScriptingBindingFrame, StringsConvertTheSameOnAndOffTheFastPath)
{
    // Null and empty text give the same UTF-8 result, so IsNull is the way to tell them apart.
    EXPECT_EQ("", ICallString(nullptr).AsUTF8());
    EXPECT_TRUE(ICallString(nullptr).IsNull());
    const std::string ascii300(300, 'k');
    const std::string ascii256(256, 'a');
    const std::string nonAscii = "h\xC3\xA9llo w\xC3\xB6rd";  // 10 characters, two of them not ASCII
    for (const std::string& text : {ascii300, ascii256, nonAscii, std::string()})
    {
        // The trace shows the byte count, which tells the four inputs apart: 300, 256, 12 and 0.
        SCOPED_TRACE(text.size());
        MonoString* managed = mono_string_new(mono_domain_get(), text.c_str());
        // The runtime's own conversion serves as a second reference beside the source text. It
        // returns memory that the caller must release with mono_free.
        char* reference = mono_string_to_utf8(managed);
        EXPECT_EQ(std::string(reference), ICallString(managed).AsUTF8());
        EXPECT_EQ(text, ICallString(managed).AsUTF8());
        mono_free(reference);
    }
    // Length counts UTF-16 units, not UTF-8 bytes: the two accented letters take one unit each but
    // two bytes, so the text has 10 units and 12 bytes.
    EXPECT_EQ(10, ICallString(mono_string_new(mono_domain_get(), nonAscii.c_str())).Length());
}

// The short ASCII form is kept inside the text object, the rest goes
// through the encoder: both cut at the first NUL and refuse a lone surrogate
// even behind one, and both come out the same as a standard string.
TEST(ScriptingBindingFrame, StringArgumentsCutAtTheFirstNulAndRefuseSurrogatesTheSameOnAndOffTheFastPath)
{
    // Each char is widened to one UTF-16 unit, which is correct for ASCII input only.
    auto units = [](const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    std::u16string longWithNul = units(std::string(300, 'k'));
    // Index 5 leaves five characters in front of the NUL, hence the expected "kkkkk", while the
    // string itself keeps its length of 300 units.
    longWithNul[5] = u'\0';
    struct Case
    {
        const char* what;
        std::u16string text;
        std::string expected;
    };
    // Texts with a NUL are built with an explicit length, because a plain literal would end at it:
    // u"ab\0cd" with length 5 keeps the "cd" that the conversion must drop. A refused text comes
    // out entirely empty, so the "a" before a lone surrogate is lost too.
    const Case cases[] = {
        {"short ASCII with a NUL", std::u16string(u"ab\0cd", 5), "ab"},
        {"ASCII at the fast path's limit", units(std::string(kFastStringConversionUnits, 'a')), std::string(kFastStringConversionUnits, 'a')},
        {"ASCII one past the limit", units(std::string(kFastStringConversionUnits + 1, 'b')), std::string(kFastStringConversionUnits + 1, 'b')},
        {"long ASCII with a NUL", longWithNul, "kkkkk"},
        {"non-ASCII with a NUL", std::u16string(u"\u00e9\0x", 3), "\xC3\xA9"},
        {"a lone low surrogate", std::u16string(u"a\xDC00", 2), ""},
        {"a high surrogate without its low half behind a NUL", std::u16string(u"ab\0\xD800x", 5), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The length is passed along, so the managed string also holds the units behind a NUL.
        MonoString* managed = mono_string_new_utf16(mono_domain_get(), reinterpret_cast<const mono_unichar2*>(c.text.data()),
                                                    static_cast<int32_t>(c.text.size()));
        const ICallString argument(managed);
        const ScriptingUTF8Text text = argument.AsUTF8();
        EXPECT_EQ(c.expected, text);
        // The size is checked apart from c_str(), which stops at a NUL anyway: "ab\0cd" has to
        // report 2, not 5.
        EXPECT_EQ(c.expected.size(), text.size());
        EXPECT_EQ(c.expected, std::string(text.c_str()));
        EXPECT_EQ(c.expected, static_cast<std::string>(argument));
        // A copy owns its text: the original may go first.
        const ScriptingUTF8Text* original = new ScriptingUTF8Text(managed);
        // The original is on the heap so that it can be deleted before the copy is read. A copy
        // that merely pointed into the original's internal storage would then read freed memory.
        const ScriptingUTF8Text copy(*original);
        delete original;
        EXPECT_EQ(c.expected, copy.str());
    }
}

TEST(ScriptingBindingFrame, TheManagedRenderBufferHasTheNativeLayout)
{
    MonoClass* klass = EngineClass("RenderBuffer");
    ASSERT_NE(nullptr, klass);
    uint32_t alignment = 0;
    // mono_class_value_size gives the unboxed size, without an object header, so it can be
    // compared directly with sizeof.
    EXPECT_EQ(static_cast<int>(sizeof(ScriptingRenderBuffer)), mono_class_value_size(klass, &alignment));
    MonoClassField* id = mono_class_get_field_from_name(klass, "m_RenderTextureInstanceID");
    MonoClassField* pointer = mono_class_get_field_from_name(klass, "m_BufferPtr");
    ASSERT_NE(nullptr, id);
    ASSERT_NE(nullptr, pointer);
    // Mono's field offsets include the object header, and subtracting one from the other removes
    // it. The comparison treats the ID as lying at offset 0 of the native struct.
    EXPECT_EQ(static_cast<int>(offsetof(ScriptingRenderBuffer, m_BufferPtr)), mono_field_get_offset(pointer) - mono_field_get_offset(id));
}

TEST(ScriptingBindingFrame, ArraysOfWrappersStayIntactWhileTheCollectorMovesThingsDuringTheirFill)
{
    // The count must stay a multiple of the batch size, since each batch takes a full 100 objects
    // from its start. These values give 100 batches with a collection after each.
    const int kCount = 10000;
    const int kStoresBetweenCollections = 100;
    std::vector<Object*> objects;
    for (int i = 0; i < kCount; i++)
        objects.push_back(NewTransform());
    ScriptingArrayPtr array = scripting_array_new(Scripting::ScriptingWrapperClassForClassID(Transform::GetClassIDStatic()),
                                                  sizeof(ScriptingObjectPtr), objects.size());
    // The handle keeps the array alive without pinning it, so the collector remains free to move
    // it.
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(array), false);
    // Young wrappers stored into an array that a nursery collection has made old.
    for (int start = 0; start < kCount; start += kStoresBetweenCollections)
    {
        const std::vector<Object*> batch(objects.begin() + start, objects.begin() + start + kStoresBetweenCollections);
        // Batches have to go in ascending order, because a fill also clears the slots behind its
        // last object and would wipe out batches stored further on.
        FillScriptingArrayFromKorviObjects(array, batch, start);
        // Generation 0 is the nursery. After it is collected, later batches put young wrappers
        // into an old array, which the collector notices only if the stores go through a write
        // barrier.
        mono_gc_collect(0);
    }
    mono_gc_collect(mono_gc_max_generation());
    // The full collection may have moved the array, so its address is taken from the handle again.
    array = reinterpret_cast<ScriptingArrayPtr>(mono_gchandle_get_target(handle));
    int intact = 0;
    for (int i = 0; i < kCount; i++)
    {
        MonoObject* wrapper = mono_array_get(array, MonoObject*, i);
        // A slot counts as intact only if the link holds both ways: the wrapper points to the
        // expected native object, and that object still answers with this same wrapper.
        if (wrapper != nullptr && Scripting::GetCachedPtrFromScriptingWrapper(wrapper) == objects[i] &&
            Scripting::ScriptingWrapperFor(objects[i]) == wrapper)
            intact++;
    }
    EXPECT_EQ(kCount, intact);

    ScriptingArrayPtr created = CreateScriptingArrayFromKorviObjects(std::vector<Object*>(objects.begin(), objects.begin() + 3), Transform::GetClassIDStatic());
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(3u, mono_array_length(created));
    EXPECT_EQ(Scripting::ScriptingWrapperFor(objects[2]), mono_array_get(created, MonoObject*, 2));
    const std::vector<std::string> names = {"a", "\xC3\xA9t\xC3\xA9", ""};
    ScriptingArrayPtr strings = StringVectorToScripting(names);
    ASSERT_EQ(3u, mono_array_length(strings));
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(names[i], MonoStringToCpp(mono_array_get(strings, MonoString*, i)));
    mono_gchandle_free(handle);
    for (Object* object : objects)
        DestroySingleObject(object);
}
