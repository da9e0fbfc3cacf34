// The JSON shapes of the engine's value types: the exact compact text of
// each, reading members in any order or missing, the repairs readers make
// afterwards (curves, gradients, layer masks) and the two forms of object
// references.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/BitField.h"
#include "Testing/LogCapture.h"

namespace
{
// Renders a single value as compact text, so the result is a root object holding one member called
// name. The parameter is a non-const reference because the writer's Transfer takes one, which is
// why the tests name their values first instead of passing temporaries.
template<class T>
std::string Write(T& value, const char* name = "v")
{
    JSONWrite writer(0);
    writer.Transfer(value, name);
    KorviStr text;
    writer.OutputToString(text);
    return text;
}

// Reads the member called name into a value the caller has already filled, so whatever the text
// leaves out can be checked against the earlier contents. The assertion returns only from this
// helper: after a parse error the test goes on with the value untouched.
template<class T>
void Read(const std::string& text, T& value, const char* name = "v")
{
    JSONRead reader(text.c_str(), 0);
    ASSERT_FALSE(reader.HasParseError()) << text;
    reader.Transfer(value, name);
}
}

TEST(JSONValueShapes, VectorsQuaternionColoursBoxesAndRectsAsGoldenText)
{
    // The floats here are exact in binary, so widening them to double for the text adds no stray
    // digits; 0.1F would not come out as 0.1.
    Vector3f p(1.0F, 2.0F, 3.0F);
    EXPECT_EQ("{\"p\":{\"x\":1.0,\"y\":2.0,\"z\":3.0}}", Write(p, "p"));
    Vector2f v2(0.5F, -1.0F);
    EXPECT_EQ("{\"v\":{\"x\":0.5,\"y\":-1.0}}", Write(v2));
    Vector4f v4(1.0F, 2.0F, 3.0F, 4.0F);
    EXPECT_EQ("{\"v\":{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":4.0}}", Write(v4));
    Quaternionf q = Quaternionf::identity();
    EXPECT_EQ("{\"v\":{\"x\":0.0,\"y\":0.0,\"z\":0.0,\"w\":1.0}}", Write(q));
    ColorRGBAf c(1.0F, 0.5F, 0.25F, 0.0F);
    EXPECT_EQ("{\"v\":{\"r\":1.0,\"g\":0.5,\"b\":0.25,\"a\":0.0}}", Write(c));
    // The byte colour is written as integers without a decimal point, which tells it apart from
    // the float colour above.
    ColorRGBA32 c32(255, 0, 0, 255);
    EXPECT_EQ("{\"v\":{\"r\":255,\"g\":0,\"b\":0,\"a\":255}}", Write(c32));
    // The version comes before the members and is a string, because the writer's SetVersion
    // appends it as text to the still empty object.
    Rectf rect(0.0F, 0.0F, 1.0F, 1.0F);
    EXPECT_EQ("{\"v\":{\"serializedVersion\":\"2\",\"x\":0.0,\"y\":0.0,\"width\":1.0,\"height\":1.0}}", Write(rect));
    AABB box(Vector3f(1.0F, 2.0F, 3.0F), Vector3f(0.5F, 0.5F, 0.5F));
    EXPECT_EQ("{\"v\":{\"m_Center\":{\"x\":1.0,\"y\":2.0,\"z\":3.0},\"m_Extent\":{\"x\":0.5,\"y\":0.5,\"z\":0.5}}}", Write(box));
    BitField mask(5);
    EXPECT_EQ("{\"v\":{\"serializedVersion\":\"2\",\"m_Bits\":5}}", Write(mask));
    RectOffset offset(1, -2, 3, 4);
    EXPECT_EQ("{\"v\":{\"m_Left\":1,\"m_Right\":-2,\"m_Top\":3,\"m_Bottom\":4}}", Write(offset));
}

