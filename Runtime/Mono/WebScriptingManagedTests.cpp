// Host-message arguments made managed in the running runtime: boxed 32-bit
// integers and floats, strings of their stored length (empty when absent),
// object arrays converted element by element, null for none, and nesting
// cut at ten levels.
#include <gtest/gtest.h>
#include <cstring>
#include "PlatformDependent/WebSupport/WebScripting.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    // An array's class name carries its brackets, so an object array comes out as
    // "System.Object[]".
    std::string ClassName(ScriptingObjectPtr object)
    {
        ScriptingClassPtr klass = scripting_object_get_class(object);
        return std::string(scripting_class_get_namespace(klass)) + "." + scripting_class_get_name(klass);
    }

    // Fits arrays of references only: each slot is one pointer wide and is read as a pointer, so
    // an unset slot gives null.
    ScriptingObjectPtr Element(ScriptingObjectPtr array, int index)
    {
        return *static_cast<ScriptingObjectPtr*>(scripting_array_element_ptr(reinterpret_cast<ScriptingArrayPtr>(array), index, sizeof(ScriptingObjectPtr)));
    }
}

TEST(WebScriptingManaged, ArgumentsBecomeManagedValues)
{
    MonoTest::Manager();
    ScriptingObjectPtr boxedInt = WebScripting::ConvertToScripting(VariantValue::MakeInt(-5));
    ASSERT_NE(nullptr, boxedInt);
    EXPECT_EQ("System.Int32", ClassName(boxedInt));
    // The cast reads the boxed bytes directly, so it has to agree with the class name checked just
    // before.
    EXPECT_EQ(-5, *static_cast<int32_t*>(scripting_object_unbox(boxedInt)));

    ScriptingObjectPtr boxedFloat = WebScripting::ConvertToScripting(VariantValue::MakeFloat(2.5f));
    ASSERT_NE(nullptr, boxedFloat);
    EXPECT_EQ("System.Single", ClassName(boxedFloat));
    // 2.5 has an exact binary form, so comparing with equality is sound.
    EXPECT_EQ(2.5f, *static_cast<float*>(scripting_object_unbox(boxedFloat)));

    // The two bytes C3 A9 are one character in UTF-8, so six bytes go in and a string of five
    // characters should be made; converting back must give the same six.
    ScriptingObjectPtr text = WebScripting::ConvertToScripting(VariantValue::MakeString("h\xC3\xA9llo"));
    EXPECT_EQ("h\xC3\xA9llo", MonoStringToCpp(reinterpret_cast<ScriptingStringPtr>(text)));
    // An empty text must still be a string object; null is kept for a value that holds nothing, as
    // checked below.
    ScriptingObjectPtr empty = WebScripting::ConvertToScripting(VariantValue::MakeString(""));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ("", MonoStringToCpp(reinterpret_cast<ScriptingStringPtr>(empty)));

    EXPECT_EQ(nullptr, WebScripting::ConvertToScripting(VariantValue()));

    // Slot 2 is left unset on purpose: the managed array must keep its length of 3 and hold null
    // there.
    VariantValue list = VariantValue::MakeArray(3);
    list.arrayValue.values[0] = VariantValue::MakeInt(1);
    list.arrayValue.values[1] = VariantValue::MakeString("two");
    ScriptingObjectPtr array = WebScripting::ConvertToScripting(list);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ("System.Object[]", ClassName(array));
    ASSERT_EQ(3, scripting_array_length(reinterpret_cast<ScriptingArrayPtr>(array)));
    EXPECT_EQ(1, *static_cast<int32_t*>(scripting_object_unbox(Element(array, 0))));
    EXPECT_EQ("two", MonoStringToCpp(reinterpret_cast<ScriptingStringPtr>(Element(array, 1))));
    EXPECT_EQ(nullptr, Element(array, 2));
}

TEST(WebScriptingManaged, NestingStopsAtTenLevels)
{
    MonoTest::Manager();
    // Eleven arrays around an int: levels 0 to 9 are arrays, level 10 is cut.
    VariantValue value = VariantValue::MakeInt(42);
    for (int i = 0; i < 11; i++)
    {
        // Each pass puts what was built so far into slot 0 of a new array, so after eleven passes
        // the 42 lies eleven steps down.
        VariantValue wrapper = VariantValue::MakeArray(1);
        wrapper.arrayValue.values[0] = value;
        value = wrapper;
    }
    ScriptingObjectPtr level = WebScripting::ConvertToScripting(value);
    int arrays = 0;
    // The walk stops at null or at anything that is not an object array. Without the cut it would
    // count 11 arrays and end on the boxed 42; the two checks after it tell these cases apart.
    while (level != nullptr && ClassName(level) == "System.Object[]")
    {
        arrays++;
        level = Element(level, 0);
    }
    EXPECT_EQ(10, arrays);
    EXPECT_EQ(nullptr, level);
}
