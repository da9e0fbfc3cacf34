// The scripting_* layer against the real runtime: strings both ways, method
// lookup with the search filter, class information words, the class tables,
// nested type names, exceptions logged with their managed file and line, and
// native calls that raise exceptions C# catches.
#include <gtest/gtest.h>
#include <cstring>
#include <thread>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"

using MonoTest::TestClass;

namespace
{
    // The count of -1 accepts any number of parameters, so the name should have one overload. A
    // missing method is recorded as a failure, but null is still returned and the calling test
    // runs on with it.
    MonoMethod* TestMethod(const char* className, const char* method)
    {
        MonoMethod* found = mono_class_get_method_from_name(TestClass(className), method, -1);
        EXPECT_NE(found, nullptr) << className << "." << method;
        return found;
    }

    // The string is built by managed code, so a test of the conversion to UTF-8 does not depend on
    // the conversion in the other direction.
    std::string RepeatedString(char c, int count)
    {
        ScriptingInvocation invocation(scripting_produce_method_from_backend(TestMethod("Strings", "Repeat")));
        // A C# char is 16 bits wide and the argument is passed by address, so the one-byte
        // character is widened first. The address of c itself would offer too few bytes.
        uint16_t unit = static_cast<uint16_t>(c);
        invocation.arguments.AddStruct(&unit);
        invocation.arguments.AddInt(count);
        return MonoStringToCpp(reinterpret_cast<MonoString*>(invocation.Invoke()));
    }
}

TEST(MonoBackend, StringsConvertBothWays)
{
    // The two lengths lie on either side of the limit between the two conversions, so an
    // off-by-one in choosing between them shows up here.
    EXPECT_EQ(RepeatedString('a', 256), std::string(256, 'a')) << "the stack fast path";
    EXPECT_EQ(RepeatedString('a', 257), std::string(257, 'a')) << "the runtime's conversion";
    EXPECT_EQ(MonoStringToCpp(MonoStringNew("\xC3\xA9")), "\xC3\xA9");
    // The two bytes decode to a single UTF-16 unit: the low five bits of 0xC3 give 3, shifted left
    // by six is 0xC0, and the low six bits of 0xA9 add 0x29, which makes 0xE9.
    EXPECT_EQ(mono_string_chars(MonoStringNew("\xC3\xA9"))[0], 0xE9);
    EXPECT_EQ(MonoStringToCpp(nullptr), "");

    MonoString* invalid = scripting_string_new("\xFF\xFE");
    ASSERT_NE(invalid, nullptr) << "a failed conversion gives an empty string, never null";
    EXPECT_EQ(mono_string_length(invalid), 0);
    MonoString* invalidWithLength = scripting_string_new("ab\xFF", 3u);
    ASSERT_NE(invalidWithLength, nullptr);

    // Embedded NULs stay on the fast path.
    MonoException* exception = nullptr;
    MonoObject* withNul = mono_runtime_invoke(TestMethod("Strings", "WithNul"), nullptr, nullptr, reinterpret_cast<MonoObject**>(&exception));
    // The expected text is built with an explicit length of 5, because a plain literal would end
    // at the embedded NUL and compare as "ab".
    EXPECT_EQ(MonoStringToCpp(reinterpret_cast<MonoString*>(withNul)), std::string("ab\0cd", 5));
    EXPECT_EQ(MonoStringToCppChecked(withNul).size(), 5u);
    // The checked conversion accepts any object and looks at its class first. An int array gives
    // empty text instead of being read as if it were a string.
    EXPECT_EQ(MonoStringToCppChecked(reinterpret_cast<MonoObject*>(mono_array_new(mono_domain_get(), mono_get_int32_class(), 1))), "");
}

