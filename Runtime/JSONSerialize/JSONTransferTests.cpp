// The JSON transferers: exact compact and pretty text of values and
// structures, the conversions a reader applies to members of another kind,
// lookups (missing members, duplicates, positional reads in arrays), meta
// flags, versions and the parser's limits. Texts are compared whole.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include "Testing/LogCapture.h"

namespace
{
// Each call uses a new writer, so the text is the whole root object around one member: the int 200
// under "v" gives {"v":200}. The tests therefore compare braces, name and value together, and no
// call sees members left by another.
template<class T>
std::string WriteMember(T& value, const char* name = "v", int metaFlags = 0, bool pretty = false)
{
    JSONWrite writer(0);
    writer.Transfer(value, name, metaFlags);
    KorviStr text;
    writer.OutputToString(text, pretty);
    return text;
}

// Transfer sets the did-read flag but doesn't clear it, so it is cleared first. The result tells
// whether name was found, not whether the value was usable: a member of an unsuitable kind still
// returns true. Text that doesn't parse fails the test, but the call goes on with a null root and
// leaves value alone.
template<class T>
bool ReadMember(const char* text, T& value, const char* name = "v", int metaFlags = 0)
{
    JSONRead reader(text, 0);
    EXPECT_FALSE(reader.HasParseError()) << text;
    reader.ClearDidReadLastProperty();
    reader.Transfer(value, name, metaFlags);
    return reader.DidReadLastProperty();
}

// The defaults are non-zero, so a member that was left alone can be told from one that was
// converted to 0.
struct Inner
{
    int a = 1;
    float b = 0.5F;
    static const char* GetTypeString() { return "Inner"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
    }
};

// Covers text, a nested structure, an array and a hidden field in one type, so a single write or
// read passes through each of these paths.
struct Outer
{
    KorviStr name = "n";
    Inner inner;
    std::vector<int> list = {1, 2};
    int hidden = 7;
    static const char* GetTypeString() { return "Outer"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Called before any member, which puts "serializedVersion" ahead of "name" in the expected
        // texts.
        transfer.SetVersion(3);
        transfer.Transfer(name, "name");
        transfer.Transfer(inner, "inner");
        transfer.Transfer(list, "list");
        // With this flag the reader returns before it looks the name up, so the field keeps its
        // value even when the text has a "hidden" member.
        transfer.Transfer(hidden, "hidden", kMetaHideInText);
    }
};
}

// Both forms come from one writer, so producing text must leave its document usable for the next
// call. An empty object gets no line break even in pretty form.
TEST(JSONWrite, EmptyRootIsBracesCompactAndPretty)
{
    JSONWrite writer(0);
    KorviStr compact, pretty;
    writer.OutputToString(compact, false);
    writer.OutputToString(pretty, true);
    EXPECT_EQ("{}", compact);
    EXPECT_EQ("{}", pretty);
}

TEST(JSONWrite, StructureWritesVersionFirstMembersInOrderAndSkipsHiddenFields)
{
    Outer outer;
    // The version is written as the string "3", not as a number, and the hidden field leaves no
    // trace, not even a trailing comma.
    EXPECT_EQ("{\"o\":{\"serializedVersion\":\"3\",\"name\":\"n\",\"inner\":{\"a\":1,\"b\":0.5},\"list\":[1,2]}}",
              WriteMember(outer, "o"));
}

TEST(JSONWrite, PrettyTextIndentsFourSpacesWithSpaceAfterColon)
{
    Outer outer;
    // Emptied to show that an empty array stays "[]" on its own line instead of opening an
    // indented block.
    outer.list.clear();
    EXPECT_EQ("{\n"
              "    \"o\": {\n"
              "        \"serializedVersion\": \"3\",\n"
              "        \"name\": \"n\",\n"
              "        \"inner\": {\n"
              "            \"a\": 1,\n"
              "            \"b\": 0.5\n"
              "        },\n"
              "        \"list\": []\n"
              "    }\n"
              "}",
              WriteMember(outer, "o", 0, true));
}

