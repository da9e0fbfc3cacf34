// The JSON utility over objects of the running managed runtime (classes of
// Runtime/Mono/Managed/Tests/JsonScripts.cs): which fields are written, the
// text of each field kind, what reading changes (and what it leaves), the
// callbacks, the depth limit, reference binding and the exception texts of
// the internal calls. Calls that raise are made from managed code, as
// scripts make them, because an exception needs a managed frame to land in.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/JSONSerialize/JSONUtility.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Testing/LogCapture.h"

using MonoTest::TypeOf;

namespace
{
// Looks the class up by its short name in the one namespace the test scripts share. A miss is
// recorded as a failure, but null is still returned and the caller goes on with it.
MonoClass* JsonClass(const char* name)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass(name, "Korvi.Tests.Json");
    EXPECT_NE(nullptr, klass) << name;
    return klass;
}

// A reference stored through the runtime, which may move objects.
void SetReference(ScriptingObjectPtr object, const char* name, void* value)
{
    // For a field of reference type the runtime takes the object pointer itself as the value. A
    // value type is passed by the address of its storage instead, as the two static int helpers
    // below do.
    mono_field_set_value(object, MonoTest::FindField(mono_object_get_class(object), name), value);
}

// A static field belongs to the class in one domain and not to an object, so it is reached through
// the class's vtable for the current domain.
int32_t StaticInt(MonoClass* klass, const char* name)
{
    int32_t value = 0;
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), klass), MonoTest::FindField(klass, name), &value);
    return value;
}

// The counterpart of StaticInt: the runtime copies the int from the address given, so the
// parameter's own storage will do.
void SetStaticInt(MonoClass* klass, const char* name, int32_t value)
{
    mono_field_static_set_value(mono_class_vtable(mono_domain_get(), klass), MonoTest::FindField(klass, name), &value);
}

// The runtime's array macro makes no range check, so a test asserts the array's length before it
// asks for an element.
ScriptingObjectPtr Element(ScriptingArrayPtr array, int index) { return mono_array_get(array, MonoObject*, index); }

// The bodies called as the generated calls call them, expecting no refusal.
ScriptingStringPtr JsonUtility_CUSTOM_ToJson(ScriptingObjectPtr object, bool pretty)
{
    // The binding notes a refusal in this record instead of raising it, which is what lets native
    // code without a managed frame call it. A record that is set fails the test and shows its
    // message.
    ScriptingExceptionRecord exception;
    ScriptingStringPtr result = JsonUtilityBindings::ToJson(object, pretty, exception);
    EXPECT_FALSE(exception.IsSet()) << exception.GetMessage();
    return result;
}
ScriptingObjectPtr JsonUtility_CUSTOM_FromJson(ScriptingStringPtr json, ScriptingObjectPtr type)
{
    // A null json is a valid argument here: it goes to the binding inside an ICallString and is
    // expected to give a null object and no refusal.
    ScriptingExceptionRecord exception;
    ScriptingObjectPtr result = JsonUtilityBindings::FromJson(ICallString(json), type, exception);
    EXPECT_FALSE(exception.IsSet()) << exception.GetMessage();
    return result;
}
void JsonUtility_CUSTOM_FromJsonOverwrite(ScriptingStringPtr json, ScriptingObjectPtr object)
{
    // There is no result to look at, so the tests judge an overwrite by the object's fields
    // afterwards.
    ScriptingExceptionRecord exception;
    JsonUtilityBindings::FromJsonOverwrite(ICallString(json), object, exception);
    EXPECT_FALSE(exception.IsSet()) << exception.GetMessage();
}

