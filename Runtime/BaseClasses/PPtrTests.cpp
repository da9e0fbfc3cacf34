/*
 * Checks how PPtr and ImmediatePtr turn instance IDs into objects, and what they store when
 * transferred. The fixture installs a fake persistent manager that serves one object and records
 * the IDs it is asked for, so a test can tell whether a look-up was answered from the ID table or
 * reached the manager. A fake transfer stands in for the serializer: the same two ID fields are
 * its input when reading and its output when writing. Objects made by a test are destroyed by it,
 * while the manager lives in the fixture.
 */
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Testing/LogCapture.h"

namespace
{
    // Counts what the object model asks; knows one file object.
    class CountingPersistentManager : public PersistentManager
    {
    public:
        // Misses are recorded as well as hits, so the whole vector can be compared for both order
        // and count.
        std::vector<int> reads;
        std::vector<int> preallocations;
        Object* fileObject = nullptr;
        int fileObjectID = 0;

        bool IsObjectAvailable(int instanceID) override { return instanceID == fileObjectID; }
        Object* ReadObject(int instanceID, int) override
        {
            reads.push_back(instanceID);
            return instanceID == fileObjectID ? fileObject : nullptr;
        }
        Object* PreallocateObjectThreaded(int instanceID) override
        {
            preallocations.push_back(instanceID);
            return instanceID == fileObjectID ? fileObject : nullptr;
        }
        Object* GetPartiallyLoadedObject(int) override { return nullptr; }
        void MakeObjectUnpersistent(int, bool) override {}
        void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier) override
        {
            // Multiplying by ten makes the file form differ visibly from the in-memory form: ID 7
            // becomes file 1, path 70.
            identifier.localSerializedFileIndex = 1;
            identifier.localIdentifierInFile = instanceID * 10;
        }
        int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier) override
        {
            // The inverse of the mapping above, so path 990 gives ID 99. The file index plays no
            // part.
            return static_cast<int>(identifier.localIdentifierInFile / 10);
        }
    };

    class PPtrTest : public testing::Test
    {
    protected:
        void SetUp() override { SetPersistentManager(&m_Manager); }
        // The global pointer is reset here because m_Manager is destroyed with the fixture right
        // after.
        void TearDown() override { SetPersistentManager(nullptr); }
        CountingPersistentManager m_Manager;
    };

    // A transfer of the kind references are read and written with.
    struct FakeTransfer
    {
        int flags = 0;
        bool reading = false;
        bool remap = false;
        bool writeBack = false;
        int remapTo = 0;
        int32_t fileID = 0;
        int64_t pathID = 0;
        std::vector<std::string> fields;

        int GetFlags() const { return flags; }
        bool IsReading() const { return reading; }
        // A remapping visitor neither reads nor writes, so the three modes stay distinct.
        bool IsWriting() const { return !reading && !remap; }
        bool IsRemapPPtrTransfer() const { return remap; }
        bool IsWritingBack() const { return writeBack; }
        int RemapInstanceID(int) { return remapTo; }
        void Transfer(int32_t& value, const char* name, int metaFlags)
        {
            // The suffix records whether the meta flag was 1, which lets one string comparison
            // check name, flag and order of the fields.
            fields.push_back(std::string(name) + (metaFlags == 1 ? ":1" : ":?"));
            if (reading) value = fileID; else fileID = value;
        }
        void Transfer(int64_t& value, const char* name, int metaFlags)
        {
            fields.push_back(std::string(name) + (metaFlags == 1 ? ":1" : ":?"));
            if (reading) value = pathID; else pathID = value;
        }
    };
}

TEST_F(PPtrTest, NullAndRunTimeIDsNeverAskThePersistentManager)
{
    TestBaseObject* object = NewTestObject<TestBaseObject>();
    // The ID is copied while the object is alive, as it is needed after the object has been
    // destroyed.
    int goneID = object->GetInstanceID();
    PPtr<TestBaseObject> resident(object);
    EXPECT_EQ(object, static_cast<TestBaseObject*>(resident));
    EXPECT_EQ(goneID, resident->GetInstanceID());
    DestroySingleObject(object);

    EXPECT_EQ(nullptr, static_cast<Object*>(PPtr<Object>()));
    EXPECT_TRUE(PPtr<Object>().IsNull());
    EXPECT_EQ(nullptr, static_cast<Object*>(PPtr<Object>(goneID))) << "a destroyed run-time object stays gone";
    EXPECT_EQ(nullptr, ReadObjectFromPersistentManager(0));
    EXPECT_TRUE(m_Manager.reads.empty());
}

