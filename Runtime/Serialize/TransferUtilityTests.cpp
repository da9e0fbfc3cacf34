/*
 * Checks the object-level transfer utilities on small classes made for the purpose. The main one
 * has a number, a text, a strong and a weak reference and a list of strong references, so that one
 * Transfer covers the cases that remapping, collecting, copying and type trees must tell apart.
 * The fixture registers the classes, and destroys after each test the objects that were put into
 * m_Objects.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <vector>
#include "Runtime/BaseClasses/ClassDeclaration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"

namespace
{
    class SerializeTestObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(SerializeTestObject, EditorExtension, 324, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        SerializeTestObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        // Counts the calls, so that a test can tell a completed copy from one that was skipped.
        void AwakeFromLoad(AwakeFromLoadMode) override { m_Awakes++; }

        int32_t m_Value = 0;
        core::string m_Text;
        PPtr<Object> m_Strong;
        PPtr<Object> m_Weak;
        std::vector<PPtr<Object> > m_List;
        int m_Awakes = 0;
    };

    template<class TransferFunction>
    void SerializeTestObject::Transfer(TransferFunction& transfer)
    {
        // This order fixes the byte layout that the tests below rely on: the text length at offset
        // 4 and the total size of 44 bytes for a six-letter text and an empty list.
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Strong, "m_Strong", kMetaStrongReference);
        // 0x10 does not contain the strong bit 0x40, so CollectPPtrs must pass this reference by.
        transfer.Transfer(m_Weak, "m_Weak", 0x10);
        transfer.Transfer(m_List, "m_List", kMetaStrongReference);
    }
    IMPLEMENT_OBJECT_SERIALIZE(SerializeTestObject)

    class SerializeOtherTestObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(SerializeOtherTestObject, EditorExtension, 325, false, false)
    public:
        SerializeOtherTestObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    };

    class SerializeNamedTestObject : public NamedObject
    {
        REGISTER_DERIVED_CLASS(SerializeNamedTestObject, NamedObject, 326, false, false)
    public:
        SerializeNamedTestObject(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    };

    class TransferUtilityTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // SetUp runs before each test while a registration outlasts the test, so a class is
            // registered only when its ID is still unknown.
            if (Object::ClassIDToRTTI(SerializeTestObject::GetClassIDStatic()) == nullptr)
                SerializeTestObject::RegisterClass();
            if (Object::ClassIDToRTTI(SerializeOtherTestObject::GetClassIDStatic()) == nullptr)
                SerializeOtherTestObject::RegisterClass();
            if (Object::ClassIDToRTTI(SerializeNamedTestObject::GetClassIDStatic()) == nullptr)
                SerializeNamedTestObject::RegisterClass();
        }
        SerializeTestObject* Make()
        {
            Object* object = Object::Produce(SerializeTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
            // Recorded at once, so that TearDown destroys the object even if an assertion ends the
            // test early.
            m_Objects.push_back(object);
            return static_cast<SerializeTestObject*>(object);
        }
        void TearDown() override
        {
            for (Object* object : m_Objects)
                DestroySingleObject(object);
        }
        std::vector<Object*> m_Objects;
    };

    // Counts the calls per instance ID; maps one ID to another.
    class CountingFunctor : public GenerateIDFunctor
    {
    public:
        // The IDs in the order of the calls, with repeats kept.
        std::vector<int> seen;
        int from = 0, to = 0;
        int GenerateInstanceID(int id, int) override { seen.push_back(id); return id == from ? to : id; }
    };
}

TEST_F(TransferUtilityTest, RemappingVisitsEveryReferenceOnceAndWritesBackOnlyWhenAsked)
{
    SerializeTestObject* a = Make();
    SerializeTestObject* b = Make();
    a->m_Strong = b;
    // An ID chosen to differ from that of b, to show that the functor sees it and hands it back
    // unchanged.
    a->m_Weak = PPtr<Object>(-999);
    a->m_List.push_back(PPtr<Object>(b->GetInstanceID()));
    a->m_List.push_back(PPtr<Object>(0));
    CountingFunctor functor;
    functor.from = b->GetInstanceID();
    functor.to = 12345;
    {
        // With false the functor is asked but its answers are dropped, which is why m_Strong still
        // names b after this block.
        RemapPPtrTransfer transfer(0, false);
        transfer.SetGenerateIDFunctor(&functor);
        a->VirtualRedirectTransfer(transfer);
    }
    // The calls follow the order of Transfer: strong, weak, then the two list elements. b appears
    // twice because remapping does not filter repeats, and the null reference 0 is passed on too.
    EXPECT_EQ(std::vector<int>({b->GetInstanceID(), -999, b->GetInstanceID(), 0}), functor.seen);
    EXPECT_EQ(b->GetInstanceID(), a->m_Strong.GetInstanceID());
    // The same functor with true: both references to b become 12345, and -999 comes back as it
    // was.
    RemapPPtrTransfer transfer(0, true);
    transfer.SetGenerateIDFunctor(&functor);
    a->VirtualRedirectTransfer(transfer);
    EXPECT_EQ(12345, a->m_Strong.GetInstanceID());
    EXPECT_EQ(12345, a->m_List[0].GetInstanceID());
    EXPECT_EQ(-999, a->m_Weak.GetInstanceID());
}

TEST_F(TransferUtilityTest, CollectPPtrsFollowsStrongReferencesOnce)
{
    SerializeTestObject* a = Make();
    SerializeTestObject* b = Make();
    SerializeTestObject* weakOnly = Make();
    SerializeTestObject* alone = Make();
    a->m_Strong = b;
    b->m_Strong = a;  // a cycle
    a->m_Weak = weakOnly;
    std::set<int> ids;
    CollectPPtrs(*a, ids);
    // The starting object is included, the cycle ends after two objects, and weakOnly is left out
    // although a refers to it.
    EXPECT_EQ(std::set<int>({a->GetInstanceID(), b->GetInstanceID()}), ids);
    std::set<int> single;
    CollectPPtrs(*alone, single);
    EXPECT_EQ(std::set<int>({alone->GetInstanceID()}), single);
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectPPtrs(*a, objects);
    ASSERT_EQ(2u, objects.size());
    // The objects come out of a std::set of IDs, hence the ascending order.
    EXPECT_LT(objects[0]->GetInstanceID(), objects[1]->GetInstanceID());
}

TEST_F(TransferUtilityTest, CopySerializedThroughByteArrays)
{
    SerializeTestObject* a = Make();
    SerializeTestObject* b = Make();
    a->m_Value = 42;
    a->m_Text = "copied";
    a->m_Strong = b;
    CopySerialized(*a, *b);
    EXPECT_EQ(42, b->m_Value);
    EXPECT_STREQ("copied", b->m_Text.c_str());
    // The reference is copied as an ID, so b now refers to itself, just as a refers to b.
    EXPECT_EQ(b->GetInstanceID(), b->m_Strong.GetInstanceID());
    // The one call comes from CompletedReadObjectFromVector at the end of the copy.
    EXPECT_EQ(1, b->m_Awakes);
    // Equal states: nothing is read, nothing is awakened.
    CopySerializedIfDifferent(*a, *b);
    EXPECT_EQ(1, b->m_Awakes);

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*a, bytes);
    // In order: 4 for the number, 4 for the text length, 8 for six letters with 2 bytes of
    // padding, 12 for each of the two references, and 4 for the count of the empty list, 44 in
    // all.
    EXPECT_EQ(4u + 4u + 8u + 12u + 12u + 4u, bytes.size());
    SerializeTestObject* c = Make();
    ReadObjectFromVector(*c, bytes);
    EXPECT_STREQ("copied", c->m_Text.c_str());
}

TEST_F(TransferUtilityTest, ReadObjectFromVectorReportsAFailedReadToItsCaller)
{
    SerializeTestObject* a = Make();
    a->m_Value = 42;
    a->m_Text = "copied";
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*a, bytes);
    SerializeTestObject* whole = Make();
    EXPECT_TRUE(ReadObjectFromVector(*whole, bytes));

    // A keep of 0 means that the array is not cut. The first case stores the true length 6, so
    // only the cut does the damage.
    struct Case { const char* what; size_t keep; int32_t textLength; };
    // Cutting to 10 bytes leaves the number, the text length and 2 of the 6 letters. The other
    // cases keep all 44 bytes and damage only the length.
    const Case cases[] = {
        {"cut inside the text", 10, 6},
        {"a text length beyond the bytes", 0, 1000},
        {"a negative text length", 0, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from its own copy of the intact bytes.
        dynamic_array<uint8_t> damaged(bytes, kMemTempAlloc);
        // Offset 4 skips m_Value and lands on the text length, stored in the machine's own byte
        // order because the writer does not swap.
        memcpy(damaged.data() + 4, &c.textLength, 4);
        if (c.keep != 0)
            damaged.resize_uninitialized(c.keep);
        SerializeTestObject* b = Make();
        SerializeLogCapture log;
        EXPECT_FALSE(ReadObjectFromVector(*b, damaged));
        // One message per failed read: the reader reports the cause and ReadObjectFromVector must
        // not add a second report of it.
        EXPECT_EQ(1u, log.Count("is corrupted!"));
    }
}

TEST_F(TransferUtilityTest, CopySerializedRefusesDifferentClasses)
{
    SerializeTestObject* a = Make();
    a->m_Value = 5;
    Object* other = Object::Produce(SerializeOtherTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(nullptr, other);
    // Not created through Make, so it has to be added by hand for TearDown to destroy it.
    m_Objects.push_back(other);
    SerializeLogCapture log;
    CopySerialized(*a, *other);
    EXPECT_EQ(1u, log.Count("Source and Destination Types do not match"));
    EXPECT_EQ(0, a->m_Awakes);
}

TEST_F(TransferUtilityTest, GenerateTypeTreeOfAnObject)
{
    SerializeTestObject* a = Make();
    TypeTree tree;
    GenerateTypeTree(*a, tree, 0);
    TypeTreeIterator root = tree.Root();
    EXPECT_TRUE(root.Name() == "Base");
    EXPECT_TRUE(root.Type() == "SerializeTestObject");
    TypeTreeIterator value = root.Children();
    EXPECT_TRUE(value.Name() == "m_Value");
    // The byte offset of a field is its distance from the start of the object in memory, not its
    // place in the written bytes.
    EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<char*>(&a->m_Value) - reinterpret_cast<char*>(a)), value.ByteOffset());
    TypeTreeIterator strong = FindAttributeInTypeTreeNoArrays(root, "m_Strong");
    EXPECT_TRUE(strong.Type() == "PPtr<Object>");
    // The flag given to Transfer must arrive in the node, since it is kept with the tree.
    EXPECT_TRUE(strong.GetNode()->m_MetaFlag & kMetaStrongReference);
    EXPECT_TRUE(strong.Children().Name() == "m_FileID");
    // The same 12 bytes that a reference takes in the written form.
    EXPECT_EQ(12, strong.GetNode()->m_ByteSize);
}

// A named object stores its base's form, then the name as an aligned string;
// a name read back is the object's name.
TEST_F(TransferUtilityTest, NamedObjectStoresItsNameAsAnAlignedString)
{
    Object* written = Object::Produce(SerializeNamedTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    Object* read = Object::Produce(SerializeNamedTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    m_Objects.push_back(written);
    m_Objects.push_back(read);
    written->SetName("Crate");

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*written, bytes);
    // The length 5 as four bytes with the lowest first, the five letters, then three zeros that
    // bring 9 up to 12.
    const uint8_t expected[] = {5, 0, 0, 0, 'C', 'r', 'a', 't', 'e', 0, 0, 0};
    ASSERT_EQ(sizeof(expected), bytes.size());
    EXPECT_EQ(0, memcmp(expected, bytes.data(), sizeof(expected)));

    ReadObjectFromVector(*read, bytes);
    EXPECT_STREQ("Crate", read->GetName());
}