// Offers two ways into the utility. ToJson and the CUSTOM functions call the native bodies
// directly and take a refusal for a failure; Managed goes through script code and is the way to
// test calls that are expected to raise.
class JSONUtilityManagedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asked for its effect alone: the runtime has to be running before the JSON internal calls
        // are exported to it.
        MonoTest::Manager();
        ExportJsonUtilityBindings();
    }

    // Turns the managed result into a std::string, so that the tests compare whole texts byte for
    // byte.
    std::string ToJson(ScriptingObjectPtr object, bool pretty = false)
    {
        return scripting_cpp_string_for(JsonUtility_CUSTOM_ToJson(object, pretty));
    }
    // The length is counted in bytes, not in characters: the two bytes of an accented letter in
    // UTF-8 count as two.
    ScriptingStringPtr Text(const std::string& text) { return scripting_string_new(text.c_str(), static_cast<unsigned>(text.size())); }

    // Runs a static string method of JsonCalls with the arguments.
    std::string Managed(const char* method, void* first, void* second = nullptr)
    {
        // A parameter count of -1 matches on the name alone, so this helper serves methods that
        // take different numbers of arguments. The name must therefore not be overloaded in
        // JsonCalls.
        MonoMethod* found = mono_class_get_method_from_name(JsonClass("JsonCalls"), method, -1);
        EXPECT_NE(nullptr, found) << method;
        void* args[] = {first, second};
        MonoObject* exception = nullptr;
        // An exception that leaves the managed method ends up in exception and fails the test. The
        // expected ones are caught in the script and come back as the returned text, such as
        // "ArgumentException: JSON must represent an object type."
        MonoObject* result = mono_runtime_invoke(found, nullptr, args, &exception);
        EXPECT_EQ(nullptr, exception) << method;
        return scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(result));
    }
};
}

TEST_F(JSONUtilityManagedTest, WritesPublicAndSerializeFieldMembersOnly)
{
    // Static, readonly and [NonSerialized] members are left out.
    for (const char* name : {"Sample", "SamplePrivate"})
    {
        // Both classes get the same numbers in a, b and c, so a difference between the two texts
        // can come from the class alone: Sample loses b, SamplePrivate keeps it.
        ScriptingObjectPtr object = MonoTest::NewObject(JsonClass(name));
        MonoTest::FieldOf<int32_t>(object, "a") = 1;
        MonoTest::FieldOf<int32_t>(object, "b") = 2;
        MonoTest::FieldOf<int32_t>(object, "c") = 3;
        if (std::string(name) == "Sample")
        {
            // The two left-out members get values of their own, 9 and 8, so that either would be
            // easy to spot in the text if it were written.
            MonoTest::FieldOf<int32_t>(object, "n") = 9;
            SetStaticInt(JsonClass(name), "s", 8);
            EXPECT_EQ("{\"a\":1,\"c\":3}", ToJson(object));
            // The pretty form indents by four spaces a level, puts a space after the colon and
            // ends without a newline.
            EXPECT_EQ("{\n    \"a\": 1,\n    \"c\": 3\n}", ToJson(object, true));
        }
        else  // a class with SerializePrivateVariables writes its private fields too
            EXPECT_EQ("{\"a\":1,\"b\":2,\"c\":3}", ToJson(object));
    }
    // A null object is not refused: the text is empty and no exception is recorded.
    EXPECT_EQ("", ToJson(nullptr));
    // The internal calls are the script class's methods.
    EXPECT_EQ("{\n    \"a\": 3,\n    \"b\": 0,\n    \"s\": \"t\"\n}", Managed("RoundTrip", nullptr));
}