TEST(JSONWrite, NumbersAsTheyReadBack)
{
    struct Case { double value; const char* text; };
    // Whole doubles keep ".0" unless they are written with an exponent, and negative zero loses
    // its sign. NaN and the infinities are bare words, which the parser accepts because of
    // kParseNanAndInfFlag.
    const Case cases[] = {
        {0.5, "0.5"}, {1.0, "1.0"}, {100.0, "100.0"}, {1e30, "1e30"}, {1.234e33, "1.234e33"}, {1e-7, "1e-7"},
        {0.001234, "0.001234"}, {-0.0, "0.0"}, {0.0, "0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"}};
    for (const Case& c : cases)
    {
        double value = c.value;
        EXPECT_EQ(std::string("{\"v\":") + c.text + "}", WriteMember(value)) << c.text;
    }
    // A float is written with the digits of its value as a double, hence 0.10000000149011612 and
    // not 0.1. Casting that double back to float gives 0.1F again.
    float tenth = 0.1F;
    EXPECT_EQ("{\"v\":0.10000000149011612}", WriteMember(tenth));
    float negativeZero = -0.0F;
    EXPECT_EQ("{\"v\":0.0}", WriteMember(negativeZero));
    // The largest int64_t needs 63 bits and a double holds 53, so a detour through double in
    // either direction would round it to 9223372036854775808.
    int64_t big = std::numeric_limits<int64_t>::max();
    EXPECT_EQ("{\"v\":9223372036854775807}", WriteMember(big));
    int64_t readBack = 0;
    EXPECT_TRUE(ReadMember("{\"v\":9223372036854775807}", readBack));
    EXPECT_EQ(big, readBack);
    bool flag = true;
    EXPECT_EQ("{\"v\":true}", WriteMember(flag));
    // 200 doesn't fit a signed byte, so a writer that took the wrong signedness would show -56
    // here.
    uint8_t byte = 200;
    int16_t small = -5;
    EXPECT_EQ("{\"v\":200}", WriteMember(byte));
    EXPECT_EQ("{\"v\":-5}", WriteMember(small));
}

namespace
{
// The text of a value as a member, without the braces and the name.
template<class T>
std::string ScalarText(T value, int metaFlags = 0)
{
    // The prefix {"v": is 5 characters and the closing brace is 1, so {"v":200} with its 9
    // characters gives substr(5, 3), "200". The numbers hold only for a one-character name and
    // compact text.
    const std::string member = WriteMember(value, "v", metaFlags);
    return member.substr(5, member.size() - 6);
}

// An array of the values against each value written alone.
template<class T>
void ExpectElementsAsScalars(std::vector<T> values, int metaFlags = 0)
{
    // The expected text is joined from single writes, so this proves that arrays and scalars
    // agree, not that either is right. An error common to both would pass, which is why the caller
    // also compares some literal texts. No values gives {"v":[]}.
    std::string expected = "{\"v\":[";
    for (size_t i = 0; i < values.size(); ++i)
        expected += (i > 0 ? "," : "") + ScalarText(values[i], metaFlags);
    expected += "]}";
    EXPECT_EQ(expected, WriteMember(values, "v", metaFlags));
}
}

TEST(JSONWrite, ArrayElementsOfEveryNumberTypeAreWrittenAsTheSameNumberAlone)
{
    ExpectElementsAsScalars<int8_t>({ -128, 0, 127 });
    ExpectElementsAsScalars<uint8_t>({ 0, 200, 255 });
    // Whether 0xFF counts as negative depends on the platform's plain char. Comparing with the
    // scalar text keeps the expectation independent of that.
    ExpectElementsAsScalars<char>({ 'a', 0, static_cast<char>(0xFF) });
    ExpectElementsAsScalars<int16_t>({ -32768, -5, 32767 });
    ExpectElementsAsScalars<uint16_t>({ 0, 65535 });
    ExpectElementsAsScalars<int32_t>({ std::numeric_limits<int32_t>::min(), -3000000, 0, std::numeric_limits<int32_t>::max() });
    ExpectElementsAsScalars<uint32_t>({ 0, 4000000000u });
    ExpectElementsAsScalars<int64_t>({ std::numeric_limits<int64_t>::min(), 1 });
    // The flag goes to both sides of the comparison, since it has to reach the elements through
    // the array's own Transfer.
    ExpectElementsAsScalars<uint64_t>({ std::numeric_limits<uint64_t>::max(), 0x0123456789ABCDEFull }, kMetaHex64);
    ExpectElementsAsScalars<float>({ 0.1F, -0.0F, 1e30F, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity() });
    ExpectElementsAsScalars<double>({ 0.5, -0.0, 1e-7, std::numeric_limits<double>::infinity() });
    ExpectElementsAsScalars<int32_t>({});
    // Spot checks of the comparison itself.
    std::vector<int> ints = { 1, -2, 3 };
    EXPECT_EQ("{\"v\":[1,-2,3]}", WriteMember(ints));
    std::vector<float> floats = { -0.0F, 0.5F };
    EXPECT_EQ("{\"v\":[0.0,0.5]}", WriteMember(floats));
}