// The runtime's decoder accepts some malformed sequences and makes wrong
// characters of them; every way into a managed string refuses them instead.
TEST(MonoBackend, MalformedUTF8GivesTheEmptyStringOnEveryPath)
{
    const std::string malformed[] = {
        "\xC3\x28 broken",        // lead byte, then no continuation byte
        "ab\xFF",                  // a byte that never occurs
        "\xE2\x82",               // cut off inside a sequence
        "\xC0\xAF",               // overlong form of '/'
        "\xED\xA0\x80",           // an encoded surrogate
        "\xF4\x90\x80\x80",       // above U+10FFFF
    };
    for (const std::string& text : malformed)
    {
        // Names the current text in any failure inside the loop, with its unprintable bytes
        // escaped.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(IsScriptingTextValidUTF8(text.data(), text.size()));
        // None of the texts contains a NUL, so the terminated form and the form with a length
        // describe the same bytes and must agree.
        MonoString* byText = scripting_string_new(text.c_str());
        MonoString* byLength = scripting_string_new(text.data(), static_cast<unsigned>(text.size()));
        ASSERT_NE(byText, nullptr);
        ASSERT_NE(byLength, nullptr);
        // One bad sequence empties the whole string. For "ab\xFF" not even the valid "ab" is kept.
        EXPECT_EQ(mono_string_length(byText), 0);
        EXPECT_EQ(mono_string_length(byLength), 0);
        EXPECT_EQ(mono_string_length(MonoStringNew(text)), 0);
    }
    // Valid text past the ASCII range keeps every character, pairs included,
    // and survives the way back.
    const std::string valid = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_TRUE(IsScriptingTextValidUTF8(valid.data(), valid.size()));
    MonoString* managed = scripting_string_new(valid.c_str());
    // Length counts UTF-16 units: four for the word with its accent, one for each of the two
    // spaces, one for the euro sign and two for the surrogate pair of the last character, 9
    // together.
    EXPECT_EQ(mono_string_length(managed), 9);
    EXPECT_EQ(MonoStringToCpp(managed), valid);
    // A long valid text whose sequences straddle the checker's windows.
    std::string longText;
    // Each euro sign takes three bytes, 900 in all, so a window whose size is not a multiple of
    // three ends inside a sequence, and the checker has to carry that over.
    for (int i = 0; i < 300; i++)
        longText += "\xE2\x82\xAC";
    EXPECT_TRUE(IsScriptingTextValidUTF8(longText.data(), longText.size()));
    // A single lead byte at the end makes 901 bytes and leaves a sequence open when the text runs
    // out, which must count as malformed even though all windows before it were fine.
    EXPECT_FALSE(IsScriptingTextValidUTF8((longText + "\xE2").data(), longText.size() + 1));
    EXPECT_EQ(MonoStringToCpp(scripting_string_new(longText.c_str())), longText);

    // The way back refuses a lone surrogate the same way.
    const mono_unichar2 lone[] = { 'a', 0xD800, 'b' };
    EXPECT_EQ(MonoStringToCpp(mono_string_new_utf16(mono_domain_get(), lone, 3)), "");
    // A complete pair: 0x10000 plus 0x3D shifted left by ten plus 0x200 gives U+1F600, which is
    // the four UTF-8 bytes expected after the 'a'.
    const mono_unichar2 pair[] = { 'a', 0xD83D, 0xDE00 };
    EXPECT_EQ(MonoStringToCpp(mono_string_new_utf16(mono_domain_get(), pair, 3)), "a\xF0\x9F\x98\x80");
}

TEST(MonoBackend, MethodLookupFollowsTheSearchFilter)
{
    using namespace ScriptingMethodFiltering;
    MonoClass* derived = TestClass("DerivedScript");
    MonoClass* base = TestClass("BaseScript");
    ASSERT_NE(derived, nullptr);

    ScriptingMethodMono awake = scripting_class_get_method_from_name(derived, "Awake", -1);
    ASSERT_FALSE(awake.IsNull()) << "found in the base class";
    EXPECT_EQ(scripting_method_get_class(awake), base);
    EXPECT_TRUE(awake.isInstance);
    // The same lookup that succeeded above now stops at DerivedScript, which does not declare
    // Awake itself.
    EXPECT_TRUE(scripting_class_get_method_from_name_filter(derived, "Awake", -1, kFilterOwnClassOnly).IsNull());

    // DerivedScript's own Foo takes an int. The filter rejects it, and the search has to go on to
    // the parent instead of ending at the first matching name.
    ScriptingMethodMono foo = scripting_class_get_method_from_name_filter(derived, "Foo", -1, kFilterNoParameters);
    ASSERT_FALSE(foo.IsNull());
    EXPECT_EQ(scripting_method_get_class(foo), base) << "the parent's Foo(), not Foo(int)";
    EXPECT_EQ(scripting_method_get_argument_count(foo), 0);
    ScriptingMethodMono fooInt = scripting_class_get_method_from_name(derived, "Foo", 1);
    EXPECT_EQ(scripting_method_get_class(fooInt), derived);
    EXPECT_EQ(scripting_type_get_type(scripting_method_get_nth_argumenttype(fooInt, 0)), MONO_TYPE_I4);
    // Asking for a parameter past the last one gives null, so callers can walk the parameters
    // until null appears.
    EXPECT_EQ(scripting_method_get_nth_argumenttype(fooInt, 1), nullptr);

    // Empty is static and EmptyInstance is not. Each filter must drop the other kind, and the
    // middle check shows that Empty does exist, so the null is the filter's doing.
    EXPECT_TRUE(scripting_class_get_method_from_name_filter(derived, "Empty", -1, kFilterInstanceOnly).IsNull());
    EXPECT_FALSE(scripting_class_get_method_from_name_filter(derived, "Empty", -1, kFilterStaticOnly).IsNull());
    EXPECT_TRUE(scripting_class_get_method_from_name_filter(derived, "EmptyInstance", -1, kFilterStaticOnly).IsNull());
    EXPECT_TRUE(scripting_class_get_method_from_name(derived, nullptr, -1).IsNull());
    // One letter more than an existing method: names have to match whole, not by prefix.
    EXPECT_TRUE(scripting_class_get_method_from_name(derived, "Awakes", -1).IsNull());

    // A generic definition is never returned; an instance bound to int is.
    MonoMethod* definition = TestMethod("DerivedScript", "Make");
    EXPECT_TRUE(korvi_mono_method_is_generic(definition));
    EXPECT_TRUE(scripting_class_get_method_from_name(derived, "Make", -1).IsNull());
}

