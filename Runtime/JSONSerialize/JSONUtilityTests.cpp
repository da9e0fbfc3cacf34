// The JSON utility over script objects, run against the fake managed runtime
// of FakeScriptingBackend.h: which fields are written, the text of each
// field kind, what reading changes (and what it leaves), the callbacks, the
// depth limit, reference binding and the exception texts of the internal
// calls.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/JSONSerialize/FakeScriptingBackend.h"
#include "Runtime/JSONSerialize/JSONUtility.h"
#include "Testing/LogCapture.h"

namespace
{
// Access values for a field's flags. WritesPublicAndSerializeFieldMembersOnly combines kPublic
// with one kScriptingField flag at a time by OR, so neither value may share bits with those flags.
const int kPublic = 0x6;
const int kPrivate = 0x1;

// Each test builds its own classes and objects in the one shared fake backend, then calls the
// JsonUtility_CUSTOM_ entry points directly. Those are the functions the export registers, so
// refusals that the bindings only record reach a test as a thrown FakeScriptingException.
class JSONUtilityTest : public ::testing::Test
{
protected:
    FakeScriptingBackend& backend = FakeScriptingBackend::Get();
    // The backend is a singleton that outlives the fixture. It is reset on both sides of a test so
    // that class names such as GameObject, which several tests add, start fresh and nothing is
    // left for other suites.
    void SetUp() override { backend.Reset(); }
    void TearDown() override { backend.Reset(); }

    // An exception from the binding passes straight through this helper, which is what lets it be
    // wrapped in Raised.
    std::string ToJson(ScriptingObjectPtr object, bool pretty = false)
    {
        return scripting_cpp_string_for(JsonUtility_CUSTOM_ToJson(object, pretty ? 1 : 0));
    }
    // The byte count is passed explicitly, so the length comes from the std::string and multi-byte
    // UTF-8 text is counted in bytes.
    ScriptingStringPtr Text(const std::string& text) { return scripting_string_new(text.c_str(), static_cast<unsigned>(text.size())); }
    // Gives a reference straight into the object's storage, found by field name in the object's
    // own class. V has to match the stored width, because nothing here converts: uint8_t for a
    // Boolean, uint16_t for a Char, int32_t for an int enum.
    template<class V>
    V& Field(ScriptingObjectPtr object, const char* name) { return FakeScriptingBackend::FieldOf<V>(object, object->klass, name); }
    // The message of the exception the call raises, "kind: message".
    template<class Call>
    std::string Raised(Call call)
    {
        // Only the fake runtime's exception becomes text. Any other exception leaves the helper
        // and fails the test through the framework.
        try
        {
            call();
        }
        catch (const FakeScriptingException& e)
        {
            return e.kind + ": " + e.what();
        }
        // Returned as ordinary text, so a call that raises nothing fails the caller's comparison
        // with a readable difference.
        return "nothing raised";
    }
};
}

// One field is added for each reason to be kept or dropped, and the same object is then written
// compactly, indented and with a changed class attribute.
TEST_F(JSONUtilityTest, WritesPublicAndSerializeFieldMembersOnly)
{
    MonoClass* klass = backend.AddClass("Sample");
    backend.AddField(klass, "a", kScriptingTypeI4, backend.int32Class, kPublic);
    backend.AddField(klass, "b", kScriptingTypeI4, backend.int32Class, kPrivate);
    // Private like b, but marked with serializeField, which is enough to have it written.
    backend.AddField(klass, "c", kScriptingTypeI4, backend.int32Class, kPrivate)->serializeField = true;
    // From here on, four public fields are each dropped for one reason: static, init-only, marked
    // not serialized, and a name containing a dot.
    backend.AddField(klass, "s", kScriptingTypeI4, backend.int32Class, kPublic | kScriptingFieldStatic);
    backend.AddField(klass, "r", kScriptingTypeI4, backend.int32Class, kPublic | kScriptingFieldInitOnly);
    backend.AddField(klass, "n", kScriptingTypeI4, backend.int32Class, kPublic | kScriptingFieldNotSerialized);
    backend.AddField(klass, "x.y", kScriptingTypeI4, backend.int32Class, kPublic);
    ScriptingObjectPtr object = backend.NewObject(klass);
    Field<int32_t>(object, "a") = 1;
    Field<int32_t>(object, "b") = 2;
    Field<int32_t>(object, "c") = 3;
    EXPECT_EQ("{\"a\":1,\"c\":3}", ToJson(object));
    // Pretty printing indents by four spaces, puts one space after the colon and ends without a
    // newline.
    EXPECT_EQ("{\n    \"a\": 1,\n    \"c\": 3\n}", ToJson(object, true));
    // A null object gives empty text, neither "null" nor "{}".
    EXPECT_EQ("", ToJson(nullptr));

    // A class with SerializePrivateVariables writes its private fields too.
    klass->attributes.push_back(backend.core.serializePrivateVariables);
    // The class was already written above, so b appears only if its field list is worked out again
    // for this call; a list kept from the first call would still give a and c. The four dropped
    // public fields stay out, as the attribute affects private fields only.
    EXPECT_EQ("{\"a\":1,\"b\":2,\"c\":3}", ToJson(object));
}