TEST(JSONWrite, NaNAndInfinityReadBack)
{
    float value = 0.0F;
    EXPECT_TRUE(ReadMember("{\"v\":NaN}", value));
    // NaN is unequal to itself, so equality can't be used here.
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(ReadMember("{\"v\":-Infinity}", value));
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), value);
    // The short form "Inf" is accepted on reading although the writer produces "Infinity".
    EXPECT_TRUE(ReadMember("{\"v\":Inf}", value));
    EXPECT_EQ(std::numeric_limits<float>::infinity(), value);
}

TEST(JSONWrite, StringsEscapeQuotesBackslashesAndControlBytesAndStopAtZero)
{
    // The zero is appended as a separate char because building a string from a literal stops at
    // the first zero byte. Everything after it must be absent from the output.
    std::string text = std::string("a\"b\\c\b\t\n\f\r\x01\x1f\xc3\xa9/") + '\0' + "hidden";
    EXPECT_EQ("{\"v\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001F\xc3\xa9/\"}", WriteMember(text));
}

TEST(JSONWrite, Hex64WritesSixteenDigitsInMemoryOrderAndReachesMembers)
{
    uint64_t value = 0x0123456789abcdefULL;
    // The digits follow the bytes in memory, lowest first: 0x0123456789abcdef is stored as ef cd
    // ab 89 67 45 23 01 on a little-endian machine.
    EXPECT_EQ("{\"v\":\"efcdab8967452301\"}", WriteMember(value, "v", kMetaHex64));
    uint64_t back = 0;
    EXPECT_TRUE(ReadMember("{\"v\":\"efcdab8967452301\"}", back, "v", kMetaHex64));
    EXPECT_EQ(value, back);
    // Only exactly sixteen hexadecimal digits are taken.
    for (const char* text : {"{\"v\":\"efcd\"}", "{\"v\":\"efcdab8967452301ff\"}", "{\"v\":\"efcdab896745230g\"}", "{\"v\":\"\"}"})
    {
        uint64_t unchanged = 42;
        // The result is ignored because the member is found and counts as read even though its
        // string is refused. Only the untouched 42 shows the refusal.
        ReadMember(text, unchanged, "v", kMetaHex64);
        EXPECT_EQ(42u, unchanged) << text;
    }
    std::vector<int64_t> list = {1};
    // The flag given for the list applies to its elements: 1 is the byte 01 followed by seven zero
    // bytes.
    EXPECT_EQ("{\"v\":[\"0100000000000000\"]}", WriteMember(list, "v", kMetaHex64));
}

TEST(JSONWrite, AppendToNodeKeepsDuplicatesAndRefusesScalarParents)
{
    JSONWrite writer(0);
    int a = 1, b = 2;
    writer.Transfer(a, "x");
    // The second write under the same name is appended without replacing the first.
    writer.Transfer(b, "x");
    KorviStr text;
    writer.OutputToString(text);
    EXPECT_EQ("{\"x\":1,\"x\":2}", text);

    // Created before the refused call so that its message is captured. The parent is a number,
    // which can't hold members.
    LogCapture log;
    JSONValue scalar(5);
    JSONValue value(1);
    writer.AppendToNode(scalar, "y", value);
    EXPECT_NE(std::string::npos, log.Text().find("Unexpected node type."));

    // With duplicate names the reader takes the first, so 2 is never seen.
    int first = 0;
    EXPECT_TRUE(ReadMember("{\"x\":1,\"x\":2}", first, "x"));
    EXPECT_EQ(1, first);
}