// Fills one object with many kinds of field and writes it, then reads a partial text over it and
// writes it again. The second text shows both what the read changed and what it left alone.
TEST_F(JSONUtilityManagedTest, FieldKindsHaveTheirShapes)
{
    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("Kinds"));
    // The accented letter goes in as the UTF-8 bytes c3 a9 and must come out as the same two
    // bytes, not as an escape sequence.
    SetReference(object, "text", Text("h\xc3\xa9llo"));
    // A byte of 7 is neither 0 nor 1, yet it must be written as true: any nonzero byte counts as
    // set.
    MonoTest::FieldOf<uint8_t>(object, "flag") = 7;
    // A character is written as its code, so 'A' becomes 65 and not a string.
    MonoTest::FieldOf<uint16_t>(object, "ch") = 'A';
    // The float is written with the digits of the double it widens to: the float nearest to 0.1 is
    // 0.10000000149011612.
    MonoTest::FieldOf<float>(object, "f") = 0.1F;
    MonoTest::FieldOf<int64_t>(object, "big") = -5;
    // The three floats lie side by side within the object itself, so one address serves for x, y
    // and z. The checks after the overwrite read through the same pointer and see what was stored
    // in place.
    float* pos = &MonoTest::FieldOf<float>(object, "pos");
    pos[0] = 1.0F; pos[1] = 2.0F; pos[2] = 3.0F;
    MonoTest::FieldOf<uint32_t>(object, "mask") = 6;
    // The colour is packed with r in the lowest byte: 0x04030201 gives r 1, g 2, b 3 and a 4.
    MonoTest::FieldOf<uint32_t>(object, "tint") = 0x04030201u;
    // A new managed array starts zeroed, so setting element 0 alone gives [1,0]. Elements of a
    // bool array are written as numbers, whereas the single bool above is written as true.
    MonoArray* flags = mono_array_new(mono_domain_get(), mono_get_boolean_class(), 2);
    mono_array_set(flags, uint8_t, 0, 1);
    SetReference(object, "flags", flags);
    // The two members that were not set show how null is written: none, a string, as "" and
    // nullList as [].
    EXPECT_EQ("{\"text\":\"h\xc3\xa9llo\",\"none\":\"\",\"flag\":true,\"ch\":65,\"f\":0.10000000149011612,\"big\":-5,"
              "\"pos\":{\"x\":1.0,\"y\":2.0,\"z\":3.0},\"mask\":{\"serializedVersion\":\"2\",\"m_Bits\":6},"
              "\"tint\":{\"r\":1,\"g\":2,\"b\":3,\"a\":4},\"flags\":[1,0],\"nullList\":[]}",
              ToJson(object));
    // Writing does not store the empty list it wrote.
    EXPECT_EQ(nullptr, MonoTest::FieldOf<ScriptingObjectPtr>(object, "nullList"));

    // The text names four members, and its pos has y alone. So y becomes 9 while x and z keep 1.0
    // and 3.0, and the members it does not name keep their values.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"flags\":[true],\"nullList\":[1,2],\"text\":\"x\",\"pos\":{\"y\":9}}"), object);
    // Fetched from the object again, because the text's one element replaces the two of the array
    // made above.
    ScriptingArrayPtr readFlags = MonoTest::FieldOf<ScriptingArrayPtr>(object, "flags");
    ASSERT_EQ(1u, mono_array_length(readFlags));
    EXPECT_EQ(0, mono_array_get(readFlags, uint8_t, 0));  // elements are numbers
    ScriptingObjectPtr list = MonoTest::FieldOf<ScriptingObjectPtr>(object, "nullList");
    ASSERT_NE(nullptr, list);
    // A list keeps its own count in _size, and its backing array may be longer than that, so the
    // count is what is checked.
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(list, "_size"));
    EXPECT_EQ("x", scripting_cpp_string_for(MonoTest::FieldOf<ScriptingStringPtr>(object, "text")));
    EXPECT_EQ(1.0F, pos[0]);
    EXPECT_EQ(9.0F, pos[1]);
    EXPECT_EQ("{\"text\":\"x\",\"none\":\"\",\"flag\":true,\"ch\":65,\"f\":0.10000000149011612,\"big\":-5,"
              "\"pos\":{\"x\":1.0,\"y\":9.0,\"z\":3.0},\"mask\":{\"serializedVersion\":\"2\",\"m_Bits\":6},"
              "\"tint\":{\"r\":1,\"g\":2,\"b\":3,\"a\":4},\"flags\":[0],\"nullList\":[1,2]}",
              ToJson(object));
}