TEST(JSONValueShapes, MatrixMembersAreRowByRow)
{
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_EQ("{\"v\":{\"e00\":1.0,\"e01\":0.0,\"e02\":0.0,\"e03\":0.0,\"e10\":0.0,\"e11\":1.0,\"e12\":0.0,\"e13\":0.0,"
              "\"e20\":0.0,\"e21\":0.0,\"e22\":1.0,\"e23\":0.0,\"e30\":0.0,\"e31\":0.0,\"e32\":0.0,\"e33\":1.0}}",
              Write(m));
    // "eRC" is row R, column C: stored value R + 4 C.
    Matrix4x4f back = Matrix4x4f::identity;
    // By that formula e03 lands at 0 + 4 * 3 = 12 and e30 at 3 + 4 * 0 = 3. Swapping rows and
    // columns would exchange the 7 and the 9, which the symmetric identity above could not reveal.
    Read("{\"v\":{\"e03\":7,\"e30\":9}}", back);
    EXPECT_EQ(7.0F, back.m_Data[12]);
    EXPECT_EQ(9.0F, back.m_Data[3]);
    // The diagonal was not in the text, so it keeps the identity's value.
    EXPECT_EQ(1.0F, back.m_Data[0]);
}

TEST(JSONValueShapes, ReadingTakesMembersInAnyOrderAndKeepsAbsentOnes)
{
    // All four start at 9, so a member that is wrongly reset shows up: y and width must still be 9
    // after x and height are read.
    Rectf rect(9.0F, 9.0F, 9.0F, 9.0F);
    Read("{\"v\":{\"height\":4,\"x\":1}}", rect);
    EXPECT_EQ(Rectf(1.0F, 9.0F, 9.0F, 4.0F), rect);

    ColorRGBA32 c(1, 2, 3, 4);
    // A number too large for the byte keeps its low eight bits instead of being clamped: 300 - 256
    // = 44. The other three channels stay as they were.
    Read("{\"v\":{\"r\":300}}", c);
    EXPECT_EQ(ColorRGBA32(44, 2, 3, 4), c);

    std::vector<ColorRGBA32> colours;
    // The vector starts empty, so the read has to size it from the array. The elements are
    // objects, as for a single colour, and not packed numbers.
    Read("{\"v\":[{\"r\":1,\"g\":2,\"b\":3,\"a\":4}]}", colours);
    ASSERT_EQ(1u, colours.size());
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), colours[0]);
    std::vector<ColorRGBA32> written = {ColorRGBA32(1, 2, 3, 4)};
    EXPECT_EQ("{\"v\":[{\"r\":1,\"g\":2,\"b\":3,\"a\":4}]}", Write(written));
}

TEST(JSONValueShapes, LayerMasksOfTheFirstVersionWidenTheEverythingBit)
{
    struct Case { const char* text; uint32_t expected; };
    // A missing version counts as the first. There 32 gains the upper sixteen bits and becomes
    // 0xFFFF0020, while 1 stays 1. 65599 is 0x1003F, whose low half 0x003F is kept under a filled
    // upper half. With version 2 the same 32 is left alone.
    const Case cases[] = {
        {"{\"v\":{\"m_Bits\":32}}", 0xFFFF0020u},
        {"{\"v\":{\"serializedVersion\":\"2\",\"m_Bits\":32}}", 32u},
        {"{\"v\":{\"serializedVersion\":1,\"m_Bits\":1}}", 1u},
        {"{\"v\":{\"serializedVersion\":\"1\",\"m_Bits\":4294967295}}", 0xFFFFFFFFu},
        {"{\"v\":{\"m_Bits\":65599}}", 0xFFFF003Fu}};
    for (const Case& c : cases)
    {
        BitField mask;
        Read(c.text, mask);
        EXPECT_EQ(c.expected, mask.m_Bits) << c.text;
    }
    // Written text carries version 2, so a mask of 32 survives the round trip; without the version
    // it would come back as 0xFFFF0020.
    BitField mask(32);
    BitField back;
    Read(Write(mask), back);
    EXPECT_EQ(32u, back.m_Bits);
}