// Covers one field of each kind in a single object: it is written, partly overwritten and written
// again, so the second text shows both what the read changed and what it left.
TEST_F(JSONUtilityTest, FieldKindsHaveTheirShapes)
{
    MonoClass* klass = backend.AddClass("Kinds");
    backend.AddField(klass, "text", kScriptingTypeString, backend.stringClass);
    backend.AddField(klass, "none", kScriptingTypeString, backend.stringClass);
    backend.AddField(klass, "flag", kScriptingTypeBoolean, backend.boolClass);
    backend.AddField(klass, "ch", kScriptingTypeChar, backend.AddValueType("Char", kScriptingTypeChar, 2));
    backend.AddField(klass, "f", kScriptingTypeR4, backend.floatClass);
    backend.AddField(klass, "big", kScriptingTypeI8, backend.AddValueType("Int64", kScriptingTypeI8, 8));
    backend.AddFieldOfClass(klass, "pos", backend.core.vector3);
    backend.AddFieldOfClass(klass, "mask", backend.core.layerMask);
    backend.AddFieldOfClass(klass, "tint", backend.core.color32);
    backend.AddField(klass, "flags", kScriptingTypeSZArray, backend.boolClass);
    backend.AddField(klass, "nullList", kScriptingTypeGenericInst, backend.ListOf(backend.int32Class));
    ScriptingObjectPtr object = backend.NewObject(klass);
    const std::string hello = "h\xc3\xa9llo";
    Field<ScriptingStringPtr>(object, "text") = Text(hello);
    // Any nonzero byte counts as true: 7 is written as true, not as a number.
    Field<uint8_t>(object, "flag") = 7;
    // A character is written as its code, so 'A' becomes 65 and not a string.
    Field<uint16_t>(object, "ch") = 'A';
    // The expected text is 0.10000000149011612 because the float nearest to 0.1 is printed with
    // the digits of a double.
    Field<float>(object, "f") = 0.1F;
    Field<int64_t>(object, "big") = -5;
    // The vector lies inside the object, so this pointer stays good across the read below and is
    // used again to check single components.
    float* pos = &Field<float>(object, "pos");
    pos[0] = 1.0F; pos[1] = 2.0F; pos[2] = 3.0F;
    Field<uint32_t>(object, "mask") = 6;
    // The colour is stored as four bytes in the order r, g, b, a. On a little-endian machine
    // 0x04030201 puts 1, 2, 3 and 4 there.
    Field<uint32_t>(object, "tint") = 0x04030201u;
    // Two one-byte elements, of which only the first is set. Inside an array Booleans are written
    // as numbers, hence [1,0], while the single field flag is written as true.
    ScriptingArrayPtr flags = scripting_array_new(backend.boolClass, 1, 2);
    *static_cast<uint8_t*>(scripting_array_element_ptr(flags, 0, 1)) = 1;
    Field<ScriptingArrayPtr>(object, "flags") = flags;
    // Null values take an empty shape of their kind: the unset string is written as "" and the
    // unset list as []. Members come in the order in which the fields were added.
    EXPECT_EQ("{\"text\":\"h\xc3\xa9llo\",\"none\":\"\",\"flag\":true,\"ch\":65,\"f\":0.10000000149011612,\"big\":-5,"
              "\"pos\":{\"x\":1.0,\"y\":2.0,\"z\":3.0},\"mask\":{\"serializedVersion\":\"2\",\"m_Bits\":6},"
              "\"tint\":{\"r\":1,\"g\":2,\"b\":3,\"a\":4},\"flags\":[1,0],\"nullList\":[]}",
              ToJson(object));
    // Writing does not store the empty list it wrote.
    EXPECT_EQ(nullptr, Field<ScriptingObjectPtr>(object, "nullList"));

    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"flags\":[true],\"nullList\":[1,2],\"text\":\"x\",\"pos\":{\"y\":9}}"), object);
    // The field has to be fetched again: the text has one element where the old array had two, so
    // the local flags no longer stands for the field's value.
    ScriptingArrayPtr readFlags = Field<ScriptingArrayPtr>(object, "flags");
    ASSERT_EQ(1, scripting_array_length(readFlags));
    // The literal true is not a number, so the element reads as 0 even though the array was
    // written from Booleans.
    EXPECT_EQ(0, *static_cast<uint8_t*>(scripting_array_element_ptr(readFlags, 0, 1)));  // elements are numbers
    ScriptingObjectPtr list = Field<ScriptingObjectPtr>(object, "nullList");
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2, FakeScriptingBackend::FieldOf<int32_t>(list, list->klass, "_size"));
    EXPECT_EQ("x", scripting_cpp_string_for(Field<ScriptingStringPtr>(object, "text")));
    // The text names only y inside pos, so x keeps 1 and z keeps 3. Overwriting works member by
    // member within a nested structure too.
    EXPECT_EQ(1.0F, pos[0]);
    EXPECT_EQ(9.0F, pos[1]);
    EXPECT_EQ("{\"text\":\"x\",\"none\":\"\",\"flag\":true,\"ch\":65,\"f\":0.10000000149011612,\"big\":-5,"
              "\"pos\":{\"x\":1.0,\"y\":9.0,\"z\":3.0},\"mask\":{\"serializedVersion\":\"2\",\"m_Bits\":6},"
              "\"tint\":{\"r\":1,\"g\":2,\"b\":3,\"a\":4},\"flags\":[0],\"nullList\":[1,2]}",
              ToJson(object));
}