// Here a is in the text and changes to 5, b and s are not and stay as they were, and extra matches
// no field and is passed over without an exception.
TEST_F(JSONUtilityManagedTest, OverwriteChangesOnlyTheMembersPresent)
{
    MonoClass* klass = JsonClass("Pair");
    ScriptingObjectPtr object = MonoTest::NewObject(klass);
    MonoTest::FieldOf<int32_t>(object, "a") = 1;
    MonoTest::FieldOf<int32_t>(object, "b") = 2;
    SetReference(object, "s", Text("keep"));
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"a\":5,\"extra\":1}"), object);
    EXPECT_EQ(5, MonoTest::FieldOf<int32_t>(object, "a"));
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(object, "b"));
    EXPECT_EQ("keep", scripting_cpp_string_for(MonoTest::FieldOf<ScriptingStringPtr>(object, "s")));
    // Empty text changes nothing; text that fails leaves the object as it was.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text(""), object);
    // The text breaks off after a comma, at a point where a has already been given 7. That a is
    // still 5 afterwards shows that nothing of a text that fails to parse reaches the object.
    EXPECT_EQ("ArgumentException: JSON parse error: Missing a name for object member.",
              Managed("FromJsonOverwrite", Text("{\"a\":7,"), object));
    EXPECT_EQ(5, MonoTest::FieldOf<int32_t>(object, "a"));

    // Reading into a new instance starts from that instance's own values, so the missing a is 0
    // and not the 5 of the object above.
    ScriptingObjectPtr created = JsonUtility_CUSTOM_FromJson(Text("{\"b\":4}"), TypeOf(klass));
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(klass, mono_object_get_class(created));
    EXPECT_EQ(0, MonoTest::FieldOf<int32_t>(created, "a"));
    EXPECT_EQ(4, MonoTest::FieldOf<int32_t>(created, "b"));
    // Empty and null text give a null object, not an instance with default values, and neither
    // counts as a refusal.
    EXPECT_EQ(nullptr, JsonUtility_CUSTOM_FromJson(Text(""), TypeOf(klass)));
    EXPECT_EQ(nullptr, JsonUtility_CUSTOM_FromJson(nullptr, TypeOf(klass)));
}

// The refused calls go through Managed, whose text starts with the exception's class and goes on
// with its message, so both are held to the exact wording that scripts see.
TEST_F(JSONUtilityManagedTest, ExceptionTexts)
{
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ScriptingObjectPtr engineObject = Scripting::ScriptingWrapperFor(go);
    // The wrapper of a live engine object is refused in both directions below, as the source of
    // ToJson and as the target of FromJsonOverwrite.
    ASSERT_NE(nullptr, engineObject);
    // This is the type object of Pair and not an instance. It serves the two calls below in which
    // the type is acceptable and the text is at fault.
    ScriptingObjectPtr plain = TypeOf(JsonClass("Pair"));

    EXPECT_EQ("ArgumentException: JsonUtility.ToJson does not support engine types.", Managed("ToJson", engineObject));
    // The runtime's argument-null text names the parameter on a line of its own.
    EXPECT_EQ("ArgumentNullException: Value cannot be null.\nParameter name: type", Managed("FromJson", Text("{}"), nullptr));
    // The full stop stands inside the closing quote in the expected message. Mover is refused in
    // the same way as Shape, but as a type to create only: a Mover that exists can be written and
    // overwritten, as the end of this test shows.
    EXPECT_EQ("ArgumentException: Cannot deserialize JSON to new instances of type 'Shape.'",
              Managed("FromJson", Text("{}"), TypeOf(JsonClass("Shape"))));
    EXPECT_EQ("ArgumentException: Cannot deserialize JSON to new instances of type 'Mover.'",
              Managed("FromJson", Text("{}"), TypeOf(JsonClass("Mover"))));
    EXPECT_EQ("ArgumentNullException: Value cannot be null.\nParameter name: objectToOverwrite",
              Managed("FromJsonOverwrite", Text("{}"), nullptr));
    EXPECT_EQ("ArgumentException: Engine types cannot be overwritten from JSON outside of the Editor.",
              Managed("FromJsonOverwrite", Text("{}"), engineObject));
    // "[1]" is well-formed JSON whose root is an array, while "{" does not parse at all, so the
    // two get different messages under the same exception class.
    EXPECT_EQ("ArgumentException: JSON must represent an object type.", Managed("FromJson", Text("[1]"), plain));
    EXPECT_EQ("ArgumentException: JSON parse error: Missing a name for object member.", Managed("FromJson", Text("{"), plain));

    // Script components are written with their serialized fields only.
    ScriptingObjectPtr mover = MonoTest::NewObject(JsonClass("Mover"));
    MonoTest::FieldOf<float>(mover, "speed") = 2.5F;
    EXPECT_EQ("{\"speed\":2.5}", ToJson(mover));
    // A whole number in the text is accepted for a float field, so 4 is read as 4.0.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"speed\":4}"), mover);
    EXPECT_EQ(4.0F, MonoTest::FieldOf<float>(mover, "speed"));
    // The fixture keeps no list of engine objects, so each test destroys the ones it produced.
    DestroySingleObject(go);
}