TEST_F(PPtrTest, PositiveMissLoadsThroughThePersistentManager)
{
    // With this creation mode the object isn't entered in the ID table, so looking up 4242 misses
    // there and has to go to the manager.
    TestBaseObject fileObject(kMemBaseObject, kCreateObjectFromNonMainThread);
    // Its class is known, as for every object the persistent manager makes.
    Object::CalculateCachedClassID(&fileObject);
    m_Manager.fileObject = &fileObject;
    m_Manager.fileObjectID = 4242;

    PPtr<TestBaseObject> reference(4242);
    EXPECT_EQ(&fileObject, reference.operator->());
    EXPECT_EQ(&fileObject, ForceLoadPtr(PPtr<Object>(4242)));
    EXPECT_EQ(nullptr, static_cast<Object*>(PPtr<Object>(4243)));
    // ID 4242 appears twice because nothing registers the object after the first load, so the
    // second look-up misses the table again. The failed look-up of 4243 is recorded too.
    EXPECT_EQ((std::vector<int>{4242, 4242, 4243}), m_Manager.reads);
    EXPECT_TRUE(IsObjectAvailable(4242));
    EXPECT_FALSE(IsObjectAvailable(4243));

    ImmediatePtr<TestBaseObject> immediate;
    EXPECT_EQ(&fileObject, immediate.AssignObjectFromInstanceID(4242, true));
    EXPECT_EQ((std::vector<int>{4242}), m_Manager.preallocations) << "the loading thread preallocates and never reads";
    // Still the three reads from before: the threaded assignment added none.
    EXPECT_EQ(3u, m_Manager.reads.size());
}

// A stored reference naming an object of another class (damaged data) leaves
// an immediate pointer null rather than pointing at the object as a T.
TEST_F(PPtrTest, AnImmediatePointerToAnObjectOfAnotherClassStaysNull)
{
    TestBaseObject* base = NewTestObject<TestBaseObject>();
    TestDerivedObject* derived = NewTestObject<TestDerivedObject>();
    // The manager hands out this object for 4242 although its own ID is another, which imitates a
    // stored reference that leads to an unexpected class.
    m_Manager.fileObject = base;
    m_Manager.fileObjectID = 4242;

    ImmediatePtr<TestBaseObject> sameClass;
    sameClass.AssignObjectFromInstanceID(4242, true);
    EXPECT_EQ(base, sameClass.GetPtr());
    ImmediatePtr<TestDerivedObject> wrongClass;
    // The call returns the object it found even when the class check fails; only the stored
    // pointer becomes null.
    EXPECT_EQ(base, wrongClass.AssignObjectFromInstanceID(4242, true));
    EXPECT_EQ(nullptr, wrongClass.GetPtr());
    ImmediatePtr<TestBaseObject> baseOfDerived;
    // Here the object's own ID is used with threaded false, so the ordinary resolution is covered
    // as well.
    baseOfDerived.AssignObjectFromInstanceID(derived->GetInstanceID(), false);
    EXPECT_EQ(derived, baseOfDerived.GetPtr()) << "a derived class is still a T";

    // Cleared first, so that the manager doesn't keep a pointer to a destroyed object.
    m_Manager.fileObject = nullptr;
    DestroySingleObject(derived);
    DestroySingleObject(base);
}