TEST(MonoBackend, GenericAndInflatedClassesAreTold)
{
    // Three kinds of class are told apart: ClosedGeneric is an ordinary class, its parent is a
    // generic class with its type argument filled in, and Generic`1 is the open definition, with
    // the number of type parameters after the backquote. Generic and inflated exclude each other,
    // and ClosedGeneric is not generic although its parent comes from a definition.
    MonoClass* closed = TestClass("ClosedGeneric");
    ASSERT_NE(closed, nullptr);
    MonoClass* inflated = scripting_class_get_parent(closed);
    MonoClass* definition = TestClass("Generic`1");
    ASSERT_NE(definition, nullptr);
    EXPECT_TRUE(scripting_class_is_inflated(inflated));
    EXPECT_FALSE(scripting_class_is_generic(inflated));
    EXPECT_TRUE(scripting_class_is_generic(definition));
    EXPECT_FALSE(scripting_class_is_inflated(definition));
    EXPECT_FALSE(scripting_class_is_generic(closed));
    // Searching the class alone keeps the lookup from falling back to a constructor of a parent.
    // The constructor has no type parameters of its own and still counts as inflated, because its
    // class is.
    ScriptingMethodMono inflatedConstructor = scripting_class_get_method_from_name_filter(inflated, ".ctor", 0, ScriptingMethodFiltering::kFilterOwnClassOnly);
    ASSERT_FALSE(inflatedConstructor.IsNull());
    EXPECT_TRUE(korvi_mono_method_is_inflated(inflatedConstructor.method));
    EXPECT_FALSE(korvi_mono_method_is_inflated(TestMethod("DerivedScript", "Empty")));
    // C# compiles a static class as abstract and sealed, so the abstract test says yes to it.
    EXPECT_TRUE(scripting_class_is_abstract(MonoTest::Manager().GetMonoClass("ClassLibraryInitializer", "KorviEngine"))) << "a static class";
    EXPECT_TRUE(scripting_class_is_interface(mono_class_from_name(mono_get_corlib(), "System.Collections", "IEnumerator")));
    EXPECT_FALSE(scripting_class_is_interface(closed));
}

TEST(MonoBackend, ClassInformationWordsAndClassTables)
{
    // The id sits above two low bits: 114 times 4 is 456. Bit 0 is set in both words, giving 457,
    // and being sealed adds 2, giving 459.
    EXPECT_EQ(MakeKorviClassInformation(114, false), 457);
    EXPECT_EQ(MakeKorviClassInformation(114, true), 459);

    MonoManager& manager = MonoTest::Manager();
    MonoClass* script = manager.GetBuiltinMonoClass("DozuZerorarod");
    ASSERT_NE(script, nullptr);
    // The tables are checked in both directions, since for a class with a managed class of its own
    // the pair must be reversible.
    EXPECT_EQ(manager.ClassIDToScriptingClass(114), script);
    EXPECT_EQ(manager.ClassIDForScriptingClass(script), 114);
    int classID = 0;
    bool isSealed = false;
    ASSERT_TRUE(scripting_get_korviclassinformation_from_systemtypeinstance(scripting_class_get_object(script), classID, isSealed));
    EXPECT_EQ(classID, 114);
    EXPECT_EQ(isSealed, Object::IsClassIDSealed(114));

    // A native class without a managed class of its own maps to its nearest
    // ancestor's and has no reverse pair and no word.
    MonoClass* engineObject = manager.GetBuiltinMonoClass("Object");
    MonoClass* behaviour = manager.GetBuiltinMonoClass("Behaviour");
    EXPECT_EQ(manager.ClassIDToScriptingClass(116), engineObject) << "MonoManager → GlobalGameManager → GameManager → Object";
    // Several native ids can lead to one managed class, but the way back gives that class's own
    // id. Object answers 0, not the 116 that was mapped to it.
    EXPECT_EQ(manager.ClassIDForScriptingClass(engineObject), 0);
    EXPECT_EQ(manager.ClassIDToScriptingClass(124), behaviour) << "FlareLayer → Behaviour";
    // A class without an entry answers -1, because 0 is a real id, the one Object has. Callers
    // must compare with -1 and not test for zero.
    EXPECT_EQ(manager.ClassIDForScriptingClass(TestClass("Outer")), -1);
    EXPECT_FALSE(scripting_get_korviclassinformation_from_systemtypeinstance(scripting_class_get_object(TestClass("Outer")), classID, isSealed));

    // Classes such as int, bool, float and the collision types have ids from 100000 up, far from
    // the native ids used above.
    EXPECT_EQ(manager.ClassIDForScriptingClass(mono_get_int32_class()), 100000);
    EXPECT_EQ(manager.ClassIDForScriptingClass(mono_get_boolean_class()), 100001);
    EXPECT_EQ(manager.ClassIDForScriptingClass(mono_get_single_class()), 100002);
    EXPECT_EQ(manager.ClassIDForScriptingClass(manager.GetBuiltinMonoClass("Collision")), 100004);
    EXPECT_EQ(manager.ClassIDForScriptingClass(manager.GetBuiltinMonoClass("Collision2D")), 100007);

    // The vtable shortcut makes wrappers of the right class without constructor.
    MonoObject* wrapper = InstantiateScriptingWrapperForClassID(114);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(mono_object_get_class(wrapper), script);
    // An id of 1048576 has no class behind it, and the answer has to be null, not a wrapper made
    // from whatever lies past a table.
    EXPECT_EQ(InstantiateScriptingWrapperForClassID(1 << 20), nullptr);
}