// The values take in both ends of the int range, zero and numbers of different lengths, and the
// same array is written in the compact and in the pretty form.
TEST_F(JSONUtilityManagedTest, IntArraysAreWrittenElementByElementInBothForms)
{
    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("IntArrayHolder"));
    // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, and in
    // C++ the minus sign is not part of the literal.
    const int32_t values[] = { -2147483647 - 1, -3000000, 0, 7919, 2147483647 };
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_int32_class(), 5);
    for (int i = 0; i < 5; i++)
        mono_array_set(array, int32_t, i, values[i]);
    SetReference(object, "values", array);
    EXPECT_EQ("{\"values\":[-2147483648,-3000000,0,7919,2147483647]}", ToJson(object));
    // In the pretty form each element has a line of its own, one level deeper than its member:
    // eight spaces against four.
    EXPECT_EQ("{\n    \"values\": [\n        -2147483648,\n        -3000000,\n        0,\n        7919,\n        2147483647\n    ]\n}",
              ToJson(object, true));
}

// Keeps the managed pointers of the child, the array and its first element across the calls and
// compares them afterwards, which tells reading in place from replacing.
TEST_F(JSONUtilityManagedTest, NestedObjectsAreCreatedWrittenAndReadInPlace)
{
    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("Outer"));
    EXPECT_EQ("{\"child\":{\"v\":0},\"items\":[]}", ToJson(object));
    // Writing stored a default instance into the null class field.
    ScriptingObjectPtr child = MonoTest::FieldOf<ScriptingObjectPtr>(object, "child");
    // This is where a class field differs from a null list, which is also written with a default
    // text but stays null in the object.
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(JsonClass("Inner"), mono_object_get_class(child));

    // The child exists by now and is read in place, while items has to grow to two elements. The
    // empty {} must still give a real Inner, with its v at 0.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"child\":{\"v\":3},\"items\":[{\"v\":1},{}]}"), object);
    EXPECT_EQ(child, MonoTest::FieldOf<ScriptingObjectPtr>(object, "child"));
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(child, "v"));
    ScriptingArrayPtr items = MonoTest::FieldOf<ScriptingArrayPtr>(object, "items");
    ASSERT_EQ(2u, mono_array_length(items));
    // The new array has to be an array of the declared element class, or the script's typed field
    // would hold an array of the wrong type.
    EXPECT_EQ(JsonClass("Inner"), mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(items))));
    EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(Element(items, 0), "v"));
    EXPECT_EQ(0, MonoTest::FieldOf<int32_t>(Element(items, 1), "v"));
    EXPECT_EQ("{\"child\":{\"v\":3},\"items\":[{\"v\":1},{\"v\":0}]}", ToJson(object));

    // Equal lengths read into the existing elements; null keeps a nested object.
    ScriptingObjectPtr first = Element(items, 0);
    // Both arrays have two elements, so the array object and its elements are reused. The {}
    // leaves the first v at 1, and the second goes from 0 to 8.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"child\":null,\"items\":[{},{\"v\":8}]}"), object);
    EXPECT_EQ(items, MonoTest::FieldOf<ScriptingArrayPtr>(object, "items"));
    EXPECT_EQ(first, Element(items, 0));
    EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(first, "v"));
    EXPECT_EQ(8, MonoTest::FieldOf<int32_t>(Element(items, 1), "v"));
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(child, "v"));
    // For an array, null in the text empties it: the field then holds an array of length 0 and not
    // null, whereas the null for child above changed nothing.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"items\":null}"), object);
    EXPECT_EQ(0u, mono_array_length(MonoTest::FieldOf<ScriptingArrayPtr>(object, "items")));
}