// Separates the two ways of reading: overwriting starts from the object's present values, FromJson
// from a new object.
TEST_F(JSONUtilityTest, OverwriteChangesOnlyTheMembersPresent)
{
    MonoClass* klass = backend.AddClass("Pair");
    backend.AddField(klass, "a", kScriptingTypeI4, backend.int32Class);
    backend.AddField(klass, "b", kScriptingTypeI4, backend.int32Class);
    backend.AddField(klass, "s", kScriptingTypeString, backend.stringClass);
    ScriptingObjectPtr object = backend.NewObject(klass);
    Field<int32_t>(object, "a") = 1;
    Field<int32_t>(object, "b") = 2;
    Field<ScriptingStringPtr>(object, "s") = Text("keep");
    // The member "extra" has no matching field and is skipped without an error.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"a\":5,\"extra\":1}"), object);
    EXPECT_EQ(5, Field<int32_t>(object, "a"));
    EXPECT_EQ(2, Field<int32_t>(object, "b"));
    EXPECT_EQ("keep", scripting_cpp_string_for(Field<ScriptingStringPtr>(object, "s")));
    // Empty text changes nothing; text that fails leaves the object as it was.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text(""), object);
    // The text breaks off after a complete "a":7, yet a must still be 5 afterwards. That holds
    // only if the whole text is parsed before the first field is stored.
    EXPECT_EQ("ArgumentException: JSON parse error: Missing a name for object member.",
              Raised([&] { JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"a\":7,"), object); }));
    EXPECT_EQ(5, Field<int32_t>(object, "a"));

    ScriptingObjectPtr created = JsonUtility_CUSTOM_FromJson(Text("{\"b\":4}"), backend.TypeObject(klass));
    ASSERT_NE(nullptr, created);
    // Zero and not 5, because the new object takes nothing from the one overwritten above.
    EXPECT_EQ(0, Field<int32_t>(created, "a"));
    EXPECT_EQ(4, Field<int32_t>(created, "b"));
    // Empty and null text both give a null object without raising, unlike malformed text.
    EXPECT_EQ(nullptr, JsonUtility_CUSTOM_FromJson(Text(""), backend.TypeObject(klass)));
    EXPECT_EQ(nullptr, JsonUtility_CUSTOM_FromJson(nullptr, backend.TypeObject(klass)));
}