TEST(MonoBackend, CommonClassesAreFilled)
{
    CommonScriptingClasses& common = MonoTest::Manager().GetCommonClasses();
    EXPECT_EQ(common.engineImage, MonoTest::Manager().GetEngineImage());
    EXPECT_EQ(common.systemString, mono_get_string_class());
    EXPECT_EQ(common.systemEnum, mono_get_enum_class());
    // The runtime keeps one class object for each element type and rank, so asking for the array
    // class again gives the same pointer and comparing addresses is enough.
    EXPECT_EQ(common.singleArray, mono_array_class_get(mono_get_single_class(), 1));
    EXPECT_FALSE(common.iEnumeratorMoveNext.IsNull());
    EXPECT_FALSE(common.iDisposableDispose.IsNull());
    EXPECT_NE(common.hashtable, nullptr);
}

TEST(MonoBackend, NestedTypeNamesAndRequiredLookups)
{
    // A slash leads from a class to one nested in it, and the namespace belongs to the outermost
    // class. A missing step makes the whole lookup null; it does not fall back to the enclosing
    // class.
    MonoClass* inner = OptionalType("TestScripts.dll", "Korvi.Tests", "Outer/Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(scripting_class_get_name(inner), "Inner");
    EXPECT_STREQ(scripting_class_get_name(OptionalType("TestScripts.dll", "Korvi.Tests", "Outer/Inner/Deepest")), "Deepest");
    EXPECT_EQ(OptionalType("TestScripts.dll", "Korvi.Tests", "Outer/Missing"), nullptr);
    EXPECT_EQ(OptionalType("TestScripts.dll", "Korvi.Tests", "Outer/Inner/"), inner) << "a trailing '/' is ignored";

    // One capture gathers the messages from here to the end of the test, so each search below
    // looks for its own complete text.
    LogCapture capture;
    EXPECT_TRUE(RequireMethod("TestScripts.dll", "Korvi.Tests", "Outer", "Nothing").IsNull());
    EXPECT_NE(capture.Text().find("Unable to find method Nothing in [TestScripts.dll]Korvi.Tests.Outer"), std::string::npos) << capture.Text();
    // Without an assembly name the type is looked for in the core library, which is why the
    // message names mscorlib.dll although Outer exists elsewhere.
    EXPECT_EQ(RequireType("Korvi.Tests", "Outer"), nullptr) << "not in the core library";
    EXPECT_NE(capture.Text().find("Unable to find type [mscorlib.dll]Korvi.Tests.Outer"), std::string::npos);

    MonoManager& manager = MonoTest::Manager();
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("String", "System", "mscorlib.dll"), mono_get_string_class());
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("Outer", "Korvi.Tests", "TestScripts.dll"), TestClass("Outer"));
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("Outer", "Korvi.Tests", "Foo.exe"), nullptr);
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("Object", "KorviEngine", "KorviEngine"), manager.GetBuiltinMonoClass("Object"))
        << "an unlisted name is asked of the loaded assemblies";
    EXPECT_NE(manager.GetMonoClassCaseInsensitive("outer", "korvi.tests"), nullptr);

    // The flag does not change the result, null both times. The check below asks that the warning
    // appears, not which of the two calls wrote it.
    EXPECT_EQ(manager.GetBuiltinMonoClass("NoSuchClass", true), nullptr);
    EXPECT_EQ(manager.GetBuiltinMonoClass("NoSuchClass", false), nullptr);
    EXPECT_NE(capture.Text().find("Mono Class NoSuchClass couldn't be found! This might lead to random crashes later on!"), std::string::npos);
    EXPECT_NE(FindStaticMonoMethod("ClassLibraryInitializer", "Init"), nullptr);
    EXPECT_EQ(FindStaticMonoMethod("ClassLibraryInitializer", "Missing"), nullptr);
}