TEST(JSONValueShapes, CurvesWriteTheirKeysAndReadNullAsNoKeys)
{
    // Even a curve without keys writes m_Curve, as an empty array, along with its other members.
    AnimationCurve empty;
    EXPECT_EQ("{\"v\":{\"serializedVersion\":\"2\",\"m_Curve\":[],\"m_PreInfinity\":2,\"m_PostInfinity\":2,\"m_RotationOrder\":4}}",
              Write(empty));

    AnimationCurve curve;
    // The slopes differ from each other and in sign, so exchanging inSlope and outSlope would
    // change the text.
    curve.AddKey(KeyframeTpl<float>(0.0F, 1.0F, 0.5F, -0.25F));
    curve.AddKey(KeyframeTpl<float>(2.0F, 3.0F, 0.0F, 0.0F));
    EXPECT_EQ("{\"v\":{\"serializedVersion\":\"2\",\"m_Curve\":[{\"time\":0.0,\"value\":1.0,\"inSlope\":0.5,\"outSlope\":-0.25},"
              "{\"time\":2.0,\"value\":3.0,\"inSlope\":0.0,\"outSlope\":0.0}],\"m_PreInfinity\":2,\"m_PostInfinity\":2,\"m_RotationOrder\":4}}",
              Write(curve));
    AnimationCurve back;
    Read(Write(curve), back);
    EXPECT_TRUE(curve == back);
    // The read invalidates the evaluation cache: the new keys are used.
    EXPECT_EQ(1.0F, curve.Evaluate(0.0F));
    // Replaces the two keys with a single one at the same time, 0. A cached result from the
    // evaluation just above would still give 1 here instead of 5.
    Read("{\"v\":{\"m_Curve\":[{\"time\":0,\"value\":5}]}}", curve);
    EXPECT_EQ(5.0F, curve.Evaluate(0.0F));

    // Null is accepted as an empty list and clears the key read before it, unlike an absent
    // member, which would leave the key in place.
    Read("{\"v\":{\"m_Curve\":null}}", curve);
    EXPECT_EQ(0, curve.GetKeyCount());

    // Moves the wrap mode away from what the text below holds, so that the clamp found afterwards
    // must come from the read.
    back.SetPreInfinity(kWrapModeLoop);
    LogCapture log;
    // A number where the keys should be is logged and leaves the two old keys alone, and the read
    // still goes on to the members after it: m_PreInfinity 2 arrives as clamp.
    Read("{\"v\":{\"m_Curve\":7,\"m_PreInfinity\":2}}", back);
    EXPECT_EQ(2, back.GetKeyCount());
    EXPECT_EQ(kInternalClamp, back.GetPreInfinityInternal());
    EXPECT_NE(std::string::npos, log.Text().find("Unexpected node type."));
}

TEST(JSONValueShapes, GradientsRoundTripAndAreRepairedAfterReading)
{
    GradientNEW gradient;
    // Three colour keys and two alpha keys, so that mixing up the two counts would be noticed.
    GradientNEW::ColorKey colours[3] = {{ColorRGBAf(1, 0, 0, 1), 0.0F}, {ColorRGBAf(0, 1, 0, 1), 0.5F}, {ColorRGBAf(0, 0, 1, 1), 1.0F}};
    GradientNEW::AlphaKey alphas[2] = {{1.0F, 0.0F}, {0.0F, 1.0F}};
    gradient.SetKeys(colours, 3, alphas, 2);
    const std::string text = Write(gradient);
    // Finding the text at position 0 pins the start of the document; the later searches only ask
    // that a part occurs somewhere. The float channel 1 appears as the byte 255.
    EXPECT_EQ(0u, text.find("{\"v\":{\"key0\":{\"r\":255,\"g\":0,\"b\":0,\"a\":255},\"key1\":"));
    // Key times are integers in the text; the middle key's 0.5 becomes 32768.
    EXPECT_NE(std::string::npos, text.find("\"ctime1\":32768,"));
    EXPECT_NE(std::string::npos, text.find("\"m_NumColorKeys\":3,\"m_NumAlphaKeys\":2}}"));
    GradientNEW back;
    Read(text, back);
    EXPECT_EQ(3, back.GetNumColorKeys());
    EXPECT_EQ(2, back.GetNumAlphaKeys());
    // Samples both on colour keys (0 and 0.5) and between them (0.25 and 0.9), so blending is
    // compared as well as the stored keys.
    for (float t : {0.0F, 0.25F, 0.5F, 0.9F})
        EXPECT_EQ(gradient.Evaluate(t), back.Evaluate(t)) << t;

    // Key counts out of range are put back into a valid state.
    GradientNEW repaired;
    // Too many keys are cut to 8, and none at all is raised to 2.
    Read("{\"v\":{\"m_NumColorKeys\":40,\"m_NumAlphaKeys\":0}}", repaired);
    EXPECT_EQ(8, repaired.GetNumColorKeys());
    EXPECT_EQ(2, repaired.GetNumAlphaKeys());
}