// Compares the complete message for each refusal, since scripts can see these texts. The last part
// checks what remains allowed for script components and that the exported names lead to the
// functions tested here.
TEST_F(JSONUtilityTest, ExceptionTexts)
{
    MonoClass* plain = backend.AddClass("Plain");
    MonoClass* abstractClass = backend.AddClass("Shape");
    abstractClass->isAbstract = true;
    // Derives from the engine's object class without being a script class, so both writing and
    // overwriting refuse its instances.
    MonoClass* gameObject = backend.AddClass("GameObject", backend.core.engineObject, false);
    gameObject->classID = 1;
    // Deriving from dozuZerorarod makes Mover a script component here: it can be written and
    // overwritten, but FromJson may not create one.
    MonoClass* behaviour = backend.AddClass("Mover", backend.core.dozuZerorarod);
    backend.AddField(behaviour, "speed", kScriptingTypeR4, backend.floatClass);
    ScriptingObjectPtr engineObject = backend.NewEngineObject(gameObject, 10);

    EXPECT_EQ("ArgumentException: JsonUtility.ToJson does not support engine types.", Raised([&] { ToJson(engineObject); }));
    // The text is valid JSON, so the missing type is the only thing to refuse.
    EXPECT_EQ("ArgumentNullException: type", Raised([&] { JsonUtility_CUSTOM_FromJson(Text("{}"), nullptr); }));
    // The full stop stands inside the closing quote in the real message, and the comparison is
    // exact, so it has to stay there.
    EXPECT_EQ("ArgumentException: Cannot deserialize JSON to new instances of type 'Shape.'",
              Raised([&] { JsonUtility_CUSTOM_FromJson(Text("{}"), backend.TypeObject(abstractClass)); }));
    EXPECT_EQ("ArgumentException: Cannot deserialize JSON to new instances of type 'Mover.'",
              Raised([&] { JsonUtility_CUSTOM_FromJson(Text("{}"), backend.TypeObject(behaviour)); }));
    EXPECT_EQ("ArgumentNullException: objectToOverwrite", Raised([&] { JsonUtility_CUSTOM_FromJsonOverwrite(Text("{}"), nullptr); }));
    EXPECT_EQ("ArgumentException: Engine types cannot be overwritten from JSON outside of the Editor.",
              Raised([&] { JsonUtility_CUSTOM_FromJsonOverwrite(Text("{}"), engineObject); }));
    // An array is valid JSON but cannot stand for an object's fields, so it gets its own message
    // and not a parse error.
    EXPECT_EQ("ArgumentException: JSON must represent an object type.",
              Raised([&] { JsonUtility_CUSTOM_FromJson(Text("[1]"), backend.TypeObject(plain)); }));
    // The text ends where a member name is due, which gives the same message as the text cut after
    // a comma in OverwriteChangesOnlyTheMembersPresent.
    EXPECT_EQ("ArgumentException: JSON parse error: Missing a name for object member.",
              Raised([&] { JsonUtility_CUSTOM_FromJson(Text("{"), backend.TypeObject(plain)); }));

    // Script components are written with their serialized fields only.
    ScriptingObjectPtr mover = backend.NewEngineObject(behaviour, 11);
    Field<float>(mover, "speed") = 2.5F;
    EXPECT_EQ("{\"speed\":2.5}", ToJson(mover));
    // Overwriting is accepted here although engineObject was refused above: the difference is the
    // object's class, not its being an engine object.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"speed\":4}"), mover);
    EXPECT_EQ(4.0F, Field<float>(mover, "speed"));

    ExportJsonUtilityBindings();
    // Compares addresses, so each name that scripts bind to must resolve to the very function the
    // other tests call.
    EXPECT_EQ(reinterpret_cast<const void*>(&JsonUtility_CUSTOM_ToJson), backend.internalCalls["KorviEngine.JsonUtility::ToJson"]);
    EXPECT_EQ(reinterpret_cast<const void*>(&JsonUtility_CUSTOM_FromJson), backend.internalCalls["KorviEngine.JsonUtility::FromJson"]);
    EXPECT_EQ(reinterpret_cast<const void*>(&JsonUtility_CUSTOM_FromJsonOverwrite), backend.internalCalls["KorviEngine.JsonUtility::FromJsonOverwrite"]);
}