TEST(MonoBackend, StackTraceFramesGiveFileAndLine)
{
    int position = 0;
    int line = 0;
    std::string file;
    // The position is both input and output: the search starts there. The path comes back with
    // forward slashes, whatever the trace used.
    EXPECT_TRUE(ExtractLineAndPath("Player:Update () (at Assets\\Scripts\\Player.cs:42)\n", position, line, file));
    EXPECT_EQ(file, "Assets/Scripts/Player.cs");
    EXPECT_EQ(line, 42);
    // The call above may have moved the position, so it is set back before a new text is searched.
    // Without a file in the text it becomes -1.
    position = 0;
    EXPECT_FALSE(ExtractLineAndPath("Player:Update ()\n", position, line, file));
    EXPECT_EQ(position, -1);

    // Both outputs are reset so that the values checked below can only come from this call.
    line = -1;
    file.clear();
    EXPECT_FALSE(ExceptionToLineAndPath("A:a () (at Assets/A.cs:5)\nB:b () (at Assets/B.cs:9)\n", line, file));
    EXPECT_EQ(file, "Assets/A.cs");
    EXPECT_EQ(line, 5);
    EXPECT_TRUE(IsAbsoluteFilePathSafe("C:/x"));
    EXPECT_FALSE(IsAbsoluteFilePathSafe(""));
    EXPECT_EQ(scripting_array_length_safe(nullptr), 0);
}

TEST(MonoInvocation, AThrowingMethodIsLoggedOnceWithItsManagedFileAndLine)
{
    ScriptingInvocation invocation(scripting_produce_method_from_backend(TestMethod("Thrower", "ThrowObject")));
    // The id is passed through to the log entry, which ties the message to an object.
    invocation.logInstanceID = 1234;
    MonoException* exception = nullptr;
    {
        // The sink lives in its own block, so it is gone before the second one starts counting
        // entries.
        MonoTest::LogSink sink;
        EXPECT_EQ(invocation.Invoke(&exception), nullptr);
        ASSERT_NE(exception, nullptr);
        ASSERT_EQ(sink.Entries().size(), 1u) << sink.Text();
        const LoggedEntry& entry = sink.Entries()[0];
        EXPECT_EQ(entry.mode, 0x20104);
        EXPECT_EQ(entry.instanceID, 1234);
        // Finding the text at position 0 means the message starts with it: exception class, its
        // message, then the first frame. The path after "(at " depends on where the scripts were
        // built, so it is left open.
        EXPECT_EQ(entry.message.find("InvalidOperationException: thrown on purpose\nKorvi.Tests.Thrower:ThrowObject() (at "), 0u) << entry.message;
        EXPECT_NE(entry.file.find("TestScripts.cs"), std::string::npos) << entry.file;
        // The exact line moves whenever the test scripts are edited, so the test asks just for a
        // real one.
        EXPECT_GT(entry.line, 0);
    }
    {
        MonoTest::LogSink sink;
        // This silences the log alone. The exception must still reach the caller.
        invocation.logException = false;
        EXPECT_EQ(invocation.Invoke(&exception), nullptr);
        EXPECT_NE(exception, nullptr);
        EXPECT_TRUE(sink.Entries().empty());
    }
    LogCapture quiet;
    // A typed call that throws returns the zero value of its type, false or 0, which a method may
    // also return normally. The exception is what tells the two apart.
    EXPECT_FALSE(ScriptingInvocation(TestMethod("Thrower", "ThrowBool")).Invoke<bool>(&exception));
    EXPECT_NE(exception, nullptr);
    EXPECT_EQ(ScriptingInvocation(TestMethod("Thrower", "ThrowInt")).Invoke<int>(&exception), 0);
    EXPECT_TRUE(ScriptingInvocation(TestMethod("Thrower", "Yes")).Invoke<bool>(&exception));
    EXPECT_EQ(ScriptingInvocation(TestMethod("Thrower", "Answer")).Invoke<int>(&exception), 42);
    // The variable still held the exception of ThrowInt, so null here shows that a successful call
    // clears it and one variable can serve several calls.
    EXPECT_EQ(exception, nullptr);
}

