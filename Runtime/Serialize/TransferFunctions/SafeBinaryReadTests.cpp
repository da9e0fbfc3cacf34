// The safe reader: structures written in one layout (with the tree the
// describing transferer makes of it) and read back in another, in both byte
// orders; renames, converters, hostile element counts, versions and the
// object redirect.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
// Field lists and transfer statements contain commas, as in {"x", "yz"}, so each is passed in its
// own parentheses to stay one macro argument. Written directly before such an argument, this macro
// takes the parentheses off again.
#define SAFE_UNPAREN(...) __VA_ARGS__
#define SAFE_TEST_STRUCT(NAME, FIELDS, TRANSFERS) \
    struct NAME \
    { \
        DECLARE_SERIALIZE(NAME) \
        SAFE_UNPAREN FIELDS \
    }; \
    template<class TransferFunction> void NAME::Transfer(TransferFunction& transfer) { SAFE_UNPAREN TRANSFERS }

    // The initialisers play two parts. In a layout that is written they are the stored values; in
    // one that is read into they mark a field the reader left alone, such as c = 42 here or l = 99
    // in BasicsChanged. A marker must therefore differ from the value stored under the same name:
    // Basics stores l as 5. BasicsChanged also has no Align call, although three padding bytes
    // follow the stored bits; the stored layout has to account for them.
    SAFE_TEST_STRUCT(Pair2, (int32_t a = 1; float b = 2.5f;),
                     (transfer.Transfer(a, "a"); transfer.Transfer(b, "b");))
    SAFE_TEST_STRUCT(Pair2Added, (int32_t a = 0; float b = 0; int32_t c = 42;),
                     (transfer.Transfer(a, "a"); transfer.Transfer(b, "b"); transfer.Transfer(c, "c");))
    SAFE_TEST_STRUCT(Removed, (int32_t a = 3; std::vector<core::string> words{"x", "yz"}; core::string text = "gone";
                     std::vector<int32_t> numbers{7, 8, 9}; uint8_t flag = 1; float b = 4.5f;),
                     (transfer.Transfer(a, "a"); transfer.Transfer(words, "words"); transfer.Transfer(text, "text");
                     transfer.Transfer(numbers, "numbers"); transfer.Transfer(flag, "flag"); transfer.Align();
                     transfer.Transfer(b, "b");))
    SAFE_TEST_STRUCT(Reordered, (float b = 0; int32_t a = 0;),
                     (transfer.Transfer(b, "b"); transfer.Transfer(a, "a");))
    SAFE_TEST_STRUCT(Basics, (int32_t i = -7; uint32_t u = 5; double d = 0.1; float f = 2.0f; int64_t l = 5; uint8_t bits = 3;
                     int32_t big = -70000;),
                     (transfer.Transfer(i, "i"); transfer.Transfer(u, "u"); transfer.Transfer(d, "d"); transfer.Transfer(f, "f");
                     transfer.Transfer(l, "l"); transfer.Transfer(bits, "bits"); transfer.Align(); transfer.Transfer(big, "big");))
    SAFE_TEST_STRUCT(BasicsChanged, (float i = 0; bool u = false; float d = 0; double f = 0; int32_t l = 99; int32_t bits = 0;
                     int16_t big = 0;),
                     (transfer.Transfer(i, "i"); transfer.Transfer(u, "u"); transfer.Transfer(d, "d"); transfer.Transfer(f, "f");
                     transfer.Transfer(l, "l"); transfer.Transfer(bits, "bits"); transfer.Transfer(big, "big");))
    SAFE_TEST_STRUCT(Element, (int32_t v = 0;),
                     (transfer.Transfer(v, "v");))
    // The same element type in a later layout: its field became a float.
    struct ElementFloat
    {
        // The type name equals that of the stored element, so what differs between the two layouts
        // is the type of v, and the conversion from int to float happens inside each element.
        static const char* GetTypeString() { return "Element"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(v, "v"); }
        float v = 0;
    };
    // ArraysChanged leaves out the Align that Arrays makes after shorts. Further down,
    // Versioned::Transfer must call SetVersion before it asks about versions, and it keeps the
    // answers in storedOld and current, which are not transferred themselves, so a test can look
    // at them after a read.
    SAFE_TEST_STRUCT(Arrays, (std::vector<int32_t> ints{1, -2, 3}; std::vector<int16_t> shorts{-4, 5};
                     std::vector<Element> elements{Element{6}, Element{-7}}; std::vector<core::string> words{"one", "", "three"};),
                     (transfer.Transfer(ints, "ints"); transfer.Transfer(shorts, "shorts"); transfer.Align();
                     transfer.Transfer(elements, "elements"); transfer.Transfer(words, "words");))
    SAFE_TEST_STRUCT(ArraysChanged, (std::vector<float> ints; std::vector<int32_t> shorts; std::vector<ElementFloat> elements;
                     std::vector<core::string> words;),
                     (transfer.Transfer(ints, "ints"); transfer.Transfer(shorts, "shorts"); transfer.Transfer(elements, "elements");
                     transfer.Transfer(words, "words");))
    SAFE_TEST_STRUCT(OldNamed, (int32_t m_Old = 11; int32_t m_Mine = 12;),
                     (transfer.Transfer(m_Old, "m_Old"); transfer.Transfer(m_Mine, "m_Mine");))
    SAFE_TEST_STRUCT(NewNamed, (int32_t m_New = 0; int32_t m_Theirs = 0;),
                     (transfer.Transfer(m_New, "m_New"); transfer.Transfer(m_Theirs, "m_Theirs");))
    SAFE_TEST_STRUCT(Mapped, (std::map<core::string, int32_t> table{{"a", 1}, {"bc", 2}}; int32_t after = 5;),
                     (transfer.Transfer(table, "table"); transfer.Transfer(after, "after");))
    SAFE_TEST_STRUCT(Versioned, (int32_t value = 0; int storedOld = 0; int current = 0;),
                     (transfer.SetVersion(2); storedOld = transfer.IsOldVersion(1); current = transfer.IsCurrentVersion();
                     transfer.Transfer(value, "value");))
    SAFE_TEST_STRUCT(CountThenValue, (std::vector<int32_t> numbers{1, 2}; int32_t after = 9;),
                     (transfer.Transfer(numbers, "numbers"); transfer.Transfer(after, "after");))
    SAFE_TEST_STRUCT(OnlyAfter, (int32_t after = -1;),
                     (transfer.Transfer(after, "after");))
    SAFE_TEST_STRUCT(WordsThenValue, (std::vector<core::string> words{"a", "b"}; int32_t after = 9;),
                     (transfer.Transfer(words, "words"); transfer.Transfer(after, "after");))
    SAFE_TEST_STRUCT(Named, (Named() {} int16_t id = 0; core::string name; std::vector<int32_t> values;),
                     (transfer.Transfer(id, "id"); transfer.Align(); transfer.Transfer(name, "name");
                     transfer.Transfer(values, "values");))
    SAFE_TEST_STRUCT(ManyNamed, (int32_t before = 0; std::vector<Named> items; int32_t after = 0;),
                     (transfer.Transfer(before, "before"); transfer.Transfer(items, "items"); transfer.Transfer(after, "after");))
    SAFE_TEST_STRUCT(Outer, (int32_t first = 4; Pair2 inner; int32_t after = 6;),
                     (transfer.Transfer(first, "first"); transfer.Transfer(inner, "inner"); transfer.Transfer(after, "after");))
