// Property sheets: the per-type layout and value offsets, sRGB marks in both
// colour spaces, array caps and their warnings, texture auxiliaries and the
// scale/offset snap, the hash and the byte form viewed without copying,
// interpolation, and the refusal of values past the 20-bit offset field.
// Queued sheets: the one-pass merge, NoLookup duplicates and Clear.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/DynamicPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Testing/LogCapture.h"

using Prismel::FastPropertyName;

namespace
{
    FastPropertyName PropName(const char* text) { return FastPropertyName(text); }

    // Installs a colour space for the test's lifetime.
    class ColorSpace
    {
    public:
        // Neither lambda captures anything, so both convert to one plain function pointer type;
        // with a capture the conditional would not compile. The installed query answers 1 for
        // linear and 0 for gamma.
        explicit ColorSpace(bool linear)
        {
            SetValidatedColorSpaceQuery(linear ? [] { return 1; } : [] { return 0; });
        }
        // Takes the query out again even when an ASSERT leaves the test early, so the next test
        // does not inherit this colour space.
        ~ColorSpace() { SetValidatedColorSpaceQuery(nullptr); }
    };

    // For vectors the test has already set: an absent name gives offset -1, which goes into
    // GetValueAt unchecked.
    float VectorX(const ShaderPropertySheet& s, const char* name)
    {
        return s.GetValueAt<Vector4f>(s.FindPropertyOffset(PropName(name), ShaderPropertySheet::kPropertyVector)).x;
    }
}

TEST(ShaderPropertySheet, PropertiesGroupByTypeWhileValuesFollowCreationOrder)
{
    ShaderPropertySheet s(kMemShader);
    s.SetFloat(PropName("_SheetA"), 1.0F);
    s.SetVector(PropName("_SheetB"), Vector4f(1, 2, 3, 4));
    // The second float takes index 1, in front of the vector, but its value is appended behind the
    // vector's.
    s.SetFloat(PropName("_SheetC"), 3.0F);
    ASSERT_EQ(s.GetPropertyCount(), 3);
    EXPECT_EQ(s.GetPropertyName(0), PropName("_SheetA"));
    EXPECT_EQ(s.GetPropertyName(1), PropName("_SheetC"));
    EXPECT_EQ(s.GetPropertyName(2), PropName("_SheetB"));
    // Entry t is where type t starts and entry t + 1 where it ends: floats 0-1, the vector at 2,
    // the other types empty at 3. The sixth entry is the property count.
    const int bounds[6] = { 0, 2, 3, 3, 3, 3 };
    for (int t = 0; t < 6; t++)
        EXPECT_EQ(s.GetTypeStart(t), bounds[t]) << t;
    EXPECT_EQ(s.FindPropertyOffset(PropName("_SheetA"), ShaderPropertySheet::kPropertyFloat), 0);
    // Values are packed without padding: the float fills bytes 0-3, the vector 4-19, so the second
    // float lands at 20.
    EXPECT_EQ(s.FindPropertyOffset(PropName("_SheetB"), ShaderPropertySheet::kPropertyVector), 4);
    EXPECT_EQ(s.FindPropertyOffset(PropName("_SheetC"), ShaderPropertySheet::kPropertyFloat), 20);
    // A name is looked up within one type, so a vector's name is absent among the floats, while
    // HasProperty asks without a type.
    EXPECT_EQ(s.FindPropertyIndex(PropName("_SheetB"), ShaderPropertySheet::kPropertyFloat), -1);
    EXPECT_TRUE(s.HasProperty(PropName("_SheetB")));
    // Setting again overwrites in place.
    s.SetFloat(PropName("_SheetA"), 7.0F);
    EXPECT_EQ(s.GetPropertyCount(), 3);
    EXPECT_EQ(s.GetValueAt<float>(0), 7.0F);
}