// The counters are static fields of the script classes, so they add up over the calls. Writing
// takes before from 0 to 1, then reading takes after from 0 to 1 and leaves before at 1. The exact
// numbers need these classes to be untouched earlier in the same process.
TEST_F(JSONUtilityManagedTest, CallbacksRunOncePerCallAlsoForNestedObjects)
{
    MonoClass* inner = JsonClass("InnerReceiver");
    MonoClass* outer = JsonClass("Receiver");
    ScriptingObjectPtr object = MonoTest::NewObject(outer);
    // The test sets no value for a, so the 42 comes from the script class. The child is not set
    // either: it is made during the write, and its own callback runs all the same.
    EXPECT_EQ("{\"a\":42,\"child\":{\"v\":0}}", ToJson(object));
    EXPECT_EQ(1, StaticInt(outer, "before"));
    EXPECT_EQ(0, StaticInt(outer, "after"));
    EXPECT_EQ(1, StaticInt(inner, "before"));
    EXPECT_EQ(0, StaticInt(inner, "after"));
    // Reads into a new instance and not into object. Both the outer and the nested instance get
    // their callback, which the two after counters show.
    ScriptingObjectPtr read = JsonUtility_CUSTOM_FromJson(Text("{\"a\":7,\"child\":{\"v\":1}}"), TypeOf(outer));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(1, StaticInt(outer, "before"));
    EXPECT_EQ(1, StaticInt(outer, "after"));
    EXPECT_EQ(7, StaticInt(outer, "aSeenAfter")) << "OnAfterDeserialize sees what was read";
    EXPECT_EQ(1, StaticInt(inner, "before"));
    EXPECT_EQ(1, StaticInt(inner, "after"));
}

// Writing fills a null class field with a new instance, so classes that hold one another would
// nest without end from a single starting object. The depth limit is what stops that.
TEST_F(JSONUtilityManagedTest, DepthLimitWarnsOnceAndCutsTheCycle)
{
    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("A"));
    LogCapture log;
    const std::string text = ToJson(object);
    // One message for the whole call, however many levels the walk went through.
    EXPECT_EQ(1u, CapturedLogTypes().size());
    // The hierarchy runs from the deepest field down to the root, numbered 8 to 0: with a limit of
    // 7, level 8 is the first one past it.
    EXPECT_NE(std::string::npos, log.Text().find("Serialization depth limit 7 exceeded at 'Korvi.Tests.Json::A.b'. There may be an object "
                                                 "composition cycle in one or more of your serialized classes.\n\nSerialization hierarchy:\n"
                                                 "8: Korvi.Tests.Json::A.b\n7: Korvi.Tests.Json::B.a\n6: Korvi.Tests.Json::A.b\n"
                                                 "5: Korvi.Tests.Json::B.a\n4: Korvi.Tests.Json::A.b\n3: Korvi.Tests.Json::B.a\n"
                                                 "2: Korvi.Tests.Json::A.b\n1: Korvi.Tests.Json::B.a\n0: Korvi.Tests.Json::A.b\n"))
        << log.Text();
    // Nine levels of objects: the ninth has only its number.
    std::string expected = "{\"b\":{\"a\":{\"b\":{\"a\":{\"b\":{\"a\":{\"b\":{\"a\":{\"n\":0}},\"n\":0}},\"n\":0}},\"n\":0}},\"n\":0}";
    // At the cut the nested member is dropped rather than written as null, and the text still
    // closes all its objects.
    EXPECT_EQ(expected, text);
}