TEST(JSONWrite, MetaGroupsNestAndUnwrapLiftsAMember)
{
    JSONWrite writer(0);
    // Members go to the innermost open group, so every BeginMetaGroup needs its EndMetaGroup
    // before writing can continue one level up.
    writer.BeginMetaGroup("outer");
    int a = 1;
    writer.Transfer(a, "a");
    writer.BeginMetaGroup("inner");
    writer.Transfer(a, "b");
    writer.EndMetaGroup();
    writer.EndMetaGroup();
    KorviStr text;
    writer.OutputToString(text);
    EXPECT_EQ("{\"outer\":{\"a\":1,\"inner\":{\"b\":1}}}", text);
    // A name that isn't there leaves the document as it was.
    writer.Unwrap("missing");
    writer.OutputToString(text);
    EXPECT_EQ("{\"outer\":{\"a\":1,\"inner\":{\"b\":1}}}", text);
    // Without a name, the value of the root's single member "outer" becomes the new root.
    writer.Unwrap(nullptr);
    writer.OutputToString(text);
    EXPECT_EQ("{\"a\":1,\"inner\":{\"b\":1}}", text);
}

TEST(JSONRead, ConvertsMembersOfOtherKinds)
{
    struct Case { const char* text; int expected; };
    // Doubles truncate toward zero keeping the sign of the field.
    const Case ints[] = {{"\"12\"", 12}, {"true", 0}, {"12.7", 12}, {"-2.5", -2}, {"-3", -3}, {"null", 0},
                         {"{}", 0}, {"[1]", 0}, {"\"12abc\"", 12}, {"1e10", 2147483647}, {"-1e10", -2147483647 - 1}};
    for (const Case& c : ints)
    {
        // 99 is none of the expected results, so a field that was not written fails. Kinds without
        // a number, such as true, null or {}, must store 0 rather than keep the old value.
        int value = 99;
        EXPECT_TRUE(ReadMember((std::string("{\"v\":") + c.text + "}").c_str(), value)) << c.text;
        EXPECT_EQ(c.expected, value) << c.text;
    }
    struct UCase { const char* text; uint32_t expected; };
    // Negative numbers are held at 0 instead of wrapping around, so -1 does not become 4294967295,
    // and 5e9 is held at the upper limit.
    const UCase uints[] = {{"-1", 0u}, {"-2.5", 0u}, {"4294967295", 4294967295u}, {"5e9", 4294967295u}, {"7.9", 7u}};
    for (const UCase& c : uints)
    {
        uint32_t value = 99;
        ReadMember((std::string("{\"v\":") + c.text + "}").c_str(), value);
        EXPECT_EQ(c.expected, value) << c.text;
    }
    // Narrow fields are not held to their range: 300 is 0x12C and its low byte 0x2C is 44, where
    // clamping would give 255.
    uint8_t low = 0;
    ReadMember("{\"v\":300}", low);
    EXPECT_EQ(44, low);

    struct BCase { const char* text; bool expected; };
    const BCase bools[] = {{"\"TRUE\"", true}, {"2", true}, {"0", false}, {"null", false}, {"\"yes\"", false}, {"false", false}};
    for (const BCase& c : bools)
    {
        // Starts as the opposite of the expected value, so a read that stores nothing fails in
        // both directions.
        bool value = !c.expected;
        ReadMember((std::string("{\"v\":") + c.text + "}").c_str(), value);
        EXPECT_EQ(c.expected, value) << c.text;
    }

    // In a string the number ends before the exponent, so "1e3" gives 1, while the number token
    // 1e3 gives 1000.
    float f = 0.0F;
    ReadMember("{\"v\":\"1e3\"}", f);
    EXPECT_EQ(1.0F, f);
    ReadMember("{\"v\":1e3}", f);
    EXPECT_EQ(1000.0F, f);
    ReadMember("{\"v\":true}", f);
    EXPECT_EQ(0.0F, f);

    struct SCase { const char* text; const char* expected; };
    // The 64-bit limits must come out digit for digit, so they can't pass through double.
    // Fractions get six decimals here, "0.500000", unlike the writer's "0.5".
    const SCase texts[] = {{"\"x\"", "x"}, {"true", "true"}, {"false", "false"}, {"-4", "-4"}, {"4294967295", "4294967295"},
                           {"-9223372036854775808", "-9223372036854775808"}, {"18446744073709551615", "18446744073709551615"},
                           {"0.5", "0.500000"}, {"null", ""}, {"{}", ""}, {"[]", ""}};
    for (const SCase& c : texts)
    {
        KorviStr value = "old";
        ReadMember((std::string("{\"v\":") + c.text + "}").c_str(), value);
        EXPECT_EQ(c.expected, std::string(value)) << c.text;
    }
}