TEST(MonoInvocation, ChecksRefuseMissingMethodsWrongTargetsAndAnEleventhArgument)
{
    LogCapture capture;
    ScriptingInvocation none;
    MonoException* exception = nullptr;
    // The checked form reports the missing method and returns null instead of handing a null
    // method to the runtime.
    EXPECT_EQ(none.InvokeChecked(), nullptr);
    EXPECT_NE(capture.Text().find("Failed to call function because it was null"), std::string::npos);

    ScriptingInvocation instance(scripting_produce_method_from_backend(TestMethod("DerivedScript", "EmptyInstance")));
    EXPECT_FALSE(instance.Check());
    EXPECT_NE(capture.Text().find("Failed to call instance function EmptyInstance because the no object was provided"), std::string::npos);

    ScriptingInvocation statically(scripting_produce_method_from_backend(TestMethod("DerivedScript", "Empty")));
    // The opposite mismatch to the one above: a static method with a target. Both are refused,
    // with a message that names the method.
    statically.object = scripting_object_new(TestClass("DerivedScript"));
    EXPECT_FALSE(statically.Check());
    EXPECT_NE(capture.Text().find("Failed to call static function Empty because an object was provided"), std::string::npos);

    // Three arguments for a one-parameter method: only the first is passed.
    ScriptingInvocation count(TestMethod("Thrower", "Count"));
    count.arguments.AddInt(7);
    count.arguments.AddInt(8);
    count.arguments.AddInt(9);
    EXPECT_FALSE(count.Check());
    // Extra arguments are dropped from the end. Of 7, 8 and 9 the 7 stays, the check that failed
    // before now passes, and Count returns the 7 it was given.
    count.AdjustArgumentsToMatchMethod();
    EXPECT_TRUE(count.Check());
    EXPECT_EQ(count.Invoke<int>(&exception), 7);

    ScriptingInvocation takeBase(TestMethod("Thrower", "TakeBase"));
    // The check follows inheritance: a DerivedScript may stand in for the BaseScript parameter,
    // while a SiblingScript may not. The runtime's raw invoke would not catch a wrong class before
    // managed code used the object.
    takeBase.AddObject(scripting_object_new(TestClass("SiblingScript")));
    EXPECT_FALSE(takeBase.Check()) << "a sibling class is not the parameter's class";
    ScriptingInvocation takeDerived(TestMethod("Thrower", "TakeBase"));
    takeDerived.AddObject(scripting_object_new(TestClass("DerivedScript")));
    EXPECT_TRUE(takeDerived.Check());

    EXPECT_EQ(CallStaticMonoMethod("NoSuchClass", "Run"), nullptr);
    EXPECT_NE(capture.Text().find("Couldn't call method Run because the class NoSuchClass or method couldn't be found."), std::string::npos);
    EXPECT_EQ(CallStaticMonoMethod(TestClass("Thrower"), "Missing"), nullptr);
    EXPECT_NE(capture.Text().find("Couldn't call method Missing in class Thrower because it wasn't found."), std::string::npos);

    ScriptingArguments arguments;
    // Fills the list to its limit. The next argument must be turned away with the count unchanged,
    // and the overflow is remembered, so a later step can tell that the list is incomplete.
    for (int i = 0; i < kMaxScriptingArguments; i++)
        EXPECT_TRUE(arguments.AddInt(i));
    EXPECT_FALSE(arguments.AddInt(10));
    EXPECT_TRUE(arguments.HasOverflowed());
    EXPECT_EQ(arguments.GetCount(), kMaxScriptingArguments);
    EXPECT_NE(capture.Text().find("Too many arguments for a managed call"), std::string::npos);
}

TEST(MonoInvocation, ANativeCallRaisesExceptionsThatCSharpCatches)
{
    // Control goes from here into C#, from there into a native call that raises, and back to the
    // C# catch block, which returns the exception's class and message as one string. Nothing
    // escapes to this level, so no exception variable is passed.
    ScriptingInvocation argument(scripting_produce_method_from_backend(TestMethod("NativeCalls", "CatchArgument")));
    argument.arguments.AddString("boom");
    EXPECT_EQ(MonoStringToCpp(reinterpret_cast<MonoString*>(argument.Invoke())), "ArgumentException:boom");

    ScriptingInvocation engine(scripting_produce_method_from_backend(TestMethod("NativeCalls", "CatchEngine")));
    engine.arguments.AddString("from the engine");
    EXPECT_EQ(MonoStringToCpp(reinterpret_cast<MonoString*>(engine.Invoke())), "KorviException:from the engine");
}

TEST(MonoObjects, WrapperPointerAndHandlesUseTheRuntimesLayout)
{
    MonoClass* engineObject = MonoTest::Manager().GetBuiltinMonoClass("Object");
    MonoObject* wrapper = scripting_object_new(MonoTest::Manager().GetBuiltinMonoClass("Texture2D"));
    // Any address will do as the native pointer, since the test compares it and does not read
    // through it.
    int marker = 0;
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, &marker);
    void* read = nullptr;
    // The field is declared in Object and inherited by Texture2D, so it is looked up there.
    // Reading it through the runtime's metadata proves that the helper wrote to the right offset.
    mono_field_get_value(wrapper, mono_class_get_field_from_name(engineObject, "m_CachedPtr"), &read);
    EXPECT_EQ(read, &marker);
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), &marker);

    ScriptingGCHandle strong = scripting_gchandle_new(wrapper);
    // A weak handle does not keep its target alive. It still finds the wrapper after the
    // collection because the strong handle holds it.
    ScriptingGCHandle weak = scripting_gchandle_weak_new(wrapper);
    mono_gc_collect(mono_gc_max_generation());
    EXPECT_EQ(scripting_gchandle_get_target(strong), wrapper) << "a strong handle pins its target";
    EXPECT_EQ(scripting_gchandle_get_target(weak), wrapper);
    scripting_gchandle_free(strong);
    scripting_gchandle_free(weak);

    MonoArray* array = scripting_array_new(mono_get_object_class(), sizeof(MonoObject*), 3);
    SetScriptingArrayObjectElement(array, 2, wrapper);
    // Written by the helper and read back by the runtime's macro as well as the helper, so an
    // error made the same way in both helpers could not go unseen.
    EXPECT_EQ(mono_array_get(array, MonoObject*, 2), wrapper);
    EXPECT_EQ(GetScriptingArrayObjectElement(array, 2), wrapper);
    EXPECT_EQ(GetScriptingArrayObjectElement(array, 0), nullptr);
    EXPECT_EQ(scripting_array_length_safe(array), 3);
}