// A typed reference stored with the ID of an object of another class
// (damaged data) dereferences to null through every form, so no caller can
// follow it as a T; the first read of each such object logs one line. An
// untyped reference, a reference to a derived object and a missing one read
// as before.
TEST_F(PPtrTest, ATypedReferenceToAnObjectOfAnotherClassReadsAsMissing)
{
    TestBaseObject* base = NewTestObject<TestBaseObject>();
    TestBaseObject* otherBase = NewTestObject<TestBaseObject>();
    TestDerivedObject* derived = NewTestObject<TestDerivedObject>();
    // The ID makes each text specific to one object, so the reports for the two wrong targets can
    // be counted apart.
    const std::string baseText = "(instance ID " + std::to_string(base->GetInstanceID()) + ")";
    const std::string otherText = "(instance ID " + std::to_string(otherBase->GetInstanceID()) + ")";
    {
        LogCapture log;
        // Built from a plain ID, since the constructor taking a pointer would accept only a
        // TestDerivedObject.
        PPtr<TestDerivedObject> wrong(base->GetInstanceID());
        EXPECT_EQ(nullptr, static_cast<TestDerivedObject*>(wrong));
        EXPECT_EQ(nullptr, wrong.operator->());
        EXPECT_EQ(nullptr, static_cast<TestDerivedObject*>(PPtr<TestDerivedObject>(otherBase->GetInstanceID())));
        // One line, although this object was dereferenced twice above.
        EXPECT_EQ(1u, log.Count(baseText)) << log.Text();
        EXPECT_EQ(1u, log.Count(otherText)) << log.Text();
        EXPECT_EQ(1u, log.Count("A reference to a TestDerivedObject names '', an object of class TestBaseObject " + baseText +
                                ": it reads as missing"))
            << log.Text();

        // A PPtr<Object> takes the branch without a class check, so an object of any class passes.
        EXPECT_EQ(base, static_cast<Object*>(PPtr<Object>(base->GetInstanceID())));
        EXPECT_EQ(derived, static_cast<TestBaseObject*>(PPtr<TestBaseObject>(derived->GetInstanceID())));
        EXPECT_EQ(derived, static_cast<TestDerivedObject*>(PPtr<TestDerivedObject>(derived->GetInstanceID())));
        // The manager has no object for 4243, so this null comes from a failed load and not from
        // the class check.
        EXPECT_EQ(nullptr, static_cast<TestDerivedObject*>(PPtr<TestDerivedObject>(4243)));
        // Two entries in all, one for each wrong target: the valid, untyped and missing references
        // added nothing.
        EXPECT_EQ(2u, CapturedLogTypes().size()) << log.Text();
    }
    DestroySingleObject(derived);
    DestroySingleObject(otherBase);
    DestroySingleObject(base);
}

TEST_F(PPtrTest, SerializedFormDependsOnFileReferences)
{
    PPtr<TestBaseObject> reference(7);
    FakeTransfer write;
    reference.Transfer(write);
    EXPECT_EQ((std::vector<std::string>{"m_FileID:1", "m_PathID:1"}), write.fields);
    // Without file references the instance ID itself travels in the file ID field and the path ID
    // stays 0.
    EXPECT_EQ(7, write.fileID);
    EXPECT_EQ(0, write.pathID);

    FakeTransfer nullWrite;
    PPtr<TestBaseObject>().Transfer(nullWrite);
    EXPECT_EQ(0, nullWrite.fileID);
    EXPECT_EQ(0, nullWrite.pathID);

    FakeTransfer fileWrite;
    fileWrite.flags = kTransferFileReferences;
    reference.Transfer(fileWrite);
    // With file references the manager translates the ID: 7 becomes file 1 and path 70.
    EXPECT_EQ(1, fileWrite.fileID);
    EXPECT_EQ(70, fileWrite.pathID);

    FakeTransfer read;
    read.reading = true;
    read.fileID = 7;
    // Not zero on purpose, so that a path ID wrongly taken into account would change the result.
    read.pathID = 99;
    PPtr<TestBaseObject> copy;
    copy.Transfer(read);
    EXPECT_EQ(7, copy.GetInstanceID()) << "without file references the path ID is ignored";

    FakeTransfer fileRead = read;
    fileRead.flags = kTransferFileReferences;
    // The manager turns path 990 back into ID 99. The file ID is still 7 from the copied transfer,
    // which shows that it's no longer taken as the instance ID.
    fileRead.pathID = 990;
    copy.Transfer(fileRead);
    EXPECT_EQ(99, copy.GetInstanceID());

    FakeTransfer remap;
    remap.remap = true;
    remap.remapTo = 55;
    copy.Transfer(remap);
    // The visitor proposed 55, but a pass that doesn't write back only looks at references and
    // leaves them as they are.
    EXPECT_EQ(99, copy.GetInstanceID()) << "no write-back";
    remap.writeBack = true;
    copy.Transfer(remap);
    EXPECT_EQ(55, copy.GetInstanceID());

    EXPECT_STREQ("PPtr<TestBaseObject>", PPtr<TestBaseObject>::GetTypeString());
}

TEST_F(PPtrTest, ImmediatePtrResolvesWhenRead)
{
    Object* object = NewTestObject<TestBaseObject>();
    FakeTransfer read;
    read.reading = true;
    // The flags are 0, so the file ID field holds the instance ID directly and the link resolves
    // with threaded false.
    read.fileID = object->GetInstanceID();
    ImmediatePtr<TestBaseObject> link;
    link.Transfer(read);
    EXPECT_EQ(object, link.GetPtr());

    FakeTransfer write;
    link.Transfer(write);
    EXPECT_EQ(object->GetInstanceID(), write.fileID);
    DestroySingleObject(object);
    // The object was resident, so neither loading nor preallocation was needed to resolve the
    // link.
    EXPECT_TRUE(m_Manager.reads.empty());
    EXPECT_TRUE(m_Manager.preallocations.empty());
}