TEST(JSONRead, MissingMembersLeaveFieldsAndTheDidReadFlagAlone)
{
    Outer outer;
    outer.name = "keep";
    outer.inner.a = 5;
    outer.hidden = 3;
    // Only "b" can change anything: "name", "list" and "a" are missing, "hidden" is skipped by its
    // flag, and nothing asks for "extra".
    JSONRead reader("{\"o\":{\"inner\":{\"b\":2},\"hidden\":9,\"extra\":1}}", 0);
    reader.Transfer(outer, "o");
    EXPECT_EQ("keep", std::string(outer.name));
    EXPECT_EQ(5, outer.inner.a);
    EXPECT_EQ(2.0F, outer.inner.b);
    EXPECT_EQ(3, outer.hidden);
    EXPECT_EQ((std::vector<int>{1, 2}), outer.list);

    int untouched = 8;
    // Reading "o" has set the flag, and a failed lookup doesn't reset it, so without this call the
    // check below would see the old true.
    reader.ClearDidReadLastProperty();
    reader.Transfer(untouched, "absent");
    EXPECT_FALSE(reader.DidReadLastProperty());
    EXPECT_EQ(8, untouched);
}

TEST(JSONRead, ArraysResizeEmptyOnNullAndRefuseOtherKinds)
{
    std::vector<int> list = {9, 9, 9};
    // Elements are converted one by one as single members are: "2" becomes 2 and 3.5 becomes 3.
    EXPECT_TRUE(ReadMember("{\"v\":[1,\"2\",3.5]}", list));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), list);
    EXPECT_TRUE(ReadMember("{\"v\":null}", list));
    EXPECT_TRUE(list.empty());
    // Refilled after the null emptied it, so that a refused read can be told from one that clears
    // the list.
    list = {4};
    LogCapture log;
    ReadMember("{\"v\":5}", list);
    EXPECT_EQ((std::vector<int>{4}), list);
    EXPECT_NE(std::string::npos, log.Text().find("Unexpected node type."));

    // The list starts empty, so both elements are new and keep Inner's defaults for the member
    // their object lacks.
    std::vector<Inner> objects;
    EXPECT_TRUE(ReadMember("{\"v\":[{\"a\":3},{\"b\":2}]}", objects));
    ASSERT_EQ(2u, objects.size());
    EXPECT_EQ(3, objects[0].a);
    EXPECT_EQ(0.5F, objects[0].b);
    EXPECT_EQ(1, objects[1].a);
    EXPECT_EQ(2.0F, objects[1].b);
}

TEST(JSONRead, PositionalLookupsStartAtTheFirstElementOfEachArray)
{
    // A structure read from an array node takes its members in order.
    JSONRead reader("{\"p\":[1,2],\"q\":[3,4,5]}", 0);
    Inner first, second;
    reader.Transfer(first, "p");
    // The second array has one element more than Inner has members; the 5 is left unread without
    // an error.
    reader.Transfer(second, "q");
    EXPECT_EQ(1, first.a);
    EXPECT_EQ(2.0F, first.b);
    EXPECT_EQ(3, second.a);
    EXPECT_EQ(4.0F, second.b);

    JSONValue* array = reader.GetValueNodeForKey("p");
    ASSERT_NE(nullptr, array);
    // Outside a Transfer the place in the array lasts from call to call: 1, then 2, then null at
    // the end. The earlier read of "p" kept its place in an entry of its own, since removed, so
    // counting starts at the first element here.
    JSONValue* element = reader.GetValueForKey(array, "ignored");
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(1, element->GetInt());
    EXPECT_EQ(2, reader.GetValueForKey(array, "ignored")->GetInt());
    EXPECT_EQ(nullptr, reader.GetValueForKey(array, "ignored"));
}