#undef SAFE_TEST_STRUCT
#undef SAFE_UNPAREN

    // The stored bytes (in the chosen byte order) and tree of a value.
    template<class T>
    struct Stored
    {
        // The bytes and the tree belong together: every read passes both, and a test that damages
        // one of them leaves the other as it was written.
        dynamic_array<uint8_t> bytes{kMemTempAlloc};
        TypeTree tree{kMemTempAlloc};
        Stored(T value, bool swap)
        {
            // The value is written in native order first, because swapping needs the finished tree
            // to know how wide each field is.
            WriteValueAndTree(value, T::GetTypeString(), 0, bytes, tree);
            if (swap)
                SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), true, nullptr, std::string(), 0);
        }
    };

    // Reads into an object the caller owns, so fields that are not found keep what the caller put
    // there. The result is the position at which the cache ended, which equals the byte count when
    // everything was consumed. With names left null, no table of the reader's own takes part and
    // only global renames can apply.
    template<class T, class R>
    size_t ReadSafely(Stored<T>& stored, R& read, bool swap, AllowNameConversions* names = nullptr)
    {
        MemoryCacheReader cacher(stored.bytes);
        SafeBinaryRead reader;
        reader.m_AllowNameConversions = names;
        // The order matters: Init ties the reader to the tree and hands out its cache, InitRead
        // gives that cache the bytes, and only then can a transfer run. End comes last, while the
        // cacher is still alive.
        CachedReader& cache = reader.Init(stored.tree.Root(), 0, stored.bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, stored.bytes.size());
        reader.Transfer(read, "Base");
        return cache.End();
    }

    // Starts from a default-constructed R, so an initialiser that survives shows that its field
    // was not read. Tests that need a prepared target, a rename table or the end position call
    // ReadSafely themselves.
    template<class T, class R>
    R ReadAs(const T& value, bool swap)
    {
        Stored<T> stored(value, swap);
        R read;
        ReadSafely(stored, read, swap);
        return read;
    }

    // Base of a two-level hierarchy. The renamed field m_After lives here, while the object that
    // is read is a SafeReadDerived, so the rename has to reach the derived class.
    class SafeReadBase : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(SafeReadBase, EditorExtension, 317, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        SafeReadBase(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        int32_t m_After = 0;
    };
    template<class TransferFunction>
    void SafeReadBase::Transfer(TransferFunction& transfer)
    {
        // The tree of BeforeRename holds m_Before alone, so whatever the bases ask for here has no
        // stored counterpart.
        Super::Transfer(transfer);
        transfer.Transfer(m_After, "m_After");
    }
    IMPLEMENT_OBJECT_SERIALIZE(SafeReadBase)

    class SafeReadDerived : public SafeReadBase
    {
        // Adds no Transfer of its own; m_After is read through the one inherited from
        // SafeReadBase.
        REGISTER_DERIVED_CLASS(SafeReadDerived, SafeReadBase, 318, false, false)
    public:
        SafeReadDerived(const MemLabelId& label, ObjectCreationMode mode) : SafeReadBase(label, mode) {}
    };

    struct BeforeRename
    {
        // The type name given here is that of the derived class, not of this struct, so the stored
        // tree passes for an earlier layout of SafeReadDerived.
        DECLARE_SERIALIZE(SafeReadDerived)
        int32_t m_Before = 31;
    };
    template<class TransferFunction>
    void BeforeRename::Transfer(TransferFunction& transfer) { transfer.Transfer(m_Before, "m_Before"); }

    class SafeBinaryReadTest : public testing::TestWithParam<bool>
    {
    protected:
        // Runs before each test of the fixture. Repeating it is harmless: a second call leaves the
        // converter count unchanged, as the converter test below checks.
        void SetUp() override { InitializeStdConverters(); }
        bool Swap() const { return GetParam(); }
    };
}