// Follows object identity as well as values: which nested objects and arrays are reused by a read
// and which are made anew.
TEST_F(JSONUtilityTest, NestedObjectsAreCreatedWrittenAndReadInPlace)
{
    MonoClass* inner = backend.AddClass("Inner");
    backend.AddField(inner, "v", kScriptingTypeI4, backend.int32Class);
    // The last argument leaves this class unmarked as serializable. A field of such a class is
    // skipped, so "loose" is missing from each text below.
    MonoClass* notSerializable = backend.AddClass("Loose", nullptr, false);
    backend.AddField(notSerializable, "v", kScriptingTypeI4, backend.int32Class);
    MonoClass* outer = backend.AddClass("Outer");
    backend.AddField(outer, "child", kScriptingTypeClass, inner);
    backend.AddField(outer, "loose", kScriptingTypeClass, notSerializable);
    backend.AddField(outer, "items", kScriptingTypeSZArray, inner);
    ScriptingObjectPtr object = backend.NewObject(outer);
    // A null object field is written with default values and a null array as [], so neither
    // appears as null.
    EXPECT_EQ("{\"child\":{\"v\":0},\"items\":[]}", ToJson(object));
    // Writing stored a default instance into the null class field.
    ScriptingObjectPtr child = Field<ScriptingObjectPtr>(object, "child");
    ASSERT_NE(nullptr, child);

    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"child\":{\"v\":3},\"items\":[{\"v\":1},{}]}"), object);
    // The same instance that writing stored is filled in place, so references to it held elsewhere
    // stay valid.
    EXPECT_EQ(child, Field<ScriptingObjectPtr>(object, "child"));
    EXPECT_EQ(3, Field<int32_t>(child, "v"));
    ScriptingArrayPtr items = Field<ScriptingArrayPtr>(object, "items");
    ASSERT_EQ(2, scripting_array_length(items));
    EXPECT_EQ(1, Field<int32_t>(GetScriptingArrayObjectElement(items, 0), "v"));
    // An empty object in a newly made array leaves its element at the default, 0.
    EXPECT_EQ(0, Field<int32_t>(GetScriptingArrayObjectElement(items, 1), "v"));
    EXPECT_EQ("{\"child\":{\"v\":3},\"items\":[{\"v\":1},{\"v\":0}]}", ToJson(object));

    // Equal lengths read into the existing elements; null keeps a nested object.
    ScriptingObjectPtr first = GetScriptingArrayObjectElement(items, 0);
    // Both arrays have two elements, so array and elements are reused: {} leaves the first at 1,
    // while the second goes from 0 to 8. The null for child changes nothing, and v stays 3.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"child\":null,\"items\":[{},{\"v\":8}]}"), object);
    EXPECT_EQ(items, Field<ScriptingArrayPtr>(object, "items"));
    EXPECT_EQ(first, GetScriptingArrayObjectElement(items, 0));
    EXPECT_EQ(1, Field<int32_t>(first, "v"));
    EXPECT_EQ(8, Field<int32_t>(GetScriptingArrayObjectElement(items, 1), "v"));
    EXPECT_EQ(3, Field<int32_t>(child, "v"));
    // Null acts differently on an array than on a nested object: the array ends up with no
    // elements.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"items\":null}"), object);
    EXPECT_EQ(0, scripting_array_length(Field<ScriptingArrayPtr>(object, "items")));
}