TEST(ShaderPropertySheet, EmptySheetHashesToZeroAndIs32Bytes)
{
    ShaderPropertySheet s(kMemShader);
    s.ComputeHash();
    EXPECT_EQ(s.GetHash(), 0u);
    EXPECT_EQ(s.GetLayoutHash(), 0u);
    // What remains without properties: six 4-byte bounds and two 4-byte hashes, 24 + 8.
    EXPECT_EQ(s.GetSerializeSize(), 32u);
    s.SetFloat(PropName("_SheetA"), 1.0F);
    s.SetMatrix(PropName("_SheetM"), Matrix4x4f::identity);
    // 68 value bytes (a 4-byte float and a 64-byte matrix), 16 for two names and two descriptors
    // of 4 bytes each, and the fixed 32.
    EXPECT_EQ(s.GetSerializeSize(), 68u + 16u + 32u);
}

TEST(ShaderPropertySheet, SRGBMarkIsStickyAndConvertsInLinearSpace)
{
    // Conversion happens when a value is stored, so the colour space has to be in place before the
    // first marked write.
    ColorSpace linear(true);
    ShaderPropertySheet s(kMemShader);
    s.SetFloat(PropName("_SheetGamma"), 0.5F);
    const int index = s.FindPropertyIndex(PropName("_SheetGamma"), ShaderPropertySheet::kPropertyFloat);
    EXPECT_FALSE(s.IsPropertySRGB(index));
    EXPECT_EQ(s.GetValueAt<float>(s.GetPropertyOffset(index)), 0.5F);
    // The flag marks a property that already exists. No float is added in between, so index still
    // names it.
    s.SetFloat(PropName("_SheetGamma"), 0.5F, ShaderPropertySheet::kSetFlagSRGB);
    EXPECT_TRUE(s.IsPropertySRGB(index));
    s.SetFloat(PropName("_SheetGamma"), 0.5F);   // no flag: still marked, still converted
    EXPECT_FLOAT_EQ(s.GetValueAt<float>(s.GetPropertyOffset(index)), GammaToLinearSpace(0.5F));
    // The value goes to linear and back through floats, so it is compared with a tolerance rather
    // than exactly.
    EXPECT_NEAR(s.GetFloatValueInsRGBSpace(index), 0.5F, 1e-5F);

    s.SetVector(PropName("_SheetColor"), Vector4f(0.5F, 0.25F, 1.0F, 0.5F), ShaderPropertySheet::kSetFlagSRGB);
    const int v = s.FindPropertyIndex(PropName("_SheetColor"), ShaderPropertySheet::kPropertyVector);
    // A reference into the value buffer, to be read before anything is added: an append may
    // reallocate the buffer.
    const Vector4f& stored = s.GetValueAt<Vector4f>(s.GetPropertyOffset(v));
    EXPECT_FLOAT_EQ(stored.x, GammaToLinearSpace(0.5F));
    // Alpha is not a colour channel: it is stored unconverted, which is why it can be compared
    // exactly here and after the read back.
    EXPECT_EQ(stored.w, 0.5F);
    const ColorRGBAf back = s.GetVectorValueInsRGBSpace(v);
    EXPECT_NEAR(back.r, 0.5F, 1e-5F);
    EXPECT_NEAR(back.g, 0.25F, 1e-5F);
    EXPECT_EQ(back.a, 0.5F);
    // Component 3 is alpha, so 0.75 is stored as given although the property keeps its sRGB mark.
    s.SetVectorIndexed(PropName("_SheetColor"), 3, 0.75F, Vector4f(0, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    EXPECT_EQ(s.GetValueAt<Vector4f>(s.GetPropertyOffset(v)).w, 0.75F);
}

TEST(ShaderPropertySheet, GammaSpaceStoresColoursAsGiven)
{
    // The query answers 0 here, so the sRGB flag leaves the number alone and an exact comparison
    // holds.
    ColorSpace gamma(false);
    ShaderPropertySheet s(kMemShader);
    s.SetVector(PropName("_SheetColor"), Vector4f(0.5F, 0.25F, 1.0F, 0.5F), ShaderPropertySheet::kSetFlagSRGB);
    EXPECT_EQ(VectorX(s, "_SheetColor"), 0.5F);
}

TEST(ShaderPropertySheet, ArraysAreCappedWithTheirWarnings)
{
    LogCapture log;
    ShaderPropertySheet s(kMemShader);
    std::vector<float> values(2000, 1.5F);
    // A new array is cut to what the 10-bit size field can hold: of 2000 elements the first 1023
    // are kept, with a warning.
    const int index = s.SetArrayProperty(PropName("_SheetArray"), ShaderPropertySheet::kPropertyFloat, values.data(), 4, 2000);
    ASSERT_GE(index, 0);
    int offset;
    unsigned size;
    s.GetPropertyOffsetAndArraySize(index, offset, size);
    EXPECT_EQ(size, 1023u);
    EXPECT_NE(log.Text().find("Property (_SheetArray) exceeds maximum allowed array size (2000). Cap to (1023)."), std::string::npos);

    std::vector<float> more(1500, 2.5F);
    // An existing array cannot grow, because other values may follow it in the buffer. Its own
    // size of 1023 is the cap this time, hence the other warning and the same index.
    EXPECT_EQ(s.SetArrayProperty(PropName("_SheetArray"), ShaderPropertySheet::kPropertyFloat, more.data(), 4, 1500), index);
    EXPECT_NE(log.Text().find("Property (_SheetArray) exceeds previous array size (1500 vs 1023). Cap to previous size."), std::string::npos);
    dynamic_array<float> view(kMemTempAlloc);
    ASSERT_TRUE(s.FindFloatArray(index, view));
    EXPECT_EQ(view.size(), 1023u);
    // The array points into the sheet's value bytes instead of owning a copy, so it is good only
    // while that buffer stays where it is.
    EXPECT_FALSE(view.owns_data());
    // The last element has the new value, so the second call overwrote the full 1023.
    EXPECT_EQ(view[1022], 2.5F);
    // Count 0 gives -1 even for a name that exists; it is no way to look up or empty an array.
    EXPECT_EQ(s.SetArrayProperty(PropName("_SheetArray"), ShaderPropertySheet::kPropertyFloat, more.data(), 4, 0), -1);
    s.SetFloat(PropName("_SheetSingle"), 1.0F);
    // A single value has array size 0 in its descriptor, which tells it apart from an array, so
    // there is nothing to view.
    EXPECT_FALSE(s.FindFloatArray(s.FindPropertyIndex(PropName("_SheetSingle"), ShaderPropertySheet::kPropertyFloat), view));
}

TEST(ShaderPropertySheet, TexturesCarryThreeAuxiliaryVectors)
{
    ShaderPropertySheet s(kMemShader);
    s.SetFloat(PropName("_SheetBefore"), 1.0F);
    // This is a byte offset, not an index. Later adds append behind it, so it still addresses the
    // texture at the end of the test.
    const int offset = s.GetOrCreateTextureProperty(PropName("_SheetTex"));
    ASSERT_GE(offset, 0);
    const struct
    {
        const char* name;
        Vector4f value;
    } aux[] = { { "_SheetTex_ST", Vector4f(1, 1, 0, 0) }, { "_SheetTex_TexelSize", Vector4f(1, 1, 1, 1) } };
    for (const auto& a : aux)
    {
        const int i = s.FindPropertyIndex(PropName(a.name), ShaderPropertySheet::kPropertyVector);
        ASSERT_GE(i, 0) << a.name;
        EXPECT_TRUE(s.IsPropertyTextureAux(i));
        const Vector4f& v = s.GetValueAt<Vector4f>(s.GetPropertyOffset(i));
        EXPECT_EQ(v.x, a.value.x);
        EXPECT_EQ(v.w, a.value.w);
    }
    EXPECT_GE(s.FindPropertyIndex(PropName("_SheetTex_HDR"), ShaderPropertySheet::kPropertyVector), 0);
    // Use this reference before the next add, which may reallocate the value buffer; the later
    // check goes through offset again.
    const ShaderPropertySheet::TextureProperty& t = s.GetTextureAt(offset);
    EXPECT_EQ(t.texEnv.declaredDim, 6);
    // Auxiliary indices count from the start of the vector range: "_ST" is property 1 of the
    // sheet, after the float, but vector 0.
    EXPECT_EQ(t.scaleOffsetIndex, 0);

    // A float added later shifts the vectors but not their auxiliary indices.
    s.SetFloat(PropName("_SheetAfter"), 2.0F);
    // The vector range now starts at 2 instead of 1, and relative index 0 still leads to "_ST".
    // Both inputs differ from 1 and 0 as floats, so the exact comparisons below show that near
    // values are snapped.
    s.SetTextureScaleAndOffset(PropName("_SheetTex"), Vector2f(1.0000005F, 1.0F), Vector2f(0.0F, 0.0000004F));
    const Vector4f& st = s.GetValueAt<Vector4f>(s.FindPropertyOffset(PropName("_SheetTex_ST"), ShaderPropertySheet::kPropertyVector));
    EXPECT_EQ(st.x, 1.0F);
    EXPECT_EQ(st.y, 1.0F);
    EXPECT_EQ(st.z, 0.0F);
    EXPECT_EQ(st.w, 0.0F);
    // Component 2 is z, the x offset; components 0 and 1 hold the scale.
    s.SetTextureScaleAndOffsetIndexed(PropName("_SheetTex"), 2, 0.5F);
    EXPECT_EQ(s.GetValueAt<Vector4f>(s.FindPropertyOffset(PropName("_SheetTex_ST"), ShaderPropertySheet::kPropertyVector)).z, 0.5F);

    s.SetTextureWithExplicitSize(PropName("_SheetTex"), TextureID(9), 64, 32, 1.0F / 64, 1.0F / 32);
    EXPECT_EQ(s.GetTextureAt(offset).texEnv.textureID.m_ID, 9u);
    // Texel size is laid out as 1/width, 1/height, width, height, so z is the width of 64.
    EXPECT_EQ(s.GetValueAt<Vector4f>(s.FindPropertyOffset(PropName("_SheetTex_TexelSize"), ShaderPropertySheet::kPropertyVector)).z, 64.0F);
}

TEST(ShaderPropertySheet, BareTexturesMakeNoAuxiliaries)
{
    ShaderPropertySheet s(kMemShader);
    s.SetTextureWithNoAuxiliaryProperties(PropName("_SheetBare"), TextureID(3), 4);
    EXPECT_EQ(s.GetPropertyCount(), 1);
    const ShaderPropertySheet::TextureProperty& t = s.GetTextureAt(s.FindPropertyOffset(PropName("_SheetBare"), ShaderPropertySheet::kPropertyTexture));
    EXPECT_EQ(t.texEnv.dim, 4);
    // An index of -1 means the texture has no such vector; GetTextureScaleOffsetAt then answers
    // (1, 1, 0, 0).
    EXPECT_EQ(t.scaleOffsetIndex, -1);
}

TEST(ShaderPropertySheet, CopiedTextureFindsItsAuxiliariesAgainByName)
{
    ShaderPropertySheet from(kMemShader), to(kMemShader);
    from.SetTextureScaleAndOffset(PropName("_SheetCopyTex"), Vector2f(2, 2), Vector2f(0.5F, 0));
    to.CopyTextureWithAuxiliaryPropertiesFrom(PropName("_SheetCopyTex"), from);
    // The copy does not take over the source's index, which counts within the source's vector
    // range and could name an unrelated vector in this sheet.
    EXPECT_EQ(to.GetTextureAt(to.FindPropertyOffset(PropName("_SheetCopyTex"), ShaderPropertySheet::kPropertyTexture)).scaleOffsetIndex, -1);
    EXPECT_EQ(VectorX(to, "_SheetCopyTex_ST"), 2.0F);
    // With the index at -1, this write has to find the copied "_ST" by name.
    to.SetTextureScaleAndOffsetIndexed(PropName("_SheetCopyTex"), 0, 3.0F);
    EXPECT_EQ(VectorX(to, "_SheetCopyTex_ST"), 3.0F);
    // "_ST", "_TexelSize" and "_HDR". Had the write above missed the copied vector and made
    // another, there would be four.
    EXPECT_EQ(to.GetTypeCount(ShaderPropertySheet::kPropertyVector), 3);
}

TEST(ShaderPropertySheet, ByteFormIsViewedWithEqualLookupsAndHashes)
{
    ShaderPropertySheet s(kMemShader);
    s.SetFloat(PropName("_SheetA"), 1.0F);
    s.SetVector(PropName("_SheetB"), Vector4f(1, 2, 3, 4));
    s.SetComputeBuffer(PropName("_SheetBuffer"), ComputeBufferID(5));
    s.GetOrCreateTextureProperty(PropName("_SheetTex"));
    // Has to come before SerializeTo: setters leave the hashes stale, and the byte form carries
    // them as they are.
    s.ComputeHash();
    EXPECT_NE(s.GetHash(), 0u);

    // Declared before the view, and so destroyed after it: the view reads these bytes for as long
    // as it lives.
    std::vector<uint8_t> bytes(s.GetSerializeSize());
    s.SerializeTo(bytes.data());
    ShaderPropertySheet view(kMemShader);
    ASSERT_TRUE(view.SerializeFromExternal(bytes.data(), static_cast<unsigned>(bytes.size())));
    EXPECT_EQ(view.GetHash(), s.GetHash());
    EXPECT_EQ(view.GetLayoutHash(), s.GetLayoutHash());
    EXPECT_EQ(view.GetPropertyCount(), s.GetPropertyCount());
    EXPECT_EQ(view.FindPropertyOffset(PropName("_SheetB"), ShaderPropertySheet::kPropertyVector),
        s.FindPropertyOffset(PropName("_SheetB"), ShaderPropertySheet::kPropertyVector));
    // A view, not a copy.
    EXPECT_EQ(view.GetValueBuffer(), bytes.data() + 24 + 8 * s.GetPropertyCount());
    // A copied sheet hashes its own contents afresh, so equality here means the viewed data
    // matches, not just the stored hash.
    ShaderPropertySheet rehash(kMemShader, view);
    rehash.ComputeHash();
    EXPECT_EQ(rehash.GetHash(), s.GetHash());

    // A buffer shorter than its header declares is refused.
    ShaderPropertySheet refused(kMemShader);
    {
        LogCapture log;
        // 40 bytes hold the 24 of bounds, but the seven names these declare would already run to
        // byte 52.
        EXPECT_FALSE(refused.SerializeFromExternal(bytes.data(), 40));
    }
    EXPECT_EQ(refused.GetPropertyCount(), 0);
}

TEST(ShaderPropertySheet, HashFollowsValuesAndLayout)
{
    ShaderPropertySheet a(kMemShader), b(kMemShader);
    a.SetFloat(PropName("_SheetA"), 1.0F);
    b.SetFloat(PropName("_SheetA"), 2.0F);
    // Both sheets need this before the comparison, since SetFloat does not update the hashes.
    a.ComputeHash();
    b.ComputeHash();
    // Name, type and offset agree and only the value differs, so the layout hash is equal while
    // the full hash is not.
    EXPECT_EQ(a.GetLayoutHash(), b.GetLayoutHash());
    EXPECT_NE(a.GetHash(), b.GetHash());
}

TEST(ShaderPropertySheet, LerpGoesTowardsZeroForWhatTheTargetLacks)
{
    ShaderPropertySheet from(kMemShader), to(kMemShader), out(kMemShader);
    from.SetFloat(PropName("_SheetA"), 2.0F);
    from.SetFloat(PropName("_SheetLerpOnlyFrom"), 4.0F);
    from.SetVector(PropName("_SheetB"), Vector4f(0, 0, 0, 0));
    to.SetFloat(PropName("_SheetA"), 4.0F);
    to.SetVector(PropName("_SheetB"), Vector4f(2, 4, 6, 8));
    // Halfway: 2 and 4 give 3, the vector's w goes from 0 to 8 and gives 4, and the float missing
    // from the target goes from 4 towards 0 and gives 2.
    out.LerpProperties(from, to, 0.5F);
    EXPECT_EQ(out.GetValueAt<float>(out.FindPropertyOffset(PropName("_SheetA"), ShaderPropertySheet::kPropertyFloat)), 3.0F);
    EXPECT_EQ(out.GetValueAt<float>(out.FindPropertyOffset(PropName("_SheetLerpOnlyFrom"), ShaderPropertySheet::kPropertyFloat)), 2.0F);
    EXPECT_EQ(out.GetValueAt<Vector4f>(out.FindPropertyOffset(PropName("_SheetB"), ShaderPropertySheet::kPropertyVector)).w, 4.0F);
}

TEST(ShaderPropertySheet, ValuesPastTheOffsetFieldAreRefused)
{
    LogCapture log;
    ShaderPropertySheet s(kMemShader);
    // 17 arrays of 1023 matrices pass 1 MiB of values; the 17th starts beyond it.
    std::vector<Matrix4x4f> matrices(1023, Matrix4x4f::identity);
    char name[32];
    int accepted = 0;
    for (int i = 0; i < 17; i++)
    {
        snprintf(name, sizeof(name), "_SheetBig%d", i);
        if (s.SetArrayProperty(PropName(name), ShaderPropertySheet::kPropertyMatrix, matrices.data(), 64, 1023) >= 0)
            accepted++;
    }
    // The limit applies to where a value starts, not where it ends. Each array takes 1023 * 64 =
    // 65472 bytes, so the 17th starts at 1047552, just inside the limit of 1048575, and is
    // accepted although it ends at 1113024.
    EXPECT_EQ(accepted, 17);
    EXPECT_GT(s.GetValueBufferSize(), 0xFFFFFu);
    // This float would start at 1113024, which does not fit 20 bits. Cut to the field it would
    // read as 64448, inside the first array, so the add is refused instead.
    s.SetFloat(PropName("_SheetTooFar"), 1.0F);
    EXPECT_EQ(s.FindPropertyIndex(PropName("_SheetTooFar"), ShaderPropertySheet::kPropertyFloat), -1);
    EXPECT_NE(log.Text().find("Property (_SheetTooFar) cannot be added"), std::string::npos);
    // Every accepted value still reads at its own offset.
    for (int i = 0; i < s.GetPropertyCount(); i++)
        EXPECT_LE(static_cast<size_t>(s.GetPropertyOffset(i)), 0xFFFFFu);
}

TEST(ShaderPropertySheet, ClearKeepsMemoryWhenAsked)
{
    ShaderPropertySheet s(kMemShader);
    // Reserving first keeps the value buffer from being reallocated by the writes below, which the
    // pointer comparison relies on.
    s.ReservePropertyCount(32);
    s.ReserveValueBuffer(512);
    for (int i = 0; i < 3; i++)
        s.SetVector(PropName("_SheetB"), Vector4f(1, 2, 3, 4));
    const uint8_t* buffer = s.GetValueBuffer();
    s.Clear(true);
    EXPECT_EQ(s.GetPropertyCount(), 0);
    s.SetVector(PropName("_SheetB"), Vector4f(1, 2, 3, 4));
    // The same address after Clear and a new add shows that the allocation was kept and used
    // again.
    EXPECT_EQ(s.GetValueBuffer(), buffer);
}

TEST(DynamicPropertySheet, FlushMergesQueuedVectorsInOnePass)
{
    DynamicPropertySheet s(kMemShader);
    s.SetFloat(PropName("_DynA"), 1.0F);
    s.SetFloat(PropName("_DynB"), 2.0F);
    s.SetVector(PropName("_DynV"), Vector4f(1, 1, 1, 1));
    s.GetOrCreateTextureProperty(PropName("_DynTex"));   // a texture range above the vectors
    // The name is not in the sheet yet, so the value waits in the queue and the sheet becomes
    // dirty until the flush.
    s.SetVectorQueued(PropName("_DynX"), Vector4f(7, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    s.SetVectorQueued(PropName("_DynY"), Vector4f(8, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    EXPECT_TRUE(s.IsDirty());
    EXPECT_TRUE(s.HasQueuedProperty(PropName("_DynX"), ShaderPropertySheet::kPropertyVector));
    // The queue is searched by type as well as by name.
    EXPECT_FALSE(s.HasQueuedProperty(PropName("_DynX"), ShaderPropertySheet::kPropertyFloat));
    // Both queued vectors go to the end of the vector range, in queue order, which moves the
    // texture from index 6 to 8.
    s.FlushQueue();
    EXPECT_FALSE(s.IsDirty());
    const char* order[] = { "_DynA", "_DynB", "_DynV", "_DynTex_ST", "_DynTex_TexelSize", "_DynTex_HDR", "_DynX", "_DynY", "_DynTex" };
    ASSERT_EQ(s.GetPropertyCount(), 9);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(s.GetPropertyName(i), PropName(order[i])) << i;
    // Two floats, six vectors (one set, three auxiliaries, two queued), no matrices, and the
    // texture at 8.
    const int bounds[6] = { 0, 2, 8, 8, 9, 9 };
    for (int t = 0; t < 6; t++)
        EXPECT_EQ(s.GetTypeStart(t), bounds[t]) << t;
    EXPECT_EQ(VectorX(s, "_DynX"), 7.0F);
    EXPECT_EQ(VectorX(s, "_DynY"), 8.0F);
    // The texture's auxiliary indices still name its vectors.
    const ShaderPropertySheet::TextureProperty& t = s.GetTextureAt(s.FindPropertyOffset(PropName("_DynTex"), ShaderPropertySheet::kPropertyTexture));
    // "_ST" is vector 1, after "_DynV", and the range starts at 2, so this is property 3.
    // Appending behind the existing vectors keeps such relative indices right; inserting before
    // them would not.
    EXPECT_EQ(s.GetPropertyName(s.GetTypeStart(1) + t.scaleOffsetIndex), PropName("_DynTex_ST"));
}

TEST(DynamicPropertySheet, FlushOfThePlainCaseGivesTheDocumentedBounds)
{
    DynamicPropertySheet s(kMemShader);
    s.SetFloat(PropName("_DynA"), 1.0F);
    s.SetFloat(PropName("_DynB"), 2.0F);
    s.SetVector(PropName("_DynV"), Vector4f(1, 1, 1, 1));
    s.FlushQueue();   // empty: nothing changes
    s.SetVectorQueued(PropName("_DynX"), Vector4f(7, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    s.SetVectorQueued(PropName("_DynY"), Vector4f(8, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    s.FlushQueue();
    const int bounds[6] = { 0, 2, 5, 5, 5, 5 };
    for (int t = 0; t < 6; t++)
        EXPECT_EQ(s.GetTypeStart(t), bounds[t]) << t;
}

TEST(DynamicPropertySheet, LookupPathSetsInPlaceAndNoLookupDuplicates)
{
    DynamicPropertySheet s(kMemShader);
    s.SetVector(PropName("_DynV"), Vector4f(1, 1, 1, 1));
    // The name is already stored as a vector, so the value is written in place at once and nothing
    // is queued.
    s.SetVectorQueued(PropName("_DynV"), Vector4f(2, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    EXPECT_FALSE(s.IsDirty());
    EXPECT_FALSE(s.HasQueuedProperty(PropName("_DynV"), ShaderPropertySheet::kPropertyVector));
    EXPECT_EQ(VectorX(s, "_DynV"), 2.0F);
    // NoLookup queues without searching the sheet, so a name that is already there ends up twice
    // after the flush. The flag suits names known to be new.
    s.SetVectorQueued(PropName("_DynV"), Vector4f(3, 0, 0, 0), ShaderPropertySheet::kSetFlagNoLookup);
    s.FlushQueue();
    EXPECT_EQ(s.GetTypeCount(ShaderPropertySheet::kPropertyVector), 2);
    EXPECT_EQ(VectorX(s, "_DynV"), 2.0F);   // lookups find the first
}

TEST(DynamicPropertySheet, ClearEmptiesTheQueue)
{
    DynamicPropertySheet s(kMemShader);
    s.SetVectorQueued(PropName("_DynX"), Vector4f(7, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    // Called through the base type on purpose: Clear is virtual, and the queue has to be emptied
    // this way too, or the flush below would add "_DynX" after all.
    ShaderPropertySheet& base = s;
    base.Clear(true);
    EXPECT_FALSE(s.IsDirty());
    s.FlushQueue();
    EXPECT_EQ(s.GetPropertyCount(), 0);
}

namespace
{
    class ShaderPropertySheetTextureTest : public TextureDeviceTest
    {
    protected:
        Vector4f Aux(const ShaderPropertySheet& s, const char* name)
        {
            const int offset = s.FindPropertyOffset(PropName(name), ShaderPropertySheet::kPropertyVector);
            // Unlike VectorX this accepts an absent name and answers with -1 in each component,
            // which no vector in this test holds.
            return offset >= 0 ? s.GetValueAt<Vector4f>(offset) : Vector4f(-1, -1, -1, -1);
        }
    };
}

TEST_F(ShaderPropertySheetTextureTest, TexturesBindTheirOwnOrUnscaledCopyWithItsSize)
{
    // Without support for sizes that are not powers of two, the 100 x 60 texture becomes 128 x 64
    // on the device and also keeps an unscaled copy, giving two IDs to tell apart.
    m_Caps.SetNPOT(kNPOTNone);
    Texture2D* t = MakeFilled(100, 60, kTexFormatRGBA32, Texture2D::kNoMipmap);
    t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ASSERT_TRUE(t->IsUnscaledTextureUploaded());
    ShaderPropertySheet s(kMemShader);
    s.SetTextureWithPlacement(PropName("_SheetMain"), t, Vector2f(2, 3), Vector2f(0.5F, 0));
    const int main = s.FindPropertyOffset(PropName("_SheetMain"), ShaderPropertySheet::kPropertyTexture);
    EXPECT_EQ(s.GetTextureAt(main).texEnv.textureID, t->GetTextureID());
    // The sides are powers of two, so their reciprocals are exact floats and the vectors can be
    // compared with ==.
    EXPECT_EQ(Aux(s, "_SheetMain_TexelSize"), Vector4f(1.0F / 128, 1.0F / 64, 128, 64)) << "the device size";
    EXPECT_EQ(Aux(s, "_SheetMain_ST"), Vector4f(2, 3, 0.5F, 0));

    s.SetTextureUnscaled(PropName("_SheetUnscaled"), t, Vector2f(1, 1), Vector2f(0, 0));
    const int unscaled = s.FindPropertyOffset(PropName("_SheetUnscaled"), ShaderPropertySheet::kPropertyTexture);
    EXPECT_EQ(s.GetTextureAt(unscaled).texEnv.textureID, t->GetUnscaledTextureID());
    EXPECT_NE(t->GetUnscaledTextureID(), t->GetTextureID());
    EXPECT_EQ(Aux(s, "_SheetUnscaled_TexelSize").z, 100.0F) << "the data size";

    s.SetTextureWithNoScaleAndOffset(PropName("_SheetNoST"), t);
    EXPECT_EQ(Aux(s, "_SheetNoST_ST").x, -1.0F) << "no _ST made";
    EXPECT_EQ(Aux(s, "_SheetNoST_TexelSize").z, 128.0F);

    // Unbinding keeps the property: it stays at the same offset with an invalid ID, and its texel
    // size returns to the default. The offset in main has also outlived the two textures added
    // since.
    s.SetTexture(PropName("_SheetMain"), nullptr);
    EXPECT_FALSE(s.GetTextureAt(main).texEnv.textureID.IsValid());
    EXPECT_EQ(Aux(s, "_SheetMain_TexelSize"), Vector4f(1, 1, 1, 1));
}