TEST_P(SafeBinaryReadTest, SchemaEvolutionTable)
{
    {
        SCOPED_TRACE("a field added after the file was written keeps its default");
        Pair2Added read = ReadAs<Pair2, Pair2Added>(Pair2(), Swap());
        EXPECT_EQ(1, read.a);
        EXPECT_EQ(2.5f, read.b);
        EXPECT_EQ(42, read.c);
    }
    {
        SCOPED_TRACE("removed fields, arrays and text among them, are walked over");
        // Strings and arrays have no fixed size, so b can only be located by following the stored
        // counts of words, text and numbers, then the single flag byte and its padding.
        Pair2 read = ReadAs<Removed, Pair2>(Removed(), Swap());
        EXPECT_EQ(3, read.a);
        EXPECT_EQ(4.5f, read.b);
    }
    {
        SCOPED_TRACE("fields asked for in another order are still found");
        // The stored a takes bytes 0 to 3 and b bytes 4 to 7. Asking for b first means reading at
        // 4 and then going back to 0 for a.
        Reordered read = ReadAs<Pair2, Reordered>(Pair2(), Swap());
        EXPECT_EQ(1, read.a);
        EXPECT_EQ(2.5f, read.b);
    }
    {
        SCOPED_TRACE("basic types changed go through the converters; SInt64 has none");
        BasicsChanged read = ReadAs<Basics, BasicsChanged>(Basics(), Swap());
        EXPECT_EQ(-7.0f, read.i);
        EXPECT_TRUE(read.u);
        // Narrowing the double 0.1 gives the float nearest to it, the same value as the literal
        // 0.1f, so an exact comparison holds.
        EXPECT_EQ(0.1f, read.d);
        EXPECT_EQ(2.0, read.f);
        // The stored 5 is dropped: without a converter the field counts as unreadable and keeps
        // its initialiser.
        EXPECT_EQ(99, read.l);
        EXPECT_EQ(3, read.bits);
        // The conversion wraps and does not clamp: -70000 + 65536 = -4464. The value is also
        // stored behind the padding of bits, so a missed alignment would show here.
        EXPECT_EQ(static_cast<int16_t>(-70000), read.big);
    }
    {
        SCOPED_TRACE("element types changed are converted element by element");
        ArraysChanged read = ReadAs<Arrays, ArraysChanged>(Arrays(), Swap());
        EXPECT_EQ((std::vector<float>{1.0f, -2.0f, 3.0f}), read.ints);
        // In the swapped run each element has to be swapped as the two bytes it was stored in and
        // widened afterwards; the other way round, -4 would not come out.
        EXPECT_EQ((std::vector<int32_t>{-4, 5}), read.shorts);
        ASSERT_EQ(2u, read.elements.size());
        EXPECT_EQ(6.0f, read.elements[0].v);
        EXPECT_EQ(-7.0f, read.elements[1].v);
        ASSERT_EQ(3u, read.words.size());
        EXPECT_STREQ("three", read.words[2].c_str());
    }
    {
        SCOPED_TRACE("the same layout reads back unchanged, maps included");
        Arrays same = ReadAs<Arrays, Arrays>(Arrays(), Swap());
        EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), same.ints);
        EXPECT_EQ(-7, same.elements[1].v);
        Mapped source;
        source.table["zz"] = -3;
        Mapped empty;
        // A default Mapped already holds "a", "bc" and after = 5. Clearing them makes sure that
        // what is compared came from the stored bytes.
        empty.table.clear();
        empty.after = 0;
        Stored<Mapped> stored(source, Swap());
        ReadSafely(stored, empty, Swap());
        EXPECT_EQ(source.table, empty.table);
        EXPECT_EQ(5, empty.after);
    }
}