TEST(MonoInvocation, APrefixGoesRightBeforeTheMessage)
{
    MonoException* exception = nullptr;
    {
        LogCapture quiet;
        ScriptingInvocation thrower(TestMethod("Thrower", "Throw"));
        // Throws once without logging, just to obtain an exception object. The sink below then
        // sees a single entry, the one from LogException.
        thrower.logException = false;
        thrower.Invoke(&exception);
    }
    ASSERT_NE(exception, nullptr);
    MonoTest::LogSink sink;
    Scripting::LogException(exception, 0, "Prefix:");
    ASSERT_EQ(sink.Entries().size(), 1u);
    // No separator is added: the prefix brings its own colon and the exception's class follows
    // directly.
    EXPECT_EQ(sink.Entries()[0].message.find("Prefix:InvalidOperationException: thrown on purpose"), 0u);
}

TEST(MonoInvocation, AThreadThatNeverAttachedIsRefused)
{
    // Starts as a non-null marker, so the null checked at the end must have come from the refused
    // call.
    MonoObject* result = reinterpret_cast<MonoObject*>(1);
    std::string console;
    // The runtime may not even be asked for the method there.
    MonoMethod* answer = TestMethod("Thrower", "Answer");
    std::thread worker([&]() {
        LogCapture capture;
        MonoException* exception = nullptr;
        result = mono_runtime_invoke_profiled(answer, nullptr, nullptr, &exception);
        // The capture ends with the worker's function, so its text is copied out for the checks
        // after the join.
        console = capture.Text();
    });
    worker.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_NE(console.find("Thread is not attached to scripting runtime"), std::string::npos) << console;
}

TEST(MonoInvocation, AThreadCallsWhileAttachedAndIsRefusedOnceDetached)
{
    MonoMethod* answer = TestMethod("Thrower", "Answer");
    bool calledWhileAttached = false;
    MonoObject* afterDetach = reinterpret_cast<MonoObject*>(1);
    std::string console;
    std::thread worker([&]() {
        const ThreadId id = AttachScriptingThread(mono_get_root_domain());
        MonoException* exception = nullptr;
        // The operands run in order: without a thread id the method is not invoked, and the
        // exception is looked at after the call that sets it.
        calledWhileAttached = id != 0 && mono_runtime_invoke_profiled(answer, nullptr, nullptr, &exception) != nullptr &&
                              exception == nullptr;
        DetachScriptingThread(id);
        // Begun after the detach, so it holds the refusal and nothing from the successful call
        // before it.
        LogCapture capture;
        afterDetach = mono_runtime_invoke_profiled(answer, nullptr, nullptr, &exception);
        console = capture.Text();
    });
    worker.join();
    EXPECT_TRUE(calledWhileAttached);
    EXPECT_EQ(afterDetach, nullptr);
    EXPECT_NE(console.find("Thread is not attached to scripting runtime"), std::string::npos) << console;
}

TEST(MonoObjects, TheManagedLayoutComesFromTheRuntime)
{
    const ManagedLayout& layout = GetManagedLayout();
    EXPECT_EQ(layout.objectHeaderSize, sizeof(MonoObject));
    MonoClass* list = mono_class_from_name(mono_get_corlib(), "System.Collections.Generic", "List`1");
    EXPECT_EQ(layout.listItemsOffset, static_cast<size_t>(mono_field_get_offset(mono_class_get_field_from_name(list, "_items"))));
    EXPECT_EQ(layout.listSizeOffset, static_cast<size_t>(mono_field_get_offset(mono_class_get_field_from_name(list, "_size"))));
    EXPECT_EQ(layout.listVersionOffset, static_cast<size_t>(mono_field_get_offset(mono_class_get_field_from_name(list, "_version"))));
    // The size offset cannot be worked out by stepping over the items pointer, so it has to be
    // asked of the runtime like the others.
    EXPECT_NE(layout.listSizeOffset, layout.listItemsOffset + sizeof(void*)) << "the size does not follow the item array here";
    // Offsets count from the start of the object, header included, so the first field lies at the
    // header size and not at 0.
    EXPECT_EQ(layout.cachedPtrOffset, layout.objectHeaderSize) << "the native pointer is the wrapper's first field";
}