// Counts the callbacks of an outer and a nested receiver over one write and one read, so that a
// call that is missing, doubled or of the wrong kind shows in the totals.
TEST_F(JSONUtilityTest, CallbacksRunOncePerCallAlsoForNestedObjects)
{
    // The callbacks capture these counters by reference, so they may run only while this test's
    // body is active.
    int before = 0, after = 0, nestedBefore = 0, nestedAfter = 0;
    MonoClass* inner = backend.AddClass("InnerReceiver");
    inner->interfaces.push_back(backend.core.iSerializationCallbackReceiver);
    backend.AddMethod(inner, "OnBeforeSerialize", [&](ScriptingObjectPtr) { nestedBefore++; });
    backend.AddMethod(inner, "OnAfterDeserialize", [&](ScriptingObjectPtr) { nestedAfter++; });
    backend.AddField(inner, "v", kScriptingTypeI4, backend.int32Class);
    MonoClass* outer = backend.AddClass("Receiver");
    outer->interfaces.push_back(backend.core.iSerializationCallbackReceiver);
    backend.AddField(outer, "a", kScriptingTypeI4, backend.int32Class);
    backend.AddField(outer, "child", kScriptingTypeClass, inner);
    ScriptingObjectPtr object = backend.NewObject(outer);
    // OnBeforeSerialize sees the object before anything is written.
    backend.AddMethod(outer, "OnBeforeSerialize", [&](ScriptingObjectPtr self) { before++; Field<int32_t>(self, "a") = 42; });
    // Seeing 7 here proves that the fields are filled before OnAfterDeserialize runs.
    backend.AddMethod(outer, "OnAfterDeserialize", [&](ScriptingObjectPtr self) { after++; EXPECT_EQ(7, Field<int32_t>(self, "a")); });

    // The field held 0 until OnBeforeSerialize stored 42, so the callback's change must reach the
    // text.
    EXPECT_EQ("{\"a\":42,\"child\":{\"v\":0}}", ToJson(object));
    EXPECT_EQ(1, before);
    EXPECT_EQ(0, after);
    // The child field was null; the default instance made for it during writing gets its callback
    // as well.
    EXPECT_EQ(1, nestedBefore);
    EXPECT_EQ(0, nestedAfter);
    ScriptingObjectPtr read = JsonUtility_CUSTOM_FromJson(Text("{\"a\":7,\"child\":{\"v\":1}}"), backend.TypeObject(outer));
    ASSERT_NE(nullptr, read);
    // Reading must not run OnBeforeSerialize, so the counts from the write stay at 1.
    EXPECT_EQ(1, before);
    EXPECT_EQ(1, after);
    EXPECT_EQ(1, nestedBefore);
    EXPECT_EQ(1, nestedAfter);
}

// A and B each hold a field of the other's class. As writing fills null fields with new instances,
// even this single fresh object would never end without the limit.
TEST_F(JSONUtilityTest, DepthLimitWarnsOnceAndCutsTheCycle)
{
    MonoClass* a = backend.AddClass("A");
    MonoClass* b = backend.AddClass("B");
    backend.AddField(a, "b", kScriptingTypeClass, b);
    backend.AddField(a, "n", kScriptingTypeI4, backend.int32Class);
    backend.AddField(b, "a", kScriptingTypeClass, a);
    ScriptingObjectPtr object = backend.NewObject(a);
    // Has to exist before ToJson runs, or the warning would not be captured.
    LogCapture log;
    const std::string text = ToJson(object);
    EXPECT_EQ(1u, CapturedLogTypes().size());
    // Depth counts from 0 at the root's field b, so the ninth object's b is at depth 8, the first
    // above the limit of 7. The hierarchy lists the innermost field first.
    EXPECT_NE(std::string::npos, log.Text().find("Serialization depth limit 7 exceeded at 'A.b'. There may be an object composition cycle "
                                                 "in one or more of your serialized classes.\n\nSerialization hierarchy:\n"
                                                 "8: A.b\n7: B.a\n6: A.b\n5: B.a\n4: A.b\n3: B.a\n2: A.b\n1: B.a\n0: A.b\n"));
    // Nine levels of objects: the ninth has only its number.
    std::string expected = "{\"b\":{\"a\":{\"b\":{\"a\":{\"b\":{\"a\":{\"b\":{\"a\":{\"n\":0}},\"n\":0}},\"n\":0}},\"n\":0}},\"n\":0}";
    // Only the field that goes too deep is dropped. The ninth object still writes n, and the eight
    // around it are closed normally, so the result remains valid JSON.
    EXPECT_EQ(expected, text);
}