TEST_P(SafeBinaryReadTest, LongArraysInTodaysLayoutReadTheSameValuesAsFieldByField)
{
    ManyNamed source;
    source.before = -1;
    source.after = 77;
    // The items differ in size on purpose: names run from 0 to 4 characters and values from 0 to 3
    // entries, so no item can be found by a fixed stride. Item 7, for example, has id 21, name
    // "nn" and values 700, 701 and 702.
    for (int i = 0; i < 20; i++)
    {
        Named item;
        item.id = static_cast<int16_t>(i * 3);
        item.name = std::string(static_cast<size_t>(i % 5), 'n').c_str();
        for (int v = 0; v < i % 4; v++)
            item.values.push_back(i * 100 + v);
        source.items.push_back(item);
    }
    Stored<ManyNamed> stored(source, Swap());
    ManyNamed read;
    // Ending exactly at the last byte shows that no padding or element was skipped or read twice.
    EXPECT_EQ(stored.bytes.size(), ReadSafely(stored, read, Swap()));
    EXPECT_EQ(-1, read.before);
    EXPECT_EQ(77, read.after);
    ASSERT_EQ(20u, read.items.size());
    for (size_t i = 0; i < 20; i++)
    {
        EXPECT_EQ(source.items[i].id, read.items[i].id);
        EXPECT_STREQ(source.items[i].name.c_str(), read.items[i].name.c_str());
        EXPECT_EQ(source.items[i].values, read.items[i].values);
    }

    // A hostile count inside one of them is refused there as well.
    SerializeLogCapture log;
    // The count is put into the stored order, so that both runs decode it as 0x7FFFFFFF. It goes
    // to offset 4 + 4 + 2 + 2 = 12, where the length of the first name stands.
    const uint32_t hostile = Swap() ? SwapEndianBytes32(0x7FFFFFFF) : 0x7FFFFFFF;
    // The first item's name: after "before", the item count, the id and its padding.
    memcpy(stored.bytes.data() + 12, &hostile, 4);
    ManyNamed damaged;
    ReadSafely(stored, damaged, Swap());
    EXPECT_EQ(1u, log.Count("is corrupted!"));
    // The item count at offset 4 was not touched, so the container still gets its 20 items; the
    // refusal empties the damaged name and does not shrink the array around it.
    EXPECT_EQ(20u, damaged.items.size());
    EXPECT_TRUE(damaged.items[0].name.empty());
}