// The array helpers read counts and elements inline where the runtime keeps
// them, and ask the runtime while the layout is unread: both ways agree with
// the runtime for every element size, length and rank.
TEST(MonoObjects, ArrayCountsAndElementsAreReadWhereTheRuntimeKeepsThem)
{
    // A copy, because the global layout is overwritten below and a reference could show the
    // changed values.
    const ManagedLayout read = GetManagedLayout();
    // Puts the layout back when the test leaves by any path. A failed ASSERT returns early, and
    // later tests would otherwise run with zeroed offsets.
    struct Restore
    {
        ManagedLayout layout;
        ~Restore() { g_ManagedLayout = layout; }
    } restore{read};
    ASSERT_NE(read.arrayLengthOffset, 0u) << "the layout is read when the runtime starts";
    ASSERT_GT(read.arrayDataOffset, read.arrayLengthOffset);
    struct Case
    {
        const char* name;
        MonoArray* array;
        int elementSize;
    };
    const Case cases[] = {
        {"bytes, empty", scripting_array_new(mono_get_byte_class(), 1, 0), 1},
        {"bytes", scripting_array_new(mono_get_byte_class(), 1, 1000), 1},
        {"ints", scripting_array_new(mono_get_int32_class(), 4, 7), 4},
        {"doubles", scripting_array_new(mono_get_double_class(), 8, 3), 8},
        {"objects", scripting_array_new(mono_get_object_class(), sizeof(MonoObject*), 5), int(sizeof(MonoObject*))},
        {"rank 2", scripting_array_new_2d(mono_get_int32_class(), 4, 3, 4), 4},
    };
    // The inline pass has to come first: the second one zeroes the offsets, which marks the layout
    // as unread, and they stay zero until Restore runs.
    for (bool inlineLayout : {true, false})
    {
        if (!inlineLayout)
            g_ManagedLayout.arrayLengthOffset = g_ManagedLayout.arrayDataOffset = 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (inlineLayout ? ", inline" : ", asking the runtime"));
            ASSERT_NE(c.array, nullptr);
            const int length = static_cast<int>(mono_array_length(c.array));
            EXPECT_EQ(scripting_array_length(c.array), length);
            EXPECT_EQ(scripting_array_length_safe(c.array), length);
            // First, middle and last element: 0, 3 and 6 for the seven ints, 0, 6 and 11 for the 3
            // by 4 array. The empty array gives 0, 0 and -1, and the test below skips the -1.
            // Index 0 is still compared there, as an address that is not read.
            for (int index : {0, length / 2, length - 1})
            {
                if (index >= 0)
                {
                    EXPECT_EQ(scripting_array_element_ptr(c.array, index, c.elementSize),
                              static_cast<void*>(mono_array_addr_with_size(c.array, c.elementSize, static_cast<uintptr_t>(index))));
                }
            }
        }
    }
}

TEST(MonoInvocation, EveryRaisingFunctionThrowsItsClassWithItsMessage)
{
    struct Case
    {
        // Handed to CatchKind, where it selects what is raised. Kind 9 raises nothing and shows
        // what the method reports when its catch is not reached.
        int kind;
        const char* expected;
    };
    const Case cases[] = {
        {0, "System.NullReferenceException:null 0"},
        {1, "System.IndexOutOfRangeException:index 1"},
        {2, "System.InvalidOperationException:invalid"},
        {3, "System.NotImplementedException:later"},
        {4, "System.InvalidCastException:cast"},
        {5, "System.Security.SecurityException:secure"},
        {6, "System.IO.IOException:io error"},
        {7, "System.ArgumentNullException:"},
        {8, "System.NullReferenceException:(null)"},
        {9, "not raised"},
    };
    MonoMethod* method = TestMethod("NativeCalls", "CatchKind");
    for (const Case& c : cases)
    {
        ScriptingInvocation invocation(method);
        invocation.arguments.AddInt(c.kind);
        const std::string seen = MonoStringToCpp(reinterpret_cast<MonoString*>(invocation.Invoke()));
        // Compares only the start, because the class library may add text of its own to a message.
        // For kind 7 the expected text ends at the colon, so its message is left unchecked.
        EXPECT_EQ(seen.compare(0, strlen(c.expected), c.expected), 0) << seen;
    }
}

TEST(MonoBackend, ICallStringWrapsAManagedString)
{
    ICallString text(MonoStringNew(std::string("ab\0cd", 5)));
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ(text.Length(), 5);
    // Unlike MonoStringToCpp, which keeps all five characters of such a string, this conversion
    // stops at the NUL. Length and the raw buffer still cover the whole text, with 'c' at index 3.
    EXPECT_EQ(text.AsUTF8(), "ab") << "cut at the first NUL";
    EXPECT_EQ(text.GetRawCharBuffer()[3], 'c');
    text.Clear();
    EXPECT_EQ(text.Length(), 0);
    EXPECT_TRUE(ICallString().IsNull());
}

TEST(MonoBackend, AnUnlistedDllNameIsAskedOfTheLoadedAssembliesWithoutItsExtension)
{
    MonoManager& manager = MonoTest::Manager();
    // Loaded from the class library; it is not one of the manager's names.
    MonoAssembly* system = mono_domain_assembly_open(mono_domain_get(), (MonoTest::ManagedFolder() + "/mono/4.5/System.dll").c_str());
    ASSERT_NE(system, nullptr);
    // "System.dll" loses its extension and matches the loaded assembly System. "System.exe" keeps
    // it below, and no assembly goes by that name.
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("Uri", "System", "System.dll"),
              mono_class_from_name(mono_assembly_get_image(system), "System", "Uri"));
    EXPECT_EQ(manager.GetMonoClassWithAssemblyName("Uri", "System", "System.exe"), nullptr) << "only a .dll extension is dropped";
}