TEST(JSONValueShapes, StylesUseInstanceIDReferencesAndKeepAbsentMembers)
{
    GUIStyle style;
    style.m_Name = "button";
    // Distinct IDs for background and font, so that one reference read into the other's place
    // would fail below.
    style.m_Normal.m_Background.SetInstanceID(12);
    style.m_Font.SetInstanceID(34);
    style.m_FontSize = 14;
    style.m_Border = RectOffset(1, 2, 3, 4);
    const std::string text = Write(style);
    // Only the start, the border and the tail of the long text are compared. The hover state,
    // never set here, shows that a null reference is written as instanceID 0.
    EXPECT_EQ(0u, text.find("{\"v\":{\"m_Name\":\"button\",\"m_Normal\":{\"m_Background\":{\"instanceID\":12},"
                            "\"m_TextColor\":{\"r\":0.0,\"g\":0.0,\"b\":0.0,\"a\":1.0}},\"m_Hover\":{\"m_Background\":{\"instanceID\":0}"));
    EXPECT_NE(std::string::npos, text.find("\"m_Border\":{\"m_Left\":1,\"m_Right\":2,\"m_Top\":3,\"m_Bottom\":4}"));
    // The closing braces are part of the pattern, so m_StretchHeight must be the last member.
    EXPECT_NE(std::string::npos, text.find("\"m_Font\":{\"instanceID\":34},\"m_FontSize\":14,\"m_FontStyle\":0,\"m_Alignment\":0,"
                                           "\"m_WordWrap\":false,\"m_RichText\":true,\"m_TextClipping\":0,\"m_ImagePosition\":0,"
                                           "\"m_ContentOffset\":{\"x\":0.0,\"y\":0.0},\"m_FixedWidth\":0.0,\"m_FixedHeight\":0.0,"
                                           "\"m_StretchWidth\":true,\"m_StretchHeight\":false}}"));
    GUIStyle back;
    Read(text, back);
    EXPECT_EQ("button", std::string(back.m_Name));
    EXPECT_EQ(12, back.m_Normal.m_Background.GetInstanceID());
    EXPECT_EQ(34, back.m_Font.GetInstanceID());
    EXPECT_EQ(RectOffset(1, 2, 3, 4), back.m_Border);

    // A reference that is present but empty becomes null, whereas the font, absent from the text,
    // keeps its 34.
    Read("{\"v\":{\"m_Normal\":{\"m_Background\":{}}}}", back);
    EXPECT_TRUE(back.m_Normal.m_Background.IsNull());
    EXPECT_EQ(34, back.m_Font.GetInstanceID());
    // An empty object changes nothing, so the values from the first read are still there.
    Read("{\"v\":{}}", back);
    EXPECT_EQ(14, back.m_FontSize);
    EXPECT_EQ("button", std::string(back.m_Name));
}

TEST(JSONValueShapes, ScriptReferencesCarryTheInstanceIDInFileID)
{
    // This form has two members, unlike the single instanceID of the style's references, and
    // m_PathID is written as 0.
    PPtr<Object> reference(1234);
    EXPECT_EQ("{\"v\":{\"m_FileID\":1234,\"m_PathID\":0}}", Write(reference));
    PPtr<Object> back;
    // The path of 5 plays no part in the result; the ID comes from m_FileID alone.
    Read("{\"v\":{\"m_FileID\":77,\"m_PathID\":5}}", back);
    EXPECT_EQ(77, back.GetInstanceID());
    // The reference held 77 before this read: without m_FileID it is reset to 0 instead of keeping
    // its old value.
    Read("{\"v\":{}}", back);
    EXPECT_EQ(0, back.GetInstanceID());
}