// An engine object is written as its instance ID, not its contents. Reading looks the ID up and
// stores the object only if its class fits the field.
TEST_F(JSONUtilityTest, ReferencesBindOnlyObjectsTheFieldAccepts)
{
    MonoClass* gameObject = backend.AddClass("GameObject", backend.core.engineObject, false);
    MonoClass* texture = backend.AddClass("Texture2D", backend.core.engineObject, false);
    MonoClass* holder = backend.AddClass("Holder");
    backend.AddField(holder, "target", kScriptingTypeClass, gameObject);
    backend.AddField(holder, "targets", kScriptingTypeSZArray, gameObject);
    ScriptingObjectPtr go = backend.NewEngineObject(gameObject, 1234);
    // Registered under a valid ID but of a class that neither field accepts. The returned object
    // is not needed, as the text below refers to it by 99.
    backend.NewEngineObject(texture, 99);
    ScriptingObjectPtr object = backend.NewObject(holder);
    Field<ScriptingObjectPtr>(object, "target") = go;
    EXPECT_EQ("{\"target\":{\"m_FileID\":1234,\"m_PathID\":0},\"targets\":[]}", ToJson(object));

    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":1234,\"m_PathID\":0}}"), object);
    EXPECT_EQ(go, Field<ScriptingObjectPtr>(object, "target"));
    // An object of another class, or no object at all, gives null.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":99}}"), object);
    EXPECT_EQ(nullptr, Field<ScriptingObjectPtr>(object, "target"));
    // The field is set again before each refused read, so that the null found afterwards must come
    // from that read.
    Field<ScriptingObjectPtr>(object, "target") = go;
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":5555}}"), object);
    EXPECT_EQ(nullptr, Field<ScriptingObjectPtr>(object, "target"));
    Field<ScriptingObjectPtr>(object, "target") = go;
    // For a reference null clears the field, whereas for a nested serializable object it keeps the
    // old value.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":null}"), object);
    EXPECT_EQ(nullptr, Field<ScriptingObjectPtr>(object, "target"));

    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"targets\":[{\"m_FileID\":1234},{\"m_FileID\":99}]}"), object);
    ScriptingArrayPtr targets = Field<ScriptingArrayPtr>(object, "targets");
    ASSERT_EQ(2, scripting_array_length(targets));
    // A refused element keeps its place as null: the array has two entries, and 1234 stays at
    // index 0.
    EXPECT_EQ(go, GetScriptingArrayObjectElement(targets, 0));
    EXPECT_EQ(nullptr, GetScriptingArrayObjectElement(targets, 1));
}

// An enum is judged by its underlying type: the 32-bit one is written as its number, the 16-bit
// one is reported and skipped. The error does not stop the rest of the object from being written.
TEST_F(JSONUtilityTest, UnsupportedEnumsAreLeftOutWithAnError)
{
    MonoClass* shortEnum = backend.AddEnum("Small", backend.AddValueType("Int16", kScriptingTypeI2, 2));
    MonoClass* intEnum = backend.AddEnum("Mode", backend.int32Class);
    MonoClass* klass = backend.AddClass("WithEnums");
    backend.AddField(klass, "small", kScriptingTypeValueType, shortEnum);
    backend.AddField(klass, "mode", kScriptingTypeValueType, intEnum);
    ScriptingObjectPtr object = backend.NewObject(klass);
    Field<int32_t>(object, "mode") = 3;
    LogCapture log;
    EXPECT_EQ("{\"mode\":3}", ToJson(object));
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported enum type 'Small' used for field 'small' in class 'WithEnums'"));
}