TEST_P(SafeBinaryReadTest, RenamedFieldsAreReadThroughOwnAndGlobalTables)
{
    Stored<OldNamed> stored(OldNamed(), Swap());
    NewNamed none;
    ReadSafely(stored, none, Swap());
    // Only m_New is checked. The global rename registered below is not taken out again, so by the
    // second byte order m_Theirs may already be filled at this point.
    EXPECT_EQ(0, none.m_New);

    AllowNameConversions* own = CreateAllowNameConversions();
    RegisterAllowNameConversion(own, "NewNamed", "m_Old", "m_New");
    // The same rename is registered twice on purpose: a duplicate must neither fail nor change the
    // lookup.
    RegisterAllowNameConversion(own, "NewNamed", "m_Old", "m_New");
    NewNamed viaOwn;
    ReadSafely(stored, viaOwn, Swap(), own);
    EXPECT_EQ(11, viaOwn.m_New);
    // The table belongs to the test. It can go now because the reader that pointed to it ended
    // with ReadSafely.
    DestroyAllowNameConversions(own);

    RegisterAllowNameConversion("NewNamed", "m_Mine", "m_Theirs");
    NewNamed viaGlobal;
    ReadSafely(stored, viaGlobal, Swap());
    EXPECT_EQ(12, viaGlobal.m_Theirs);
    // The rename from the own table must not have leaked into the global one, so m_Old is no
    // longer found for m_New.
    EXPECT_EQ(0, viaGlobal.m_New);
    // The lookup goes by class name and new field name and yields the old names accepted for it; a
    // class without renames gives null.
    EXPECT_TRUE(IsNameConversionAllowed(GetAllowNameConversions(GetGlobalAllowNameConversions(), "NewNamed", "m_Theirs"), "m_Mine"));
    EXPECT_EQ(nullptr, GetAllowNameConversions(GetGlobalAllowNameConversions(), "Other", "m_Theirs"));
}