// A reference is written as m_FileID, which holds the instance ID, with m_PathID 0. Reading goes
// from the ID to the object and its wrapper, and stores null when the field's class does not
// accept the object.
TEST_F(JSONUtilityManagedTest, ReferencesBindOnlyObjectsTheFieldAccepts)
{
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    TextAsset* asset = static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ScriptingObjectPtr goWrapper = Scripting::ScriptingWrapperFor(go);
    ASSERT_NE(nullptr, goWrapper);
    // The asset gets a wrapper too, so that its refusal below is down to its class and not to the
    // lack of a wrapper to bind.
    ASSERT_NE(nullptr, Scripting::ScriptingWrapperFor(asset));
    const std::string goID = std::to_string(go->GetInstanceID());
    const std::string assetID = std::to_string(asset->GetInstanceID());

    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("Holder"));
    SetReference(object, "target", goWrapper);
    EXPECT_EQ("{\"target\":{\"m_FileID\":" + goID + ",\"m_PathID\":0},\"targets\":[]}", ToJson(object));

    // The written text is read back over the same field and must lead to the very same wrapper,
    // not to a second one for the object.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":" + goID + ",\"m_PathID\":0}}"), object);
    EXPECT_EQ(goWrapper, MonoTest::FieldOf<ScriptingObjectPtr>(object, "target"));
    // An object of another class, or no object at all, gives null.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":" + assetID + "}}"), object);
    EXPECT_EQ(nullptr, MonoTest::FieldOf<ScriptingObjectPtr>(object, "target"));
    // The field is bound again before the next case, so that the null found after it comes from
    // that read and not from the case before.
    SetReference(object, "target", goWrapper);
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":55555555}}"), object);
    EXPECT_EQ(nullptr, MonoTest::FieldOf<ScriptingObjectPtr>(object, "target"));
    SetReference(object, "target", goWrapper);
    // For a reference to an engine object null clears the field, unlike null for a nested plain
    // object, which keeps it.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":null}"), object);
    EXPECT_EQ(nullptr, MonoTest::FieldOf<ScriptingObjectPtr>(object, "target"));

    // An element that cannot be bound becomes null in its own place. The length stays two, so the
    // other elements keep their indices.
    JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"targets\":[{\"m_FileID\":" + goID + "},{\"m_FileID\":" + assetID + "}]}"), object);
    ScriptingArrayPtr targets = MonoTest::FieldOf<ScriptingArrayPtr>(object, "targets");
    ASSERT_EQ(2u, mono_array_length(targets));
    EXPECT_EQ(MonoTest::Manager().GetBuiltinMonoClass("GameObject"),
              mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(targets))));
    EXPECT_EQ(goWrapper, Element(targets, 0));
    EXPECT_EQ(nullptr, Element(targets, 1));
    DestroySingleObject(asset);
    DestroySingleObject(go);
}