// These classes keep their data in a native value behind the script object, so the checks look at
// that value as well as at the script references.
TEST_F(JSONUtilityTest, CurvesGradientsAndEdgeOffsetsGoThroughTheirNativeValues)
{
    MonoClass* klass = backend.AddClass("Visuals");
    backend.AddField(klass, "curve", kScriptingTypeClass, backend.core.animationCurve);
    backend.AddField(klass, "gradient", kScriptingTypeClass, backend.core.gradient);
    backend.AddField(klass, "offsets", kScriptingTypeSZArray, backend.core.rectOffset);
    ScriptingObjectPtr object = backend.NewObject(klass);
    ScriptingObjectPtr curve = backend.NewNative(backend.core.animationCurve);
    FakeScriptingBackend::NativeOf<AnimationCurve>(curve).AddKey(KeyframeTpl<float>(1.0F, 2.0F));
    Field<ScriptingObjectPtr>(object, "curve") = curve;
    // The elements are references, hence the pointer size. Only index 0 is filled, leaving index 1
    // to show how a null element is written.
    ScriptingArrayPtr offsets = scripting_array_new(backend.core.rectOffset, sizeof(void*), 2);
    ScriptingObjectPtr offset = backend.NewNative(backend.core.rectOffset);
    FakeScriptingBackend::NativeOf<RectOffset>(offset) = RectOffset(1, 2, 3, 4);
    SetScriptingArrayObjectElement(offsets, 0, offset);
    Field<ScriptingArrayPtr>(object, "offsets") = offsets;

    const std::string text = ToJson(object);
    // Position 0 makes this a prefix check: the curve is compared in full, the gradient only up to
    // its first colour value.
    EXPECT_EQ(0u, text.find("{\"curve\":{\"serializedVersion\":\"2\",\"m_Curve\":[{\"time\":1.0,\"value\":2.0,\"inSlope\":0.0,\"outSlope\":0.0}],"
                            "\"m_PreInfinity\":2,\"m_PostInfinity\":2,\"m_RotationOrder\":4},\"gradient\":{\"key0\":{\"r\":255,"));
    // The null second element is written as a default offset, all zeros, so the array keeps its
    // length of two.
    EXPECT_NE(std::string::npos, text.find("\"offsets\":[{\"m_Left\":1,\"m_Right\":2,\"m_Top\":3,\"m_Bottom\":4},"
                                           "{\"m_Left\":0,\"m_Right\":0,\"m_Top\":0,\"m_Bottom\":0}]}"));
    // The null gradient field was written as a default gradient and stays null.
    EXPECT_EQ(nullptr, Field<ScriptingObjectPtr>(object, "gradient"));

    // Reading null replaces the curve by a curve without keys; a gradient
    // member creates the field's object.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"curve\":null,\"gradient\":{\"m_NumColorKeys\":3},\"offsets\":[{\"m_Top\":9}]}"), object);
    // The script object stays the same and only its native curve is emptied, so other holders of
    // this curve see the change too.
    EXPECT_EQ(curve, Field<ScriptingObjectPtr>(object, "curve"));
    EXPECT_EQ(0, FakeScriptingBackend::NativeOf<AnimationCurve>(curve).GetKeyCount());
    ScriptingObjectPtr gradient = Field<ScriptingObjectPtr>(object, "gradient");
    ASSERT_NE(nullptr, gradient);
    EXPECT_EQ(3, FakeScriptingBackend::NativeOf<GradientNEW>(gradient).GetNumColorKeys());
    // The array goes from two elements to one, so its element starts from defaults: left is 0 and
    // not the 1 of the earlier offset. Arrays of equal length are instead read into their existing
    // elements.
    ScriptingArrayPtr readOffsets = Field<ScriptingArrayPtr>(object, "offsets");
    ASSERT_EQ(1, scripting_array_length(readOffsets));
    // Members absent from the text take a new value's defaults.
    EXPECT_EQ(RectOffset(0, 0, 9, 0), FakeScriptingBackend::NativeOf<RectOffset>(GetScriptingArrayObjectElement(readOffsets, 0)));
}

// Registration adds no classes that could be looked up afterwards, so the test passes if the call
// returns normally.
TEST_F(JSONUtilityTest, ModuleRegistersItsClassRegistration)
{
    RegisterModule_JSONSerialize();
}