TEST_P(SafeBinaryReadTest, RenamesRegisteredForABaseClassHoldInDerivedClasses)
{
    // The test runs once per byte order in the same process, and the classes are to be registered
    // only the first time. The base comes before the derived class, and the derivation data is set
    // up after both are known.
    if (Object::ClassIDToRTTI(SafeReadDerived::GetClassIDStatic()) == nullptr)
    {
        SafeReadBase::RegisterClass();
        SafeReadDerived::RegisterClass();
        Object::IsDerivedFromImpl::Init();
    }
    RegisterAllowNameConversionInDerivedTypes("SafeReadBase", "m_Before", "m_After");
    // The rename holds for the named base class as well, not just for the classes below it.
    EXPECT_NE(nullptr, GetAllowNameConversions(GetGlobalAllowNameConversions(), "SafeReadBase", "m_After"));
    Stored<BeforeRename> stored(BeforeRename(), Swap());
    Object* object = Object::Produce(SafeReadDerived::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(nullptr, object);
    MemoryCacheReader cacher(stored.bytes);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(stored.tree.Root(), 0, stored.bytes.size(), Swap() ? kTransferSwapEndianness : 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, stored.bytes.size());
    // The call goes through the virtual redirect, so the object picks its own Transfer although
    // only an Object pointer is at hand. ReadSafely would call the reader with a type fixed at
    // compile time.
    object->VirtualRedirectTransfer(reader);
    cache.End();
    // The value 31 was stored as m_Before. The cast is valid because Produce was given the class
    // ID of SafeReadDerived.
    EXPECT_EQ(31, static_cast<SafeReadDerived*>(object)->m_After);
    DestroySingleObject(object);
}

TEST_P(SafeBinaryReadTest, HostileElementCountsAreRefusedAsCorruption)
{
    struct Case
    {
        const char* what;
        uint32_t count;
    };
    // As a signed count, 0xFFFFFFFF is -1. 0x7FFFFFFF is positive, but multiplied by the element
    // size it no longer fits 32 bits. 6 is a plausible number that simply needs more bytes than
    // are left.
    const Case cases[] = {{"negative", 0xFFFFFFFFu}, {"beyond the bytes", 0x7FFFFFFF}, {"just beyond", 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            // Read into a container: it stays empty and the reader reports.
            SerializeLogCapture log;
            // Stored are the count, two numbers and after: 4 + 8 + 4 = 16 bytes. Behind the count
            // lie 12 bytes, room for three numbers, so a count of 6, needing 24 bytes, has to be
            // refused.
            Stored<CountThenValue> stored(CountThenValue(), Swap());
            uint32_t count = Swap() ? SwapEndianBytes32(c.count) : c.count;
            memcpy(stored.bytes.data(), &count, 4);
            CountThenValue read;
            // The initialiser fills numbers with two entries, which would otherwise hide whether
            // the reader left the container empty.
            read.numbers.clear();
            ReadSafely(stored, read, Swap());
            EXPECT_TRUE(read.numbers.empty());
            EXPECT_EQ(1u, log.Count("is corrupted!"));
        }
        {
            // Walked over: the field after it cannot be found, and the walk ends.
            SerializeLogCapture log;
            // Strings are used because each has its own length, so the walk must visit every
            // element to get past the array. Six of them need at least 24 bytes for their lengths
            // alone, more than follows the count.
            Stored<WordsThenValue> stored(WordsThenValue(), Swap());
            uint32_t count = Swap() ? SwapEndianBytes32(c.count) : c.count;
            memcpy(stored.bytes.data(), &count, 4);
            OnlyAfter read;
            ReadSafely(stored, read, Swap());
            // 9 is the stored value; seeing it would mean that the walk had got past the damaged
            // array and found the field.
            EXPECT_NE(9, read.after);
            EXPECT_EQ(1u, log.Count("is corrupted!"));
        }
    }
}

TEST_P(SafeBinaryReadTest, VersionsCompareTheStoredVersion)
{
    Versioned stored;
    Stored<Versioned> bytes(stored, Swap());
    // The stored tree was written by a class that declared version 2.
    EXPECT_EQ(2, bytes.tree.GetNode(0).m_Version);
    // The version is kept in the tree, so lowering it in the root node is enough to make the data
    // look older; the bytes stay the same.
    bytes.tree.GetMutableNode(bytes.tree.Root()).m_Version = 1;
    Versioned read;
    ReadSafely(bytes, read, Swap());
    // The class still declares version 2 while the root now says 1, so IsOldVersion(1) holds and
    // IsCurrentVersion does not.
    EXPECT_EQ(1, read.storedOld);
    EXPECT_EQ(0, read.current);
}

// Runs each parameterised test twice, with the byte order in its name. The TEST_P further down is
// included too, since googletest expands the parameters only when it starts up.
INSTANTIATE_TEST_SUITE_P(ByteOrder, SafeBinaryReadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

TEST(SafeBinaryReadConverters, SeventyFiveStandardConvertersAndNoneFromSInt64)
{
    // Other tests in the process may have filled the table already, so it is emptied to count from
    // zero. The test leaves it filled again.
    CleanupConverterTable();
    EXPECT_EQ(0u, GetConverterCount());
    InitializeStdConverters();
    EXPECT_EQ(75u, GetConverterCount());
    InitializeStdConverters();
    EXPECT_EQ(75u, GetConverterCount());
    // The stored type comes first, the wanted type second. This missing pair is why l keeps 99 in
    // the schema table test.
    EXPECT_EQ(nullptr, FindConverter("SInt64", "int"));
    EXPECT_EQ(nullptr, FindConverter("float", "int"));
    // Identical types have a converter of their own, and the unsigned 64-bit type can be converted
    // although the signed one cannot.
    EXPECT_NE(nullptr, FindConverter("bool", "bool"));
    EXPECT_NE(nullptr, FindConverter("UInt64", "SInt8"));
}

TEST(SafeBinaryReadRoot, ARootStoredUnderAnotherNameIsReportedAndRead)
{
    SerializeLogCapture log;
    Pair2 value;
    value.a = 77;
    Stored<Pair2> stored(value, false);
    // Only the name of the root changes; its type remains Pair2, so the fields below still match.
    // ReadSafely asks for "Base", which no longer agrees with the stored name.
    stored.tree.AssignNameString(stored.tree.Root(), "Other");
    Pair2 read;
    // Set to 0 so that neither the default 1 nor an earlier value can pass for the stored 77.
    read.a = 0;
    ReadSafely(stored, read, false);
    EXPECT_EQ(77, read.a);
    EXPECT_EQ(1u, log.Count("name != m_OldBaseType.Name ()"));
}

TEST(SafeBinaryReadNested, ANestedReaderReadsTheFieldItsParentHasOpen)
{
    Outer source;
    source.inner.a = 123;
    source.inner.b = -1.5f;
    Stored<Outer> stored(source, false);
    MemoryCacheReader cacher(stored.bytes);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(stored.tree.Root(), 0, stored.bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, stored.bytes.size());
    // Opens the root by hand, as Transfer would do, because the nested reader needs a parent that
    // stands in the middle of its data. Both opens are asserted, since nothing after them makes
    // sense without an open field.
    ASSERT_EQ(SafeBinaryRead::kMatchesType, reader.BeginTransfer("Base", "Outer", nullptr, true));
    ASSERT_EQ(SafeBinaryRead::kFastPathMatchesType, reader.BeginTransfer("inner", "Pair2", nullptr, false));
    SafeBinaryRead nested;
    // The nested reader takes its tree position and data from the field the parent has open, so it
    // must be set up and used between BeginTransfer and EndTransfer for "inner". It gets no
    // InitRead or End of its own.
    nested.Init(reader);
    Pair2 inner;
    inner.a = 0;
    nested.Transfer(inner, "inner");
    reader.EndTransfer();
    // A field that is not stored: nothing to end.
    EXPECT_EQ(SafeBinaryRead::kNotFound, reader.BeginTransfer("missing", "int", nullptr, false));
    int32_t after = 0;
    // The stored offset is 4 + 8 = 12. Reading it through the parent shows that the nested reader
    // left the parent usable.
    reader.Transfer(after, "after");
    reader.EndTransfer();
    cache.End();
    EXPECT_EQ(123, inner.a);
    EXPECT_EQ(-1.5f, inner.b);
    EXPECT_EQ(6, after);
}

// As in the streamed form: whatever byte a damaged file holds where a
// boolean is stored, the value read is 0 or 1 in memory, through the field
// path and the one-read path of an array stored as laid out in memory.
TEST_P(SafeBinaryReadTest, StoredBooleansReadAsZeroOrOneWhateverTheByte)
{
    StoredFlags source;
    source.flags.resize_initialized(3, true);
    // Writing proper booleans first gives a valid layout whose single bytes are damaged
    // afterwards.
    Stored<StoredFlags> stored(source, Swap());
    // flag, padding, count, three flags, padding, after.
    ASSERT_EQ(16u, stored.bytes.size());
    // The size check above guards these fixed positions: 1 + 3 + 4 puts the three flags at 8, 9
    // and 10. They are single bytes, so the same patches serve both byte orders.
    stored.bytes[0] = 32;
    stored.bytes[8] = 255;
    stored.bytes[9] = 0;
    stored.bytes[10] = 7;
    StoredFlags read;
    read.flag = false;
    ReadSafely(stored, read, Swap());
    // The four bytes of this value all differ, so a wrong byte order or a missed padding byte
    // after the flags would show.
    EXPECT_EQ(0x0A0B0C0D, read.after);
    // The byte in memory is examined because a bool holding 32 could still test as true, and a
    // plain comparison would not tell it from a proper 1.
    EXPECT_EQ(1, ByteInMemoryOfBool(read.flag));
    ASSERT_EQ(3u, read.flags.size());
    EXPECT_EQ(1, ByteInMemoryOfBool(read.flags[0]));
    EXPECT_EQ(0, ByteInMemoryOfBool(read.flags[1]));
    EXPECT_EQ(1, ByteInMemoryOfBool(read.flags[2]));
}