// A wrapper a script pointed at an object of another class (through
// reflection on its native pointer) is written as none, and a stored ID whose
// object's wrapper was so pointed reads as null: the wrapper's own class
// proves nothing about the object behind it.
TEST_F(JSONUtilityManagedTest, AWrapperStandingForAnObjectOfAnotherClassIsWrittenAndReadAsNone)
{
    // The wrapper of go will be turned to the asset, while other keeps its own and shows that a
    // good neighbour in the same array is not affected.
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    GameObject* other = static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    TextAsset* asset = static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ScriptingObjectPtr goWrapper = Scripting::ScriptingWrapperFor(go);
    ScriptingObjectPtr otherWrapper = Scripting::ScriptingWrapperFor(other);
    ASSERT_NE(nullptr, goWrapper);
    ASSERT_NE(nullptr, otherWrapper);
    const std::string otherID = std::to_string(other->GetInstanceID());

    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("Holder"));
    ScriptingArrayPtr targets = scripting_array_new(MonoTest::Manager().GetBuiltinMonoClass("GameObject"), sizeof(void*), 2);
    // The setref form tells the collector about the stored reference, which a plain store into the
    // array would not do.
    mono_array_setref(targets, 0, goWrapper);
    mono_array_setref(targets, 1, otherWrapper);
    SetReference(object, "targets", targets);
    SetReference(object, "target", goWrapper);
    const std::string goID = std::to_string(go->GetInstanceID());
    // From here the wrapper of go leads to the asset, while go itself still has this wrapper. The
    // write below meets the mismatch going from wrapper to object, the read going from ID to
    // object to wrapper.
    Scripting::SetCachedPtrOnScriptingWrapper(goWrapper, asset);
    {
        // Each half has a capture of its own, so the message it looks for must come from that
        // half.
        LogCapture log;
        EXPECT_EQ("{\"target\":{\"m_FileID\":0,\"m_PathID\":0},\"targets\":[{\"m_FileID\":0,\"m_PathID\":0},{\"m_FileID\":" + otherID +
                      ",\"m_PathID\":0}]}",
                  ToJson(object));
        EXPECT_NE(std::string::npos, log.Text().find("is an object of class 'TextAsset', which a field of class 'GameObject' cannot hold; it is stored as none"))
            << log.Text();
    }
    // The stored ID of the object whose wrapper stands for the asset.
    {
        LogCapture log;
        JsonUtility_CUSTOM_FromJsonOverwrite(Text("{\"target\":{\"m_FileID\":" + goID + "},\"targets\":[{\"m_FileID\":" + goID +
                                                  "},{\"m_FileID\":" + otherID + "}]}"),
                                             object);
        // The ID names a live GameObject, so the lookup by ID alone would have bound it. The field
        // is null because the wrapper found for it stands for something else.
        EXPECT_EQ(nullptr, MonoTest::FieldOf<ScriptingObjectPtr>(object, "target"));
        ScriptingArrayPtr read = MonoTest::FieldOf<ScriptingArrayPtr>(object, "targets");
        ASSERT_EQ(2u, mono_array_length(read));
        EXPECT_EQ(nullptr, Element(read, 0));
        EXPECT_EQ(otherWrapper, Element(read, 1));
        EXPECT_NE(std::string::npos, log.Text().find("the field is set to null")) << log.Text();
    }
    // The wrapper gets its own object back before the clean-up, so that it does not go on pointing
    // at the asset once that is destroyed.
    Scripting::SetCachedPtrOnScriptingWrapper(goWrapper, go);
    DestroySingleObject(asset);
    DestroySingleObject(other);
    DestroySingleObject(go);
}

// An enum field that cannot be written costs only that field: mode is still written as its number,
// 3, no exception is recorded, and the log names the field that was left out.
TEST_F(JSONUtilityManagedTest, UnsupportedEnumsAreLeftOutWithAnError)
{
    ScriptingObjectPtr object = MonoTest::NewObject(JsonClass("WithEnums"));
    MonoTest::FieldOf<int32_t>(object, "mode") = 3;
    LogCapture log;
    EXPECT_EQ("{\"mode\":3}", ToJson(object));
    // The real runtime names the enum with its namespace.
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported enum type 'Korvi.Tests.Json.Small' used for field 'small' in class 'WithEnums'")) << log.Text();
}

TEST_F(JSONUtilityManagedTest, ModuleRegistersItsClassRegistration)
{
    // The test passes when the registration function links in and returns.
    RegisterModule_JSONSerialize();
}