namespace
{
// The number after the two structures is the probe: it comes out right only if reading both of
// them left the outer array's place intact.
struct Pair
{
    Inner first, second;
    int last = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
        transfer.Transfer(last, "last");
    }
};
}

// In the first case "first" takes [1,2], "second" takes [3,4] and "last" takes 5. Without a
// separate entry for each value, reading the inner [1,2] would lose the place in the outer array.
// In the third case [1] is too short for "b", which must not shift the members that follow.
TEST(JSONRead, APositionalStructureKeepsItsPlaceAcrossTheArraysOfItsMembers)
{
    // Each member takes the next element of the outer array, whether the
    // member before it was read from an array of its own or not.
    struct Case
    {
        const char* text;
        int firstA, secondA, last;
        float secondB;
    } cases[] = {
        {"{\"v\":[[1,2],[3,4],5]}", 1, 3, 5, 4.0F},
        {"{\"v\":[{\"a\":1},[3,4],5]}", 1, 3, 5, 4.0F},
        {"{\"v\":[[1],{\"a\":3,\"b\":4},5]}", 1, 3, 5, 4.0F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Pair pair;
        EXPECT_TRUE(ReadMember(c.text, pair));
        EXPECT_EQ(c.firstA, pair.first.a);
        EXPECT_EQ(c.secondA, pair.second.a);
        EXPECT_EQ(c.secondB, pair.second.b);
        EXPECT_EQ(c.last, pair.last);
    }
}

TEST(JSONRead, DataVersionComesFromTheNodeOrTheEnclosingGroups)
{
    // The version belongs to the root, and group "g" has none, so the lookup has to go outward
    // from the group.
    JSONRead reader("{\"serializedVersion\":\"4\",\"g\":{\"x\":1}}", 0);
    reader.BeginMetaGroup("g");
    // Transfer pushes a meta flag around each value it reads. Pushing one by hand gives the same
    // state where no value is being transferred.
    reader.PushMetaFlag(0);
    EXPECT_EQ(4, reader.GetDataVersion());
    reader.PopMetaFlag();
    reader.EndMetaGroup();

    JSONRead none("{\"g\":{}}", 0);
    none.BeginMetaGroup("g");
    none.PushMetaFlag(0);
    EXPECT_EQ(1, none.GetDataVersion());
    none.PopMetaFlag();
    none.EndMetaGroup();

    // A version stored as a number is accepted as well as the string form.
    JSONRead number("{\"serializedVersion\":3}", 0);
    number.PushMetaFlag(0);
    EXPECT_EQ(3, number.GetDataVersion());
}

TEST(JSONRead, ParseErrorsKeepTheCodeAndANullRoot)
{
    struct Case { const char* text; const char* message; };
    // In the third text the first object is complete before the error appears. The root must still
    // be null, so its "a" is not readable either.
    const Case cases[] = {{"", "The document is empty."}, {"{", "Missing a name for object member."},
                          {"{\"a\":1} x", "The document root must not follow by other values."},
                          {"{\"a\":}", "Invalid value."}, {"[1 2]", "Missing a comma or ']' after an array element."},
                          {"{\"a\":1,}", "Missing a name for object member."}};
    for (const Case& c : cases)
    {
        JSONRead reader(c.text, 0);
        ASSERT_TRUE(reader.HasParseError()) << c.text;
        EXPECT_STREQ(c.message, JSONParseErrorMessage(reader.GetParseResult().Code())) << c.text;
        EXPECT_TRUE(reader.GetRoot().IsNull());
        // Lookup in a null root finds nothing, so a caller that ignores the error keeps its own
        // values.
        int value = 3;
        reader.Transfer(value, "a");
        EXPECT_EQ(3, value);
    }
    EXPECT_STREQ("No error.", JSONParseErrorMessage(0));
    // 17 is the last code with a message of its own; 18 and -1 test the table's bounds on both
    // sides.
    EXPECT_STREQ("Unspecific syntax error.", JSONParseErrorMessage(17));
    EXPECT_STREQ("Unknown error.", JSONParseErrorMessage(18));
    EXPECT_STREQ("Unknown error.", JSONParseErrorMessage(-1));
}

TEST(JSONRead, DeepNestingIsRefusedWithoutCrashing)
{
    // The brackets are balanced, so the text is valid JSON and only its depth can cause the
    // refusal. The error is the handler's because the depth limit stops the parse from there.
    const size_t depth = 100000;
    std::string text(depth, '[');
    text.append(depth, ']');
    JSONRead deep(text.c_str(), 0);
    EXPECT_TRUE(deep.HasParseError());
    EXPECT_STREQ("Terminate parsing due to Handler error.", JSONParseErrorMessage(deep.GetParseResult().Code()));

    // These objects are never closed, so the text would be an error at any depth. The point is
    // that it ends in an error and not in a crash, hence no check of the message.
    std::string objects;
    for (size_t i = 0; i < depth; i++)
        objects += "{\"a\":";
    JSONRead unclosed(objects.c_str(), 0);
    EXPECT_TRUE(unclosed.HasParseError());

    // Nesting within the limit parses.
    std::string allowed(kJSONMaxNestingDepth, '[');
    // Exactly the limit is used, which shows that the limit itself is still allowed.
    allowed.append(kJSONMaxNestingDepth, ']');
    JSONRead fine(allowed.c_str(), 0);
    EXPECT_FALSE(fine.HasParseError());
}

TEST(JSONRead, InSituParsingDecodesIntoTheGivenBuffer)
{
    // A char array and not a pointer to a literal, because parsing writes into it. The source's
    // \\n is a backslash and an n in the JSON text, which decoding turns into one newline. It is
    // declared before the reader and so outlives it.
    char text[] = "{\"s\":\"a\\nb\",\"n\":2}";
    JSONRead reader(text, 0, kMemDefault, true);
    ASSERT_FALSE(reader.HasParseError());
    KorviStr s;
    int n = 0;
    reader.Transfer(s, "s");
    reader.Transfer(n, "n");
    EXPECT_EQ("a\nb", std::string(s));
    EXPECT_EQ(2, n);
}

TEST(JSONRoundTrip, StructuresReadBackWhatWasWritten)
{
    Outer outer;
    // The quote has to be escaped on writing and restored on reading.
    outer.name = "x\"y";
    outer.inner.a = -7;
    outer.inner.b = 0.1F;
    outer.list = {5, 6, 7};
    const std::string text = WriteMember(outer, "o");
    Outer back;
    // Cleared so that the list can only match through what was read.
    back.list.clear();
    ASSERT_TRUE(ReadMember(text.c_str(), back, "o"));
    EXPECT_EQ(outer.name, back.name);
    EXPECT_EQ(-7, back.inner.a);
    // Exact equality holds because the text carries enough digits of the widened float for the
    // cast back to give the same value.
    EXPECT_EQ(0.1F, back.inner.b);
    EXPECT_EQ(outer.list, back.list);
}

// Old field names belong to the safe binary reader's tables:
// the reader finds renamed members through them.
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
namespace
{
// The type string is what connects the probe to its old names: Transfer makes it the current type
// name while the members are read.
struct RenameProbe
{
    int y = 0;
    static const char* GetTypeString() { return "JSONRenameProbe"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(y, "y"); }
};
}

TEST(JSONRead, RenamedMembersAreFoundUnderTheOldNamesOfTheirType)
{
    // The arguments are the type, the old name and the present name. The registration is not tied
    // to a reader, but must come before the read that depends on it.
    RegisterAllowNameConversion("JSONRenameProbe", "x", "y");
    RenameProbe probe;
    // The root has an "x" of its own with another value, so a conversion wrongly applied there
    // would show as 6.
    JSONRead reader("{\"p\":{\"x\":5},\"x\":6}", 0);
    reader.Transfer(probe, "p");
    EXPECT_EQ(5, probe.y);
    // The root has no type name: only present names are found there.
    SerializeTraits<RenameProbe>::Transfer(probe, reader);
    EXPECT_EQ(5, probe.y);
    // The present name wins over an old one.
    JSONRead both("{\"p\":{\"x\":5,\"y\":7}}", 0);
    both.Transfer(probe, "p");
    // "y" is found directly, so the old name "x" is not tried and its 5 is ignored.
    EXPECT_EQ(7, probe.y);
}
