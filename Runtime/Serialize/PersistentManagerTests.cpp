// The persistent manager and the path-name manager against files made by the
// build writer: instance IDs and reference conversion, opening, querying and
// unloading streams, loading on the loading thread with integration on the
// main thread (the activation queue, preallocation, scene IDs, reloads), and
// a loading thread racing dereferences on the main thread.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Main thread: the order objects were awoken in.
    std::vector<int> s_AwakeOrder;
    // Atomic because AwakeFromLoadThreaded may raise it on a loading thread, while tests reset and
    // read it on the main thread. Compared with the number of objects in a file, it shows whether
    // one was awoken twice on the way in.
    std::atomic<int> s_ThreadedAwakes{0};
    // Set by a test: reads dereference m_Other while the read is in progress.
    bool s_DereferenceWhileReading = false;
    // Starts as a non-null value, so a test that expects null here also proves that the
    // dereference inside the read really ran and stored its result.
    Object* s_DereferencedWhileReading = reinterpret_cast<Object*>(1);
    class LoadTestObject;
    // Set by a test: called by reads after m_Other and before m_Immediate.
    void (*s_BeforeImmediateRead)(LoadTestObject& object) = nullptr;

    // The object that the tests write to files and load back. Besides its data it holds a plain
    // reference, an immediate one, a bulk payload and resource images, and it records how often
    // and in which mode it was awoken, so a test can tell a single load from a repeated one.
    class LoadTestObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(LoadTestObject, EditorExtension, 319, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        LoadTestObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        void AwakeFromLoad(AwakeFromLoadMode mode) override
        {
            // The mode goes into the object's own list, which shows a second awakening as a second
            // entry. The instance ID goes into the shared list, which shows the order across
            // objects.
            m_AwakeModes.push_back(mode);
            s_AwakeOrder.push_back(GetInstanceID());
        }
        void AwakeFromLoadThreaded() override
        {
            // The object's own count is a plain int, since tests look at it once the load has
            // finished with the object. The total is shared between threads and so is atomic.
            m_ThreadedAwakes++;
            s_ThreadedAwakes++;
        }

        int32_t m_Value = 0;
        PPtr<Object> m_Other;
        ImmediatePtr<Object> m_Immediate;
        std::vector<int32_t> m_Payload;  // bulk, for files of many read blocks
        // Data in the file's resource images, one per image slot, and what a
        // streamed read found there.
        StreamingInfo m_Images[kResourceImageCount];
        // An empty string stands both for a slot of size 0 and for a slot whose image gave no
        // data.
        std::string m_ImageBytes[kResourceImageCount];
        std::vector<int> m_AwakeModes;
        int m_ThreadedAwakes = 0;
    };

    // Shared by writing and reading, so the field order here is also the order in the file. The
    // hook between the two references depends on it: when it runs, m_Value and m_Other have been
    // read and m_Immediate has not been resolved yet.
    template<class TransferFunction>
    void LoadTestObject::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Other, "m_Other");
        // The check on reading keeps the hook out of the writer's pass, which runs this same
        // function when a test file is made.
        if (transfer.IsReading() && s_BeforeImmediateRead != nullptr)
            s_BeforeImmediateRead(*this);
        transfer.Transfer(m_Immediate, "m_Immediate");
        transfer.Transfer(m_Payload, "m_Payload");
        // Indexed by slot number, like m_Images and m_ImageBytes, so the three arrays have to stay
        // in the same order.
        const char* const names[kResourceImageCount] = {"m_GPUImage", "m_StreamingImage", "m_TextureImage"};
        for (int slot = 0; slot < kResourceImageCount; slot++)
        {
            transfer.TransferResourceImage(static_cast<ActiveResourceImage>(slot), names[slot], m_Images[slot], nullptr, 0);
            // Chosen at compile time: for other transfer functions the branch is dropped from the
            // instantiation, so they need not offer GetCachedReader. Objects read in another way
            // keep empty m_ImageBytes.
            if constexpr (std::is_same<TransferFunction, StreamedBinaryRead<false> >::value)
            {
                // A slot of size 0 has nothing to fetch. Otherwise the offset and size just read
                // pick the bytes from the slot's image, and a null result means there is no data
                // to be had from it.
                const uint8_t* data = m_Images[slot].size == 0 ? nullptr :
                    transfer.GetCachedReader().FetchResourceImageData(static_cast<ActiveResourceImage>(slot), m_Images[slot].offset, m_Images[slot].size);
                // The length is passed along because image data has no terminator. With size 5
                // exactly five bytes are copied, zero bytes included.
                m_ImageBytes[slot] = data != nullptr ? std::string(reinterpret_cast<const char*>(data), m_Images[slot].size) : "";
            }
        }
        // The last step of the read, so the object is still being loaded when it asks for another
        // one. m_Other's instance ID is known by now, as that field was read above.
        if (transfer.IsReading() && s_DereferenceWhileReading)
            s_DereferencedWhileReading = InstanceIDToObject(m_Other.GetInstanceID());
    }
    IMPLEMENT_OBJECT_SERIALIZE(LoadTestObject)

    struct PlannedObject
    {
        // Need not be unique or positive. Write maps references by this number, and tests use
        // negative and 64-bit values as well.
        int64_t localIdentifier;
        int32_t value;
        int64_t other;       // local identifier in the same file, 0 for none
        int64_t immediate;   // the same for the immediate reference
        // Each element is an int32_t, so 1000 of them add 4000 bytes to the object. The value 0
        // leaves the payload empty.
        int32_t payload = 0;  // m_Payload's length: value, value + 1, ...
    };

    // Gives each test a temporary folder, an async read manager and a new persistent manager
    // installed as the global one. Since the manager is new, file objects get instance IDs from 2
    // upwards in each test, and several tests state those IDs as plain numbers.
    class PersistentManagerTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            // The class registration outlives a test, so it is done just for the first test that
            // finds the class unknown. The derived-class data is set up again after it so that it
            // takes in the new class.
            if (Object::ClassIDToRTTI(LoadTestObject::GetClassIDStatic()) == nullptr)
            {
                LoadTestObject::RegisterClass();
                Object::IsDerivedFromImpl::Init();
            }
            InitializeStdConverters();
            // These globals survive from one test to the next. Without the reset, a test that
            // stopped at a failed assertion could leave a read hook on for those that follow.
            s_AwakeOrder.clear();
            s_ThreadedAwakes = 0;
            s_DereferenceWhileReading = false;
            s_BeforeImmediateRead = nullptr;
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);
        }
        void TearDown() override
        {
            // Objects still waiting in the activation queue are integrated first, so that the
            // search below finds them along with the resident ones and destroys them while their
            // manager still exists.
            m_Manager->IntegrateAllThreadedObjects();
            dynamic_array<Object*> loaded(kMemTempAlloc);
            // The objects are collected into a list before the first is destroyed, so the search
            // is over by the time the set of objects changes.
            Object::FindObjectsOfType(LoadTestObject::GetClassIDStatic(), loaded);
            for (Object* object : loaded)
                DestroySingleObject(object);
            // The global pointer is cleared before the manager is deleted, so that it does not
            // point to a deleted object. The async read manager goes after the persistent manager,
            // in the reverse of the order in SetUp.
            SetPersistentManager(nullptr);
            delete m_Manager;
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        // Writes a file of test objects (references by local identifier in
        // the same file; plus extra references when given) and returns its path.
        core::string Write(const std::string& name, const std::vector<PlannedObject>& objects,
                           const std::vector<std::string>& externals = {}, int version = SerializedFile::kCurrentSerializeVersion,
                           SerializedFileImage* outImage = nullptr)
        {
            SerializedFileWriter::Settings settings;
            settings.version = version;
            SerializedFileWriter writer(settings);
            for (const std::string& external : externals)
                writer.AddExternal(external);
            std::vector<LoadTestObject*> sources;
            // Turns the local identifiers of the plan into source objects, so that references can
            // be set as pointers and the writer can turn them back into identifiers.
            std::map<int64_t, LoadTestObject*> byLocal;
            // All source objects are made before any reference is set, because an object may refer
            // to one that comes later in the plan, as object 1 of kPair does to object 2.
            for (size_t i = 0; i < objects.size(); i++)
            {
                sources.push_back(static_cast<LoadTestObject*>(
                    Object::Produce(LoadTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
                byLocal[objects[i].localIdentifier] = sources.back();  // a repeated identifier names the last object planned under it
            }
            for (size_t i = 0; i < objects.size(); i++)
            {
                // Second pass: fills in the fields and hands the object to the writer in the order
                // of the plan. A value of 3 with a payload of 1001 gives the elements 3, 4, ...
                // 1003.
                sources[i]->m_Value = objects[i].value;
                for (int32_t k = 0; k < objects[i].payload; k++)
                    sources[i]->m_Payload.push_back(objects[i].value + k);
                // An identifier with no planned object, such as 0, is not in the map, so the
                // reference stays null.
                std::map<int64_t, LoadTestObject*>::const_iterator other = byLocal.find(objects[i].other);
                if (other != byLocal.end())
                    sources[i]->m_Other = other->second;
                std::map<int64_t, LoadTestObject*>::const_iterator immediate = byLocal.find(objects[i].immediate);
                if (immediate != byLocal.end())
                    sources[i]->m_Immediate = immediate->second;
                writer.AddObject(*sources[i], objects[i].localIdentifier);
            }
            SerializedFileImage image = writer.Build();
            // The sources live until the image is built and are gone before a test loads the file,
            // so a later count of test objects finds loaded ones alone.
            for (LoadTestObject* source : sources)
                DestroySingleObject(source);
            // Gives the caller a copy of the image, which it can alter and write again over the
            // same file, as the test of load errors does with the version in the header.
            if (outImage != nullptr)
                *outImage = image;
            const core::string path = Path(name.c_str());
            // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value
            // and so cannot stand in a function that returns the path.
            EXPECT_TRUE(image.WriteToFile(path.c_str()));
            return path;
        }
        // A file whose first object refers to an object of an external file.
        core::string WriteWithExternalReference(const std::string& name, const std::string& external, int64_t externalLocal)
        {
            SerializedFileWriter writer;
            // The number under which this file knows the external. It ties the reference below to
            // that file.
            const int fileIndex = writer.AddExternal(external);
            LoadTestObject* source =
                static_cast<LoadTestObject*>(Object::Produce(LoadTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            // Stands in for the object of the external file. It is there to lend its instance ID
            // to the mapping and is not added to the writer, so the file holds one object.
            LoadTestObject* target =
                static_cast<LoadTestObject*>(Object::Produce(LoadTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            source->m_Value = 1;
            source->m_Other = target;
            // Has to come before the build: it makes a reference to the target's instance ID come
            // out as the pair of external file and identifier, instead of as an object of this
            // file.
            writer.MapReference(target->GetInstanceID(), fileIndex, externalLocal);
            writer.AddObject(*source, 1);
            SerializedFileImage image = writer.Build();
            DestroySingleObject(source);
            DestroySingleObject(target);
            const core::string path = Path(name.c_str());
            EXPECT_TRUE(image.WriteToFile(path.c_str()));
            return path;
        }

        // Not a mere lookup: an identifier without an instance ID is given one by this call. The
        // order in which a test calls it therefore decides which IDs its objects get. It neither
        // opens the file nor checks that the object exists.
        int IDOf(const core::string& path, int64_t local) { return m_Manager->GetInstanceIDFromPathAndFileID(path, local); }
        // Loads and integrates the object when it is not resident, and gives null when there is
        // none to load. The cast is unchecked, so the ID must belong to a LoadTestObject or to
        // nothing.
        LoadTestObject* Deref(int instanceID) { return static_cast<LoadTestObject*>(InstanceIDToObject(instanceID)); }

        PathNamePersistentManager* m_Manager = nullptr;
    };

    // Turns the engine's string into a std::string, so that it can be compared with literals and
    // joined to them in the expected messages.
    std::string S(const core::string& text) { return std::string(text.c_str()); }

    // The smallest file with a reference in it: object 1 has the value 11 and a plain reference to
    // object 2, which has the value 22 and refers to nothing.
    const std::vector<PlannedObject> kPair = {{1, 11, 2, 0}, {2, 22, 0, 0}};
}

// --- Path-name manager ---

TEST_F(PersistentManagerTest, PathNamesFoldOnlyASCIILettersAndKeepTheFirstSpelling)
{
    // With false the name is looked up but not added. The name inserted next still gets index 0,
    // which shows that the failed lookup used up no index.
    EXPECT_EQ(-1, m_Manager->InsertPathNameInternal("Unknown.assets", false));
    EXPECT_EQ(0, m_Manager->InsertPathNameInternal("Data/Level0.ASSETS", true));
    EXPECT_EQ(-1, m_Manager->InsertPathNameInternal("other", false));
    // The order of the cases matters, as new names take the next free index. The first two find 0
    // again, the third adds 1, the two non-ASCII spellings add 2 and 3, and the last one finds 1
    // in spite of its capitals.
    struct Case { const char* path; int index; } cases[] = {
        {"data/level0.assets", 0}, {"DATA/LEVEL0.assets", 0}, {"sharedassets0.assets", 1},
        {"\xC3\x84.assets", 2},   // A with diaeresis
        {"\xC3\xA4.assets", 3},   // its lower case: a different file
        {"SHAREDASSETS0.assets", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, m_Manager->InsertPathNameInternal(c.path, true)) << c.path;
    // The later spellings that matched index 0 have not replaced the one it was inserted with.
    EXPECT_EQ("Data/Level0.ASSETS", S(m_Manager->PathIDToPathNameInternal(0)));

    FileIdentifier inserted;
    inserted.pathName = "sharedassets0.assets";
    // The type and GUID are set to values unlike the defaults, so the checks below can tell that
    // they are dropped. This manager knows a file by its path alone: the insertion finds index 1,
    // and the identifier that comes back has type 0 and a default GUID.
    inserted.type = 3;
    inserted.guid = KorviGUID(1, 2, 3, 4);
    EXPECT_EQ(1, m_Manager->InsertFileIdentifierInternal(inserted, true));
    const FileIdentifier back = m_Manager->PathIDToFileIdentifierInternal(1);
    EXPECT_STREQ("sharedassets0.assets", back.pathName.c_str());
    EXPECT_EQ(0, back.type);
    EXPECT_EQ(KorviGUID(), back.guid);
}

// Works on the global manager, so the fixture's own is taken out first and stays alive in
// m_Manager. It is put back at the end, as TearDown integrates and deletes it.
TEST_F(PersistentManagerTest, StartUpMakesThePathNameManagerAndCleanupRemovesIt)
{
    SetPersistentManager(nullptr);
    InitPathNamePersistentManager();
    PersistentManager* made = GetPersistentManagerPtr();
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0, made->InsertPathNameInternal("globalgamemanagers", true));  // it names files by path
    // The first ID that a new manager hands out, which shows that this is not the fixture's
    // manager under another pointer.
    EXPECT_EQ(2, GetPersistentManager().GetInstanceIDFromPathAndFileID("globalgamemanagers", 1));
    CleanupPersistentManager();
    EXPECT_EQ(nullptr, GetPersistentManagerPtr());
    EXPECT_EQ(nullptr, GetAsyncReadManager());
    // The cleanup removed the async read manager too. It is made again here because TearDown,
    // which cleans it up once more, relies on SetUp's state.
    InitializeAsyncReadManager();
    SetPersistentManager(m_Manager);
}

// --- Identity and references ---

TEST_F(PersistentManagerTest, FileObjectsGetEvenIDsInOrderOfFirstReference)
{
    const core::string path = Path("a.assets");
    // IDs go up by two from 2, in the order in which identifiers are first asked for and not by
    // their value: 1 gets 2, 5 gets 4, and asking for 1 again gives 2. The count runs on across
    // files, so the first object of b.assets gets 6.
    EXPECT_EQ(2, IDOf(path, 1));
    EXPECT_EQ(4, IDOf(path, 5));
    EXPECT_EQ(2, IDOf(path, 1));
    EXPECT_EQ(6, IDOf(Path("b.assets"), 1));

    SerializedObjectIdentifier identifier;
    ASSERT_TRUE(m_Manager->InstanceIDToSerializedObjectIdentifier(4, identifier));
    EXPECT_EQ(m_Manager->InsertPathNameInternal(path, false), identifier.serializedFileIndex);
    EXPECT_EQ(5, identifier.localIdentifierInFile);
    EXPECT_EQ(5, m_Manager->GetLocalFileID(4));
    EXPECT_EQ(S(path), S(m_Manager->GetPathName(2)));

    // No object has been given 8 yet. The identifier still holds the result for 4, so the checks
    // below show that a failed lookup overwrites it with -1 and 0 instead of leaving stale values.
    EXPECT_FALSE(m_Manager->InstanceIDToSerializedObjectIdentifier(8, identifier));
    EXPECT_EQ(-1, identifier.serializedFileIndex);
    EXPECT_EQ(0, identifier.localIdentifierInFile);
    EXPECT_EQ(0, m_Manager->GetLocalFileID(8));
    EXPECT_EQ("", S(m_Manager->GetPathName(8)));
}

TEST_F(PersistentManagerTest, AnyLocalIdentifierGetsAnIDThatMapsBothWaysUntilItsFileIsRemoved)
{
    // Every 64-bit identifier is an identifier, the extremes included.
    const core::string path = Path("extremes.assets");
    // Includes 0, which gets an ID when it is asked for directly, although a reference with local
    // identifier 0 means no object. The neighbours of INT64_MIN and the value -1 are there because
    // a table may be tempted to use such values as markers.
    const int64_t locals[] = {INT64_MIN, INT64_MIN + 1, INT64_MIN + 2, -1, 0, 1, INT64_MAX};
    std::vector<int> ids;
    for (int64_t local : locals)
        ids.push_back(IDOf(path, local));
    // A set drops duplicates, so equal sizes mean that no two identifiers share an ID.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
    const int fileIndex = m_Manager->InsertPathNameInternal(path, false);
    for (size_t i = 0; i < ids.size(); i++)
    {
        // Checked in both directions: the identifier gives the same ID as before, and the ID leads
        // back to the same file index and identifier.
        EXPECT_EQ(ids[i], IDOf(path, locals[i])) << locals[i];
        SerializedObjectIdentifier identifier;
        ASSERT_TRUE(m_Manager->InstanceIDToSerializedObjectIdentifier(ids[i], identifier)) << locals[i];
        EXPECT_EQ(fileIndex, identifier.serializedFileIndex);
        EXPECT_EQ(locals[i], identifier.localIdentifierInFile);
    }
    // One leaves alone, then the whole file.
    m_Manager->MakeObjectUnpersistent(ids[0], kDontDestroyFromFile);
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(m_Manager->InstanceIDToSerializedObjectIdentifier(ids[0], identifier));
    EXPECT_TRUE(m_Manager->InstanceIDToSerializedObjectIdentifier(ids[1], identifier));
    // Named before the removal for two reasons: it must survive the removal of the other file, and
    // as the highest ID so far it is the mark that the new IDs have to exceed, which shows that
    // the old ones are not used again.
    const int other = IDOf(Path("other.assets"), 1);
    ASSERT_TRUE(m_Manager->RemoveObjectsFromPath(path));
    for (int id : ids)
        EXPECT_FALSE(m_Manager->InstanceIDToSerializedObjectIdentifier(id, identifier)) << id;
    EXPECT_TRUE(m_Manager->InstanceIDToSerializedObjectIdentifier(other, identifier));
    // Named again, they get new IDs.
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_GT(IDOf(path, locals[i]), other) << locals[i];
}

TEST_F(PersistentManagerTest, IDsNamedBeforeALoadAreTheOnesTheLoadGivesItsObjects)
{
    // Small identifiers and far-apart ones, named before and after the load.
    struct Case { std::vector<int64_t> locals; int64_t namedBefore; const char* what; } cases[] = {
        {{1, 2, 3, 4}, 3, "small identifiers"},
        {{1, 1000000, 7}, 1000000, "one identifier far beyond the others"},
    };
    // In the second case 1000000 lies far from 1 and 7, so identifiers in one file can be packed
    // closely or spread widely with the same results.
    for (const Case& c : cases)
    {
        std::vector<PlannedObject> planned;
        // The value is the identifier modulo 1000, so 7 gives 7 and 1000000 gives 0. Each object,
        // the first included, refers to the first one.
        for (int64_t local : c.locals)
            planned.push_back({local, static_cast<int32_t>(local % 1000), c.locals[0], 0});
        // The number of objects, 4 or 3, goes into the name, so the two cases use different files.
        const core::string path = Write(std::string("named") + std::to_string(c.locals.size()) + ".assets", planned);
        const int before = IDOf(path, c.namedBefore);
        // This call returns true on failure, hence ASSERT_FALSE. Null lists with a count of -1 ask
        // for all objects of the file.
        ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, false, nullptr)) << c.what;
        m_Manager->IntegrateAllThreadedObjects();
        // The load met an ID that was already given and had to use it for its object, rather than
        // hand out a second one for the same identifier.
        EXPECT_EQ(before, IDOf(path, c.namedBefore)) << c.what;
        std::set<int> ids;
        for (int64_t local : c.locals)
        {
            const int id = IDOf(path, local);
            ids.insert(id);
            LoadTestObject* object = Deref(id);
            ASSERT_NE(nullptr, object) << c.what << " " << local;
            EXPECT_EQ(local % 1000, object->m_Value) << c.what;
            EXPECT_EQ(IDOf(path, c.locals[0]), object->m_Other.GetInstanceID()) << c.what;
            EXPECT_EQ(local, m_Manager->GetLocalFileID(id)) << c.what;
        }
        EXPECT_EQ(c.locals.size(), ids.size()) << c.what;
        std::set<int> loaded;
        m_Manager->GetLoadedInstanceIDsAtPath(path, loaded);
        // The file counts as loaded exactly those IDs that were asked for here, so no object was
        // loaded under another ID.
        EXPECT_EQ(ids, loaded) << c.what;
    }
}

TEST_F(PersistentManagerTest, LocalReferencesResolveThroughTheFilesExternals)
{
    const core::string other = Path("other.assets");
    Write("other.assets", {{7, 70, 0, 0}});
    const core::string main = WriteWithExternalReference("main.assets", "other.assets", 7);
    // The external is named relative to the data folder; the remap table says where it is.
    m_Manager->SetPathRemap("other.assets", other);
    // Asking for the object opens the main file, and its externals become known with it. That is
    // why the lookup of other.assets below finds an index without inserting the name.
    ASSERT_TRUE(m_Manager->IsObjectAvailable(IDOf(main, 1)));
    const int mainIndex = m_Manager->InsertPathNameInternal(main, false);
    const int otherIndex = m_Manager->InsertPathNameInternal("other.assets", false);
    ASSERT_GE(otherIndex, 0);

    // File index 0 is the file itself and 1 its first external. The file has no object 3, yet {0,
    // 3} gets an ID, because the conversion does not check that the object exists. An unknown
    // external or the identifier 0 gives the null ID.
    struct Case { int32_t fileIndex; int64_t local; int expected; } cases[] = {
        {0, 1, IDOf(main, 1)},
        {0, 3, IDOf(main, 3)},
        {1, 7, m_Manager->SerializedObjectIdentifierToInstanceID(SerializedObjectIdentifier(otherIndex, 7))},
        {2, 7, 0},   // no such external
        {1, 0, 0},   // local identifier 0 is no object
        {0, 0, 0},
    };
    for (const Case& c : cases)
    {
        LocalSerializedObjectIdentifier local;
        local.localSerializedFileIndex = c.fileIndex;
        local.localIdentifierInFile = c.local;
        // Starts at a value that no case expects, so a 0 below must have been written by the
        // conversion.
        int result = -1;
        m_Manager->LocalSerializedObjectIdentifierToInstanceIDInternal(mainIndex, local, result);
        EXPECT_EQ(c.expected, result) << c.fileIndex << "/" << c.local;
    }

    // Dereferencing walks into the external file.
    LoadTestObject* first = Deref(IDOf(main, 1));
    ASSERT_NE(nullptr, first);
    // The inner cast turns the reference into a pointer, which loads the object. The remap set
    // above is what leads from the external's name to the file in the temporary folder.
    LoadTestObject* target = static_cast<LoadTestObject*>(static_cast<Object*>(first->m_Other));
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(70, target->m_Value);
    EXPECT_EQ(S(other), S(m_Manager->RemapToAbsolutePath(m_Manager->GetPathName(target->GetInstanceID()))));
}

TEST_F(PersistentManagerTest, ExternalsThatLeaveTheDataFolderNameNoFile)
{
    // One path that climbs out directly, one that is absolute, and one that enters a folder first:
    // "a/../.." goes one level down and two up, so it ends above the start.
    const char* refused[] = {"../outside.assets", "/etc/passwd", "a/../../outside.assets"};
    for (const char* external : refused)
    {
        SerializeLogCapture log;
        // The loop variable is a reference to an array element, so its address minus the start of
        // the array is the index. The files are called main0, main1 and main2.
        const core::string path = WriteWithExternalReference(std::string("main") + std::to_string(&external - refused) + ".assets",
                                                             external, 1);
        // A refused external costs the object nothing but the reference: it still loads, m_Other
        // is null, and the path gets no index in the manager.
        LoadTestObject* object = Deref(IDOf(path, 1));
        ASSERT_NE(nullptr, object) << external;
        EXPECT_EQ(0, object->m_Other.GetInstanceID()) << external;
        EXPECT_EQ(-1, m_Manager->InsertPathNameInternal(external, false)) << external;
    }
}

// --- Streams ---

TEST_F(PersistentManagerTest, DereferencingLoadsIntegratesAndResolvesReferences)
{
    const core::string path = Write("pair.assets", kPair);
    const int first = IDOf(path, 1);
    // Naming the object gave it an ID without opening its file.
    EXPECT_FALSE(m_Manager->IsStreamLoaded(path));
    // The class ID comes from the file's own table of objects, so the query opens the stream but
    // makes no object, as the two checks that follow show.
    EXPECT_EQ(LoadTestObject::GetClassIDStatic(), GetClassIDWithoutLoadingObject(first));
    EXPECT_TRUE(m_Manager->IsStreamLoaded(path));
    EXPECT_EQ(nullptr, Object::IDToPointer(first));

    LoadTestObject* object = Deref(first);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(object, Object::IDToPointer(first));
    EXPECT_EQ(11, object->m_Value);
    EXPECT_TRUE(object->IsPersistent());
    // One entry means that the object was awoken once on the main thread. The threaded awakening
    // ran once too, although the load began and ended here.
    EXPECT_EQ(std::vector<int>{3}, object->m_AwakeModes);
    EXPECT_EQ(1, object->m_ThreadedAwakes);
    EXPECT_EQ(IDOf(path, 2), object->m_Other.GetInstanceID());
    EXPECT_EQ(nullptr, Object::IDToPointer(IDOf(path, 2)));  // a plain reference is not loaded with it
    LoadTestObject* second = Deref(object->m_Other.GetInstanceID());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(22, second->m_Value);

    // Identifier 3 gets an ID like any other, but the file has no such object: it is not
    // available, dereferencing it gives null, and its class ID is -1, the same answer as for the
    // ID 0.
    EXPECT_FALSE(m_Manager->IsObjectAvailable(IDOf(path, 3)));
    EXPECT_EQ(nullptr, Deref(IDOf(path, 3)));
    EXPECT_EQ(-1, GetClassIDWithoutLoadingObject(IDOf(path, 3)));
    EXPECT_EQ(-1, GetClassIDWithoutLoadingObject(0));
}

TEST_F(PersistentManagerTest, QueriesByPathListTheFilesObjects)
{
    const core::string path = Write("three.assets", {{1, 1, 0, 0}, {4, 4, 0, 0}, {9, 9, 0, 0}});
    dynamic_array<int64_t> ids(kMemTempAlloc);
    dynamic_array<int> classIDs(kMemTempAlloc);
    // The two arrays run in parallel: the class ID at a position belongs to the identifier at the
    // same position.
    m_Manager->GetAllFileIDsAndClassIDsFromPath(path, ids, classIDs);
    EXPECT_EQ((std::vector<int64_t>{1, 4, 9}), std::vector<int64_t>(ids.begin(), ids.end()));
    EXPECT_EQ((std::vector<int>(3, LoadTestObject::GetClassIDStatic())), std::vector<int>(classIDs.begin(), classIDs.end()));
    EXPECT_EQ(3, m_Manager->CountInstanceIDsAtPath(path));
    EXPECT_EQ(LoadTestObject::GetClassIDStatic(), m_Manager->GetClassIDFromPathAndFileID(path, 4));
    EXPECT_EQ(-1, m_Manager->GetClassIDFromPathAndFileID(path, 5));

    std::set<int> loaded;
    // The stream is open after the queries above, yet nothing is listed, as this set holds
    // resident objects and not those merely present in the file.
    m_Manager->GetLoadedInstanceIDsAtPath(path, loaded);
    EXPECT_TRUE(loaded.empty());
    ASSERT_NE(nullptr, Deref(IDOf(path, 4)));
    m_Manager->GetLoadedInstanceIDsAtPath(path, loaded);
    EXPECT_EQ(std::set<int>{IDOf(path, 4)}, loaded);

    // A destroyed object leaves the lists but keeps nothing else from loading.
    m_Manager->MakeObjectUnpersistent(IDOf(path, 9), kDestroyFromFile);
    ids.clear();
    m_Manager->GetAllFileIDs(path, ids);
    EXPECT_EQ((std::vector<int64_t>{1, 4}), std::vector<int64_t>(ids.begin(), ids.end()));
    EXPECT_TRUE(m_Manager->IsObjectAvailable(IDOf(path, 1)));
}

TEST_F(PersistentManagerTest, LoadingAStreamTwiceIsAnError)
{
    const core::string file = Write("bundle.assets", kPair);
    SerializeLogCapture log;
    // The stream is known by the name in the first argument, while the second says where its bytes
    // are. Objects are then asked for under the stream's name, as below.
    EXPECT_TRUE(m_Manager->LoadFileStream("archive:/CAB-1/CAB-1", file, 0));
    EXPECT_TRUE(m_Manager->HasMemoryOrCachedSerializedFile("archive:/CAB-1/CAB-1"));
    // Checked before the second attempt, so that the single message counted afterwards can be laid
    // to that attempt.
    EXPECT_EQ(0u, log.Count("Tryng to load a stream which is already loaded."));
    EXPECT_FALSE(m_Manager->LoadFileStream("archive:/CAB-1/CAB-1", file, 0));
    EXPECT_EQ(1u, log.Count("Tryng to load a stream which is already loaded."));
    // Returns false on failure, the opposite of LoadFileCompletelyThreaded. A file that cannot be
    // opened fails in this way as well.
    EXPECT_FALSE(m_Manager->LoadFileStream("archive:/CAB-2/CAB-2", Path("missing.assets"), 0));

    LoadTestObject* object = Deref(IDOf("archive:/CAB-1/CAB-1", 2));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(22, object->m_Value);
    m_Manager->UnloadMemoryStreams();
    EXPECT_FALSE(m_Manager->IsStreamLoaded("archive:/CAB-1/CAB-1"));
    EXPECT_FALSE(m_Manager->HasMemoryOrCachedSerializedFile("archive:/CAB-1/CAB-1"));
}

TEST_F(PersistentManagerTest, UnloadingUnusedStreamsKeepsDirtyAndMemoryStreams)
{
    const core::string plain = Write("plain.assets", kPair);
    const core::string dirty = Write("dirty.assets", kPair);
    const core::string memory = Write("memory.assets", kPair);
    // Opens the plain file and changes nothing in it, so it becomes the one stream that may be
    // unloaded.
    ASSERT_TRUE(m_Manager->IsObjectAvailable(IDOf(plain, 1)));
    // Destroying an object in its file opens the stream and makes it dirty. Unloading it would
    // drop a change that has not been saved.
    m_Manager->MakeObjectUnpersistent(IDOf(dirty, 2), kDestroyFromFile);
    ASSERT_TRUE(m_Manager->LoadFileStream("bundle", memory, 0));
    ASSERT_TRUE(m_Manager->IsStreamLoaded(dirty));

    SerializeLogCapture log;
    m_Manager->UnloadNonDirtyStreams();
    // Three streams are open, one is let go and two stay, which is what the numbers in the message
    // say.
    EXPECT_EQ(1u, log.Count("Unloading 1 Unused Serialized files (Serialized files now loaded: 2)"));
    EXPECT_FALSE(m_Manager->IsStreamLoaded(plain));
    EXPECT_TRUE(m_Manager->IsStreamLoaded(dirty));
    EXPECT_TRUE(m_Manager->IsStreamLoaded("bundle"));
    // The identifier is named anew here, as the object lost its mapping when it was made
    // unpersistent. The stream that stayed open still counts it as gone.
    EXPECT_FALSE(m_Manager->IsObjectAvailable(IDOf(dirty, 2)));
}

TEST_F(PersistentManagerTest, ReopeningAfterUnloadKeepsTheInstanceIDs)
{
    const core::string path = Write("pair.assets", kPair);
    LoadTestObject* object = Deref(IDOf(path, 1));
    ASSERT_NE(nullptr, object);
    // Both IDs are copied out before the object is unloaded, since the pointer may not be used
    // after that.
    const int first = object->GetInstanceID();
    const int second = object->m_Other.GetInstanceID();
    UnloadObject(object);
    m_Manager->UnloadStreams();
    EXPECT_FALSE(m_Manager->IsStreamLoaded(path));

    // The ID alone has to lead back to the file: neither the object nor the stream is there any
    // more, so the file is opened again and the object read under its old ID.
    LoadTestObject* again = Deref(first);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(first, again->GetInstanceID());
    EXPECT_EQ(11, again->m_Value);
    EXPECT_EQ(second, again->m_Other.GetInstanceID());
    EXPECT_EQ(first, IDOf(path, 1));
}

TEST_F(PersistentManagerTest, LoadErrorMessagesNameTheCause)
{
    const core::string good = Write("good.assets", kPair);
    SerializedFileImage image;
    // Writes a normal file first just to get its image. The image is then given a higher version
    // in its header and written over that file.
    Write("newer.assets", kPair, {}, SerializedFile::kCurrentSerializeVersion, &image);
    ASSERT_TRUE(image.Set("header.version", 18));
    const core::string newer = Path("newer.assets");
    ASSERT_TRUE(image.WriteToFile(newer.c_str()));
    const core::string missing = Path("missing.assets");
    // Empty, and cut to half of what its header says.
    const core::string empty = Path("empty.assets");
    const core::string truncated = Path("truncated.assets");
    {
        // The block closes the input stream before the files are opened by the manager.
        std::ifstream in(good.c_str(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // A temporary stream that is opened and closed in one statement, which leaves a file of 0
        // bytes. The truncated copy on the next line is flushed and closed in the same way, at the
        // end of its statement.
        std::ofstream(empty.c_str(), std::ios::binary);
        std::ofstream(truncated.c_str(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }

    SerializeLogCapture log;
    // The results are ignored: the calls are there to try each file, so that the manager keeps the
    // reason for each failure under its path.
    for (const core::string& path : {good, newer, missing, empty, truncated})
        m_Manager->IsObjectAvailable(IDOf(path, 1));
    // A file that opened has an empty message. A path that was not tried at all, such as
    // never.assets below, gets the message about an unknown error instead.
    EXPECT_EQ("", S(m_Manager->GetLoadErrorMessageFromPath(good)));
    EXPECT_EQ("Failed to load '" + S(newer) + "' because its serialized file version is higher than what this version of Korvi supports.",
              S(m_Manager->GetLoadErrorMessageFromPath(newer)));
    EXPECT_EQ("Failed to load '" + S(missing) + "': No such file or directory.", S(m_Manager->GetLoadErrorMessageFromPath(missing)));
    EXPECT_EQ("Failed to load '" + S(empty) + "': the file is empty.", S(m_Manager->GetLoadErrorMessageFromPath(empty)));
    EXPECT_EQ("Failed to load '" + S(truncated) + "': the file is truncated (shorter than its header says).",
              S(m_Manager->GetLoadErrorMessageFromPath(truncated)));
    EXPECT_EQ("Unknown error occurred while loading 'never.assets'.", S(m_Manager->GetLoadErrorMessageFromPath("never.assets")));
    EXPECT_FALSE(m_Manager->IsStreamLoaded(newer));
}

TEST_F(PersistentManagerTest, PathRemapsIgnoreLetterCaseAndKeepTheFirstReplacement)
{
    // The two spellings are the same key, so the second call finds a replacement already in place
    // and changes nothing.
    m_Manager->SetPathRemap("Data/Level.assets", "/first/level.assets");
    m_Manager->SetPathRemap("data/LEVEL.assets", "/second/level.assets");
    EXPECT_EQ("/first/level.assets", S(m_Manager->RemapToAbsolutePath("DATA/level.ASSETS")));
    // An empty replacement removes the entry, in whatever case it is spelt. The path then resolves
    // as if it had not been remapped.
    m_Manager->SetPathRemap("dAtA/level.assets", "");
    EXPECT_EQ(S(PathToAbsolutePath("Data/Level.assets")), S(m_Manager->RemapToAbsolutePath("Data/Level.assets")));
    // Streamed resources named by objects resolve the same way.
    m_Manager->SetPathRemap("sharedassets0.assets.resS", Path("streamed.resS"));
    EXPECT_EQ(S(Path("streamed.resS")), S(m_Manager->RemapToAbsolutePath("SharedAssets0.assets.resS")));
}

TEST_F(PersistentManagerTest, ResourceImagesBesideTheFileAreOpenedWithIt)
{
    // The ".resG" and ".res" images are loaded with the file and reads
    // address them by offset; ".resS" data stays on disk for streamed reads.
    SerializedFileWriter::Settings settings;
    settings.typeTrees = false;  // read by the streamed reader, which reaches the images
    SerializedFileWriter writer(settings);
    LoadTestObject* source =
        static_cast<LoadTestObject*>(Object::Produce(LoadTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    for (int slot = 0; slot < kResourceImageCount; slot++)
    {
        // Each side file starts with a prefix of four characters, so offset 4 and size 5 pick
        // "GPUDA" out of "gpu:GPUDATA" and "AUDIO" out of "str:AUDIO". The second case reads right
        // up to the end of its image.
        source->m_Images[slot].offset = 4;
        source->m_Images[slot].size = 5;
        source->m_Images[slot].path = "level.assets";
    }
    writer.AddObject(*source, 1);
    const core::string path = Path("level.assets");
    ASSERT_TRUE(writer.WriteToFile(path.c_str()));
    DestroySingleObject(source);
    const char* const contents[kResourceImageCount][2] = {{".resG", "gpu:GPUDATA"}, {".res", "str:AUDIO"}, {".resS", "tex:TEXEL"}};
    // The side files have to be there before the dereference below, because that is what opens the
    // serialized file and its images along with it.
    for (const auto& content : contents)
    {
        FILE* f = fopen((std::string(path.c_str()) + content[0]).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fputs(content[1], f);
        fclose(f);
    }
    LoadTestObject* object = Deref(IDOf(path, 1));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ("GPUDA", object->m_ImageBytes[kGPUResourceImage]);
    EXPECT_EQ("AUDIO", object->m_ImageBytes[kStreamingResourceImage]);
    // The ".resS" file exists and has bytes at this offset, but it is not held as an image, so the
    // fetch gives null and the string stays empty.
    EXPECT_EQ("", object->m_ImageBytes[kTextureResourceImage]);
    // With no remap set for it, the path of the streamed file, which is absolute already, comes
    // back unchanged.
    EXPECT_EQ(S(AppendPathNameExtension(path, "resS")), S(m_Manager->RemapToAbsolutePath(AppendPathNameExtension(path, "resS"))));
}

// --- Loading on the loading thread, integration on the main thread ---

namespace
{
    // A progress callback. The user data has to point to an int that outlives the load.
    void CountRead(Object*, void* userData) { ++*static_cast<int*>(userData); }
}

TEST_F(PersistentManagerTest, ObjectsStayOutOfTheIDTableUntilIntegrated)
{
    // The file lists object 3 first and its reference points to a later object, so file order and
    // ID order differ.
    const core::string path = Write("three.assets", {{3, 30, 1, 0}, {1, 10, 0, 0}, {2, 20, 0, 0}});
    float reported = -1;
    int reads = 0;
    LoadProgress progress;
    // The load writes its progress through this pointer and ends at 1. The callbacks are called
    // for the objects it reads.
    progress.progress = &reported;
    progress.callbacks.push_back({CountRead, &reads});
    ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, false, &progress));
    EXPECT_EQ(3, reads);
    EXPECT_EQ(1.0f, reported);

    // Named in the order 1, 2, 3. The checks below use this array both as a set and as the
    // expected order of awakening.
    const int ids[] = {IDOf(path, 1), IDOf(path, 2), IDOf(path, 3)};
    EXPECT_TRUE(m_Manager->HasThreadedObjectsToIntegrate());
    // None of the objects has an immediate reference, so none had to be made ahead of its own
    // read.
    EXPECT_FALSE(m_Manager->HasPreallocatedObjects());
    for (int id : ids)
    {
        // Read but not yet integrated: a plain lookup finds nothing, while the manager's queue
        // hands out the object. The threaded awakening has run, and the one on the main thread has
        // not.
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
        LoadTestObject* queued = static_cast<LoadTestObject*>(m_Manager->GetPartiallyLoadedObject(id));
        ASSERT_NE(nullptr, queued);
        EXPECT_EQ(queued, m_Manager->GetFromActivationQueue(id));
        EXPECT_EQ(1, queued->m_ThreadedAwakes);
        EXPECT_TRUE(queued->m_AwakeModes.empty());
    }
    dynamic_array<int> timeSlice(kMemTempAlloc);
    // Lists the waiting objects and leaves them in the queue, so there is still something to
    // integrate afterwards.
    m_Manager->ExtractTimeSliceAwakeFromLoadQueue(timeSlice);
    EXPECT_EQ(std::set<int>(ids, ids + 3), std::set<int>(timeSlice.begin(), timeSlice.end()));
    EXPECT_TRUE(m_Manager->HasThreadedObjectsToIntegrate());

    m_Manager->IntegrateAllThreadedObjects();
    EXPECT_FALSE(m_Manager->HasThreadedObjectsToIntegrate());
    // Awoken by ascending instance ID, although the file holds them in the order 3, 1, 2.
    EXPECT_EQ(std::vector<int>(ids, ids + 3), s_AwakeOrder);
    for (int id : ids)
    {
        LoadTestObject* object = static_cast<LoadTestObject*>(Object::IDToPointer(id));
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(std::vector<int>{3}, object->m_AwakeModes);
        // Each value was written as ten times the local identifier, so a match shows that the data
        // went to the right ID.
        EXPECT_EQ(m_Manager->GetLocalFileID(id) * 10, object->m_Value);
    }
    EXPECT_EQ(ids[0], static_cast<LoadTestObject*>(Object::IDToPointer(ids[2]))->m_Other.GetInstanceID());
    // True means that the load failed, here because there is no file.
    EXPECT_TRUE(m_Manager->LoadFileCompletelyThreaded(Path("missing.assets"), nullptr, nullptr, -1, false, nullptr));
}

TEST_F(PersistentManagerTest, IntegrationAwakensByAscendingInstanceIDWhetherALoadsIDsAreCloseOrFarApart)
{
    // IDs handed out between a file's first references spread its objects'
    // IDs; the order of awakening is the IDs' order either way.
    struct Case { int between; const char* what; } cases[] = {{0, "one run"}, {1, "every other ID"}, {200, "far apart"}};
    for (const Case& c : cases)
    {
        const std::string name = std::string("spread") + std::to_string(c.between) + ".assets";
        const core::string path = Write(name, {{5, 50, 0, 0}, {1, 10, 0, 0}, {3, 30, 0, 0}, {2, 20, 0, 0}});
        const core::string filler = Path((name + ".filler").c_str());
        std::vector<int> expected;
        // Naming in the order 3, 1, 5, 2 fixes the IDs in that order. The filler calls push
        // neighbours apart by 2 x (between + 1): 2 with no filler, 4 with one and 402 with 200.
        for (int64_t local : {3, 1, 5, 2})
        {
            expected.push_back(IDOf(path, local));
            for (int i = 0; i < c.between; i++)
                IDOf(filler, 1000 * local + i);
        }
        std::sort(expected.begin(), expected.end());
        // The list is global and still holds the order from the case before.
        s_AwakeOrder.clear();
        ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, false, nullptr)) << c.what;
        dynamic_array<int> timeSlice(kMemTempAlloc);
        // The time slice has to present the same ascending order as the integration, since either
        // one may lead to the awakening.
        m_Manager->ExtractTimeSliceAwakeFromLoadQueue(timeSlice);
        EXPECT_EQ(expected, std::vector<int>(timeSlice.begin(), timeSlice.end())) << c.what;
        m_Manager->IntegrateAllThreadedObjects();
        EXPECT_EQ(expected, s_AwakeOrder) << c.what;
    }
}

TEST_F(PersistentManagerTest, ObjectsAlreadyResidentOrQueuedAreNotReadAgain)
{
    const core::string path = Write("three.assets", {{1, 10, 0, 0}, {2, 20, 0, 0}, {3, 30, 0, 0}});
    const int ids[] = {IDOf(path, 1), IDOf(path, 2), IDOf(path, 3)};
    // Puts the three objects into different states: the first becomes resident here, the second is
    // left in the queue by the next load, and the third stays unread.
    ASSERT_NE(nullptr, Deref(ids[0]));
    int reads = 0;
    LoadProgress progress;
    progress.callbacks.push_back({CountRead, &reads});
    m_Manager->LoadObjectsThreaded(&ids[1], 1, &progress);
    // The count covers both loads that share this progress: one read from the first, then one more
    // for the object that was neither resident nor queued.
    EXPECT_EQ(1, reads);
    m_Manager->LoadObjectsThreaded(ids, 3, &progress);
    EXPECT_EQ(2, reads);  // only the third
    // One awakening per object shows that being named in a second load did not put an object in
    // the queue twice.
    m_Manager->IntegrateAllThreadedObjects();
    for (int id : ids)
        EXPECT_EQ(std::vector<int>{3}, Deref(id)->m_AwakeModes);
}

TEST_F(PersistentManagerTest, APreallocatedObjectIsReadAtTheEndOfTheLoadThatReferencedIt)
{
    // Object 1 holds an immediate reference, which needs a pointer at once. Object 2 is therefore
    // made in memory before its data has been read.
    const core::string path = Write("pair.assets", {{1, 10, 0, 2}, {2, 20, 0, 0}});
    const int first = IDOf(path, 1);
    const int second = IDOf(path, 2);
    // What the progress callback saw in the middle of the load. It cannot report this through a
    // return value, so it writes to this struct through the user data pointer.
    struct Seen { PersistentManager* manager; int second; bool preallocatedAtFirstRead; bool secondQueuedUnread; } seen{m_Manager, second, false, false};
    LoadProgress progress;
    // The lambda captures nothing, so that it can serve as a plain function with a void pointer. A
    // call overwrites what an earlier one saw, so the checks below speak of the last object
    // reported.
    progress.callbacks.push_back({[](Object*, void* data) {
        Seen& s = *static_cast<Seen*>(data);
        s.preallocatedAtFirstRead = s.manager->HasPreallocatedObjects();
        // The queue has an entry for the object, but it does not hand it out as loaded: it has
        // been made and not read yet.
        s.secondQueuedUnread = s.manager->GetFromActivationQueue(s.second) != nullptr &&
                               s.manager->GetPartiallyLoadedObject(s.second) == nullptr;
    }, &seen});
    m_Manager->LoadObjectsThreaded(&first, 1, &progress);
    EXPECT_TRUE(seen.preallocatedAtFirstRead);
    EXPECT_TRUE(seen.secondQueuedUnread);
    EXPECT_FALSE(m_Manager->HasPreallocatedObjects());
    LoadTestObject* partial = static_cast<LoadTestObject*>(m_Manager->GetPartiallyLoadedObject(second));
    ASSERT_NE(nullptr, partial);
    EXPECT_EQ(20, partial->m_Value);
    // The pointer given to the reference early on is the very object that was filled later, so the
    // reference needs no second look.
    EXPECT_EQ(partial, static_cast<LoadTestObject*>(m_Manager->GetPartiallyLoadedObject(first))->m_Immediate.GetPtr());
    m_Manager->IntegrateAllThreadedObjects();
    EXPECT_EQ(partial, Object::IDToPointer(second));
}

TEST_F(PersistentManagerTest, PreallocationWithoutTheStreamLockIsReportedAndKeepsTheLockOrder)
{
    const core::string path = Write("pair.assets", kPair);
    const int second = IDOf(path, 2);
    SerializeLogCapture log;
    // Called without the lock on purpose. The object is made all the same, and the message is the
    // sign of the broken rule.
    Object* made = m_Manager->PreallocateObjectThreaded(second);
    EXPECT_NE(nullptr, made);
    EXPECT_EQ(1u, log.Count("PreallocateObjectThreaded called without the persistent manager's stream lock held"));
    EXPECT_TRUE(m_Manager->HasPreallocatedObjects());
    m_Manager->Lock();
    // With the lock held the call is silent, and it returns the object that is already waiting
    // instead of making another one.
    EXPECT_EQ(made, m_Manager->PreallocateObjectThreaded(second));
    m_Manager->Unlock();
    EXPECT_EQ(1u, log.Count("stream lock held"));
    m_Manager->LoadAndIntegrateAllPreallocatedObjects();
    EXPECT_EQ(made, Object::IDToPointer(second));
    EXPECT_EQ(22, static_cast<LoadTestObject*>(made)->m_Value);
}

// A reference the loading thread resolved from the activation queue is
// answered again without the queue's lock only while nothing has left the
// queue: once its object was integrated and unloaded on the main thread, the
// next reference to it makes a new entry instead of handing out the old object.
TEST_F(PersistentManagerTest, AReferenceAnsweredFromTheQueueIsAskedAgainOnceItsObjectLeftIt)
{
    const core::string path = Write("pair.assets", kPair);
    const int second = IDOf(path, 2);
    // The lock is held over both calls, as PreallocateObjectThreaded asks for. The second one is a
    // repeated reference and must get the same object.
    m_Manager->Lock();
    Object* made = m_Manager->PreallocateObjectThreaded(second);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, m_Manager->PreallocateObjectThreaded(second));
    m_Manager->Unlock();

    // Reads and integrates the object, which takes it out of the queue. Unloading it then removes
    // it from the ID table too, so an answer remembered from before would point to a dead object.
    m_Manager->LoadAndIntegrateAllPreallocatedObjects();
    ASSERT_EQ(made, Object::IDToPointer(second));
    UnloadObject(made);
    ASSERT_EQ(nullptr, Object::IDToPointer(second));

    m_Manager->Lock();
    Object* again = m_Manager->PreallocateObjectThreaded(second);
    m_Manager->Unlock();
    ASSERT_NE(nullptr, again);
    // The queue is asked instead of comparing the pointers, because the new object may well be
    // given the address of the old one.
    EXPECT_EQ(again, m_Manager->GetFromActivationQueue(second));
    m_Manager->LoadAndIntegrateAllPreallocatedObjects();
    EXPECT_EQ(again, Object::IDToPointer(second));
    EXPECT_EQ(22, static_cast<LoadTestObject*>(again)->m_Value);
}

TEST_F(PersistentManagerTest, DereferencingWhileAReadRunsIsRefused)
{
    const core::string path = Write("pair.assets", kPair);
    // Makes the read of object 1 ask for object 2 before it has finished.
    s_DereferenceWhileReading = true;
    SerializeLogCapture log;
    LoadTestObject* object = Deref(IDOf(path, 1));
    // Switched off at once, so that the last dereference below is an ordinary one.
    s_DereferenceWhileReading = false;
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(nullptr, s_DereferencedWhileReading);
    EXPECT_EQ(1u, log.Count("Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of "
                            "C# classes may not load objects either. See stacktrace.)"));
    // The refusal lasts no longer than the read: object 2 loads normally afterwards.
    EXPECT_NE(nullptr, Deref(IDOf(path, 2)));
}

TEST_F(PersistentManagerTest, SceneObjectsGetIDsFromOnePreallocatedRange)
{
    for (int i = 1; i <= 20; i++)
        IDOf(Path("earlier.assets"), i);  // hands out 2 .. 40
    const core::string scene = Write("level0", {{1, 1, 10, 0}, {4, 4, 0, 0}, {10, 10, 1, 0}});
    // The fifth argument marks this as a scene load, in which an object's ID is worked out from
    // its local identifier instead of being handed out one by one.
    ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(scene, nullptr, nullptr, -1, true, nullptr));
    m_Manager->IntegrateAllThreadedObjects();
    for (int local : {1, 4, 10})
    {
        // The range starts at 42, the next free ID, and identifier n gets 42 + 2n: 1 gives 44, 4
        // gives 50 and 10 gives 62. Identifiers missing from the file leave gaps in the range.
        LoadTestObject* object = Deref(42 + 2 * local);
        ASSERT_NE(nullptr, object) << local;
        EXPECT_EQ(local, object->m_Value);
        EXPECT_FALSE(object->IsPersistent());
    }
    // The references inside the scene went through the same sum: object 1 refers to 10, which is
    // 62, and object 10 refers back to 1, which is 44.
    EXPECT_EQ(62, Deref(44)->m_Other.GetInstanceID());
    EXPECT_EQ(44, Deref(62)->m_Other.GetInstanceID());
    // The scene's objects no longer map to the file; new IDs continue above the range.
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(m_Manager->InstanceIDToSerializedObjectIdentifier(44, identifier));
    EXPECT_EQ(64, IDOf(Path("later.assets"), 1));
}

// A scene load sizes the activation queue once and takes its objects out
// again, while an object of an earlier load waits for its time slice: the
// table keeps its size load after load, and references to objects later in
// the file (made before they are read) still meet the object that is read.
TEST_F(PersistentManagerTest, RepeatedSceneLoadsKeepTheActivationQueuesSize)
{
    const core::string shared = Write("sharedassets1.assets", {{1, 1, 0, 0}});
    // This object is not integrated here, so the queue is not empty in any of the loads below.
    ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(shared, nullptr, nullptr, -1, false, nullptr));
    const int kCount = 100;
    std::vector<PlannedObject> planned;
    std::vector<int64_t> locals;
    for (int i = 1; i <= kCount; i++)
    {
        // Each object has an immediate reference to the next, and the last one to the first: 1
        // points to 2, 99 to 100 and 100 to 1. Nearly all of them are thus asked for before they
        // are read.
        planned.push_back({i, i, 0, i % kCount + 1});
        locals.push_back(i);
    }
    const core::string scene = Write("level1", planned);
    size_t buckets = 0;
    for (int load = 0; load < 8; load++)
    {
        SCOPED_TRACE(testing::Message() << "load " << load);
        std::vector<int> ids(kCount, 0);
        // The identifiers go in through the first array, and the instance IDs come back at the
        // same positions in the second.
        ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(scene, locals.data(), ids.data(), kCount, true, nullptr));
        AwakeFromLoadQueue queue(kMemTempAlloc);
        // Takes just the named objects out of the activation queue into a queue of the test's own.
        m_Manager->ExtractAwakeFromLoadQueue(ids.data(), kCount, queue);
        // Registration comes before the awakening, so an object that is being awoken can already
        // find the others by their IDs.
        queue.RegisterObjectInstanceIDs();
        queue.PersistentManagerAwakeFromLoad();
        for (int i = 0; i < kCount; i++)
        {
            LoadTestObject* object = static_cast<LoadTestObject*>(Object::IDToPointer(ids[i]));
            ASSERT_NE(nullptr, object);
            EXPECT_EQ(i + 1, object->m_Value);
            // Position i holds identifier i + 1, whose reference goes to identifier i + 2, at
            // position i + 1. The modulo leads from the last position back to 0.
            EXPECT_EQ(Object::IDToPointer(ids[(i + 1) % kCount]), object->m_Immediate.GetPtr());
        }
        // Destroyed in each round, so that the next load makes its objects anew.
        for (int id : ids)
            DestroySingleObject(Object::IDToPointer(id));
        // The object from the shared file is still waiting: the extraction did not touch what it
        // was not asked for.
        EXPECT_TRUE(m_Manager->HasThreadedObjectsToIntegrate());
        // The first load sets the measure, and the later seven may not change the table's size.
        if (load == 0)
            buckets = m_Manager->GetActivationQueueBucketCount();
        EXPECT_EQ(buckets, m_Manager->GetActivationQueueBucketCount());
    }
}

namespace
{
    // What a load's progress saw when it was told of each read object.
    struct ReportedRead
    {
        int instanceID;
        float processedItems;
        bool completed;  // the activation queue held the object as read
        size_t readBlock;  // the file's read block size at the time
        size_t queueBuckets;
    };
    // Shared between a test and RecordRead. The progress pointer refers back to the object that
    // holds the callback, so both have to live until the load returns.
    struct ProgressRecord
    {
        PersistentManager* manager = nullptr;
        LoadProgress* progress = nullptr;
        core::string path;
        std::vector<ReportedRead> reads;
    };
    // Called by the load for an object it has read. It takes down the state at that moment, as the
    // counts and sizes have moved on by the time the load returns.
    void RecordRead(Object* object, void* userData)
    {
        ProgressRecord& record = *static_cast<ProgressRecord*>(userData);
        PersistentManager& manager = *record.manager;
        size_t block = 0;
        // An empty path means that the test does not ask about read blocks. The lock is not taken
        // then, and the block size is recorded as 0.
        if (!record.path.empty())
        {
            // The stream lock is held while the file is looked up and used, so that it cannot be
            // unloaded in between. A file that is not loaded leaves the size at 0.
            manager.Lock();
            if (SerializedFile* file = manager.GetLoadedSerializedFile(record.path))
                block = file->GetReadCacheSize();
            manager.Unlock();
        }
        record.reads.push_back({object->GetInstanceID(), record.progress->processedItems,
                                manager.GetPartiallyLoadedObject(object->GetInstanceID()) == object, block,
                                manager.GetActivationQueueBucketCount()});
    }
}

// Items that read nothing (a zero ID, an identifier the file lacks) still
// count for the progress: each read object is reported once its read is
// complete (the time-sliced integration takes it from there), after its own
// item began and before any later item does.
TEST_F(PersistentManagerTest, EachReadObjectIsReportedCompleteBetweenItsItemAndTheNext)
{
    const core::string path = Write("progress.assets", {{1, 10, 2, 0}, {2, 20, 0, 0}, {4, 40, 0, 0}, {5, 50, 0, 0}});
    const int one = IDOf(path, 1), two = IDOf(path, 2), four = IDOf(path, 4);
    struct Case
    {
        const char* what;
        bool objectList;  // LoadObjectsThreaded, else a scene's LoadFileCompletelyThreaded
        std::vector<int> ids;
        std::vector<int64_t> locals;
        // The count goes up by one per item, whether or not the item is read. With {one, 0, 0,
        // two, 0, four} the objects are items 1, 4 and 6. In the scene list {3, 5, 6, 4, 7} the
        // file has 5 and 4, which are items 2 and 4.
        std::vector<float> expectedProcessed;  // at each reported object, in load order
    } cases[] = {
        {"objects with zero IDs between", true, {one, 0, 0, two, 0, four}, {}, {1, 4, 6}},
        {"a scene lacking identifiers", false, {}, {3, 5, 6, 4, 7}, {2, 4}},
    };
    for (const Case& c : cases)
    {
        ProgressRecord record;
        LoadProgress progress;
        record.manager = m_Manager;
        record.progress = &progress;
        progress.callbacks.push_back({RecordRead, &record});
        std::vector<int> sceneIDs(c.locals.size(), 0);
        if (c.objectList)
        {
            // The total is set by the caller. The load does the counting up towards it.
            progress.totalItems = static_cast<float>(c.ids.size());
            m_Manager->LoadObjectsThreaded(c.ids.data(), static_cast<int>(c.ids.size()), &progress);
        }
        else
        {
            progress.totalItems = static_cast<float>(c.locals.size());
            ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(path, c.locals.data(), sceneIDs.data(),
                                                               static_cast<int>(c.locals.size()), true, &progress)) << c.what;
        }
        ASSERT_EQ(c.expectedProcessed.size(), record.reads.size()) << c.what;
        for (size_t i = 0; i < record.reads.size(); i++)
        {
            EXPECT_EQ(c.expectedProcessed[i], record.reads[i].processedItems) << c.what << ", read " << i;
            EXPECT_TRUE(record.reads[i].completed) << c.what << ", read " << i;
        }
        // Position 3 of the scene list is identifier 4, the last one that the file has. The item
        // after it reads nothing and so is not reported.
        if (c.objectList)
            EXPECT_EQ(four, record.reads.back().instanceID) << c.what;
        else
            EXPECT_EQ(sceneIDs[3], record.reads.back().instanceID) << c.what;
        // The items at the end that read nothing are counted as well, so the progress reaches the
        // total: 6 of 6, and 5 of 5 although the last identifier is missing.
        EXPECT_EQ(progress.totalItems, progress.processedItems) << c.what;
        m_Manager->IntegrateAllThreadedObjects();
    }
}

// A load of a whole file reads it in blocks larger than a file's own (and no
// larger than the file), and the file has its own size again afterwards:
// the large blocks live only while such a load runs. Objects lying across
// the large blocks' edges read whole.
TEST_F(PersistentManagerTest, AWholeFileLoadReadsInLargerBlocksOnlyWhileItRuns)
{
    // The payloads of the 80 objects hold 80 x 1000 + 3240 = 83240 numbers of four bytes, about
    // 333 kB in all. The lengths differ from object to object, so the objects do not line up with
    // the blocks.
    std::vector<PlannedObject> many;
    for (int i = 1; i <= 80; i++)
        many.push_back({i, i * 3, i % 80 + 1, 0, 1000 + i});
    struct Case { const char* what; std::vector<PlannedObject> planned; } cases[] = {{"one block", kPair}, {"many blocks", many}};
    for (const Case& c : cases)
    {
        const core::string path = Write(std::string("blocks ") + c.what, c.planned);
        const uint64_t length = GetFileLength(path);
        ProgressRecord record;
        LoadProgress progress;
        record.manager = m_Manager;
        record.progress = &progress;
        record.path = path;
        progress.callbacks.push_back({RecordRead, &record});
        ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, false, &progress)) << c.what;
        ASSERT_EQ(c.planned.size(), record.reads.size()) << c.what;
        // Taken from the first object reported, so it is the block size while the load was
        // running.
        const size_t during = record.reads.front().readBlock;
        // A file that fits into a block of the usual size gains nothing from a larger one and
        // keeps its own.
        if (length <= PersistentManager::kCacheSize)
            EXPECT_EQ(static_cast<size_t>(PersistentManager::kCacheSize), during) << c.what;
        else
        {
            EXPECT_GT(during, static_cast<size_t>(PersistentManager::kCacheSize)) << c.what;
            EXPECT_LE(during, length + 3) << c.what;
            EXPECT_LT(during, length) << c.what << ": a file larger than one large block";
        }
        // After the load, the file must have its usual block size again. The lock is needed to
        // look at the loaded file, as in RecordRead.
        m_Manager->Lock();
        EXPECT_EQ(static_cast<size_t>(PersistentManager::kCacheSize), m_Manager->GetLoadedSerializedFile(path)->GetReadCacheSize()) << c.what;
        m_Manager->Unlock();
        m_Manager->IntegrateAllThreadedObjects();
        for (const PlannedObject& planned : c.planned)
        {
            const int id = IDOf(path, planned.localIdentifier);
            LoadTestObject* object = static_cast<LoadTestObject*>(Object::IDToPointer(id));
            ASSERT_NE(nullptr, object) << c.what << ", object " << planned.localIdentifier;
            ASSERT_EQ(planned.value, object->m_Value) << c.what << ", object " << planned.localIdentifier;
            ASSERT_EQ(planned.other != 0 ? IDOf(path, planned.other) : 0, object->m_Other.GetInstanceID())
                << c.what << ", object " << planned.localIdentifier;
            ASSERT_EQ(static_cast<size_t>(planned.payload), object->m_Payload.size()) << c.what << ", object " << planned.localIdentifier;
            // Compares each number and not just the length, so that a wrong join between two
            // blocks would show up as a wrong value.
            for (int32_t k = 0; k < planned.payload; k++)
                ASSERT_EQ(planned.value + k, object->m_Payload[k]) << c.what << ", object " << planned.localIdentifier;
        }
    }
}

// The activation queue's table is kept once emptied, so that the next load
// of its size touches no fresh memory, up to a bound: the table a very large
// load reserved is given back. A load much smaller than the kept table gets
// a table of its own size (a table is walked and cleared whole); loads of
// two sizes taking turns each get their size's table again.
TEST_F(PersistentManagerTest, AnEmptiedActivationQueueKeepsItsTableUpToABound)
{
    // The table's size in a manager that has loaded nothing. It is the bound for what may remain
    // after the very large load.
    const size_t least = m_Manager->GetActivationQueueBucketCount();
    // The order matters, as each case starts from the table that the one before it left behind.
    struct Case { const char* what; int count; bool kept; } cases[] = {
        // Room is reserved for every ID a load names (most name nothing here).
        {"a load", 1000, true},
        {"a load of the same size", 1000, true},
        {"a much smaller load", 50, true},
        {"the first size again, after the smaller load", 1000, true},
        {"the smaller size again", 50, true},
        {"the first size once more", 1000, true},
        {"a very large load", static_cast<int>(PersistentManager::kKeptActivationQueueBuckets), false},
    };
    // The table size seen for each number of IDs, so that a size that comes up again can be held
    // to its earlier table even with another load in between.
    std::map<int, size_t> tableOfCount;
    size_t previous = 0;
    int previousCount = 0;
    for (const Case& c : cases)
    {
        const core::string path = Write(std::string("queue ") + c.what, {{1, 1, 0, 0}, {2, 2, 0, 0}});
        std::vector<int> ids;
        ids.push_back(IDOf(path, 1));
        ids.push_back(IDOf(path, 2));
        // Fills the list up to the case's count with even IDs far above those in use. They name no
        // object, so the load reserves room for them and reads just the two real objects.
        for (int i = 2; i < c.count; i++)
            ids.push_back(1000000 + 2 * i);
        ProgressRecord record;
        LoadProgress progress;
        record.manager = m_Manager;
        record.progress = &progress;
        progress.callbacks.push_back({RecordRead, &record});
        m_Manager->LoadObjectsThreaded(ids.data(), static_cast<int>(ids.size()), &progress);
        ASSERT_EQ(2u, record.reads.size()) << c.what;
        // Read from the last report, while the load still holds its reserved table.
        const size_t during = record.reads.back().queueBuckets;
        // The table has more buckets than IDs, but at most four times as many: between 1001 and
        // 4000 for 1000 IDs, and between 51 and 200 for 50.
        EXPECT_GT(during, static_cast<size_t>(c.count)) << c.what;
        EXPECT_LE(during, static_cast<size_t>(4 * c.count)) << c.what;
        if (c.count == previousCount)
            EXPECT_EQ(previous, during) << c.what << ": the table kept";
        if (tableOfCount.count(c.count) != 0)
            EXPECT_EQ(tableOfCount[c.count], during) << c.what << ": the size's table again";
        tableOfCount[c.count] = during;
        // Applies to the drop from 1000 to 50: 50 x 4 = 200 is below the earlier table of more
        // than 1000 buckets, so the small load must not go on using that one.
        if (previous != 0 && static_cast<size_t>(c.count) * 4 < previous)
            EXPECT_LT(during, previous) << c.what;
        m_Manager->IntegrateAllThreadedObjects();
        EXPECT_FALSE(m_Manager->HasThreadedObjectsToIntegrate()) << c.what;
        // Looked at once the queue is empty. A table within the bound stays as it was during the
        // load, and a larger one shrinks to no more than the size at the start.
        if (c.kept)
            EXPECT_EQ(during, m_Manager->GetActivationQueueBucketCount()) << c.what;
        else
            EXPECT_LE(m_Manager->GetActivationQueueBucketCount(), least) << c.what;
        previous = during;
        previousCount = c.count;
    }
}

TEST_F(PersistentManagerTest, SceneIdentifiersOutsideTheRangeGetRemapperIDs)
{
    IDOf(Path("earlier.assets"), 1);  // 2
    // Arithmetic IDs for these would overflow or collide with each other.
    const std::vector<PlannedObject> planned = {
        {-4, 1, 0, 0}, {2, 2, -4, 0}, {0x3FFFFFF0LL, 3, 0, 0}, {0x100000002LL, 4, 2, 0}, {INT64_MAX, 5, 0, 0}};
    const core::string scene = Write("level1", planned);
    int ids[5] = {};
    int64_t locals[5];
    for (int i = 0; i < 5; i++)
        locals[i] = planned[i].localIdentifier;
    ASSERT_FALSE(m_Manager->LoadFileCompletelyThreaded(scene, locals, ids, 5, true, nullptr));
    m_Manager->IntegrateAllThreadedObjects();
    EXPECT_EQ(4 + 2 * 2, ids[1]);  // the one identifier in range: first (4) + 2 x 2
    std::set<int> distinct(ids, ids + 5);
    EXPECT_EQ(5u, distinct.size());
    for (int i = 0; i < 5; i++)
    {
        // A negative or zero ID would be the mark of a sum that had left the range of an int.
        EXPECT_GT(ids[i], 0) << i;
        LoadTestObject* object = Deref(ids[i]);
        ASSERT_NE(nullptr, object) << i;
        EXPECT_EQ(planned[i].value, object->m_Value);
    }
    // The references cross between the two ways of giving IDs: identifier 2 refers to -4, and
    // 0x100000002 refers to 2.
    EXPECT_EQ(ids[0], Deref(ids[1])->m_Other.GetInstanceID());
    EXPECT_EQ(ids[1], Deref(ids[3])->m_Other.GetInstanceID());
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(m_Manager->InstanceIDToSerializedObjectIdentifier(ids[0], identifier));
    // Whichever way the IDs were given, new ones have to lie above the largest of them, or a later
    // object could get the ID of a scene object.
    EXPECT_GT(IDOf(Path("later.assets"), 1), *distinct.rbegin());
}

TEST_F(PersistentManagerTest, ReloadingFromDiskRestoresTheStoredFields)
{
    const core::string path = Write("pair.assets", kPair);
    LoadTestObject* object = Deref(IDOf(path, 1));
    ASSERT_NE(nullptr, object);
    // Changed in memory alone. The reload must bring back the 11 from the file, into the same
    // object.
    object->m_Value = 99;
    EXPECT_TRUE(m_Manager->ReloadFromDisk(object));
    EXPECT_EQ(11, object->m_Value);
    // A reload awakens the object again, so there is a second entry in its list.
    EXPECT_EQ((std::vector<int>{3, 3}), object->m_AwakeModes);

    SerializeLogCapture log;
    // Made by the test and not loaded, so there is no file to which its instance ID could lead.
    LoadTestObject* runTime = static_cast<LoadTestObject*>(
        Object::Produce(LoadTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_FALSE(m_Manager->ReloadFromDisk(runTime));
    EXPECT_EQ(1u, log.Count("Trying to reload asset from disk that is not stored on disk"));
    DestroySingleObject(runTime);

    LoadTestObject* second = Deref(IDOf(path, 2));
    m_Manager->MakeObjectUnpersistent(IDOf(path, 1), kDestroyFromFile);
    EXPECT_FALSE(object->IsPersistent());
    // Object 2 lives in the same file and can still be reloaded after object 1 was taken out of
    // it.
    EXPECT_TRUE(m_Manager->ReloadFromDisk(second));
    // Unpersistent: it no longer maps to the file.
    EXPECT_FALSE(m_Manager->ReloadFromDisk(object));
    EXPECT_EQ(2u, log.Count("Trying to reload asset from disk that is not stored on disk"));
}

TEST_F(PersistentManagerTest, ReloadingAnObjectDestroyedInItsFileFails)
{
    const core::string path = Write("pair.assets", kPair);
    LoadTestObject* object = Deref(IDOf(path, 2));
    ASSERT_NE(nullptr, object);
    // Another instance ID path: destroy in file while keeping the mapping.
    LoadTestObject* first = Deref(IDOf(path, 1));
    ASSERT_NE(nullptr, first);
    SerializeLogCapture log;
    // Closes the stream while the objects stay in memory. The question after it opens the file
    // again and finds object 2 still there.
    m_Manager->UnloadStreams();
    ASSERT_TRUE(m_Manager->IsObjectAvailable(object->GetInstanceID()));
    // Make the file lose the object: a file of the same name without it.
    Write("pair.assets", {{1, 11, 0, 0}});
    // The file on disk has been replaced, but the open stream still belongs to the old one. It has
    // to be closed so that the reload opens the new file.
    m_Manager->UnloadStreams();
    // The instance ID still maps to the file, so the failure comes from the search in the file.
    // Its message differs from the one for an object that is not stored on disk.
    EXPECT_FALSE(m_Manager->ReloadFromDisk(object));
    EXPECT_EQ(1u, log.Count("Trying to reload asset but can't find object on disk"));
}

// --- A loading thread against the main thread ---

namespace
{
    struct LoaderJob
    {
        PersistentManager* manager;
        core::string path;
        // Starts as true, so that a loader that did not get to run counts as a failure.
        bool failed = true;
    };
    // The body of the loading thread. The test reads the result after waiting for the thread's
    // exit, so the plain bool needs no lock.
    void* RunLoader(void* data)
    {
        LoaderJob& job = *static_cast<LoaderJob*>(data);
        job.failed = job.manager->LoadFileCompletelyThreaded(job.path, nullptr, nullptr, -1, false, nullptr);
        return nullptr;
    }
}

TEST_F(PersistentManagerTest, ALoadingThreadRacesDereferencesOnTheMainThread)
{
    // Enough objects for the two threads to meet many times. Object i has a plain reference to the
    // next one and an immediate reference to (7i mod 1000) + 1, so 1 points to 8 and 143 to 2,
    // which sends the loader back and forth through the file.
    const int kCount = 1000;
    std::vector<PlannedObject> planned;
    for (int i = 1; i <= kCount; i++)
        planned.push_back({i, i * 3, i % kCount + 1, (i * 7) % kCount + 1});
    const core::string path = Write("race.assets", planned);
    std::vector<int> ids;
    // The IDs are given before the loader starts, so that both threads use the same ones and the
    // main thread knows what to ask for.
    for (int i = 1; i <= kCount; i++)
        ids.push_back(IDOf(path, i));

    LoaderJob job{m_Manager, path};
    Thread loader;
    ASSERT_EQ(0, loader.Run(RunLoader, &job));
    // Dereference from both ends while the loader works through the file.
    int resolved = 0;
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < kCount; i++)
        {
            // Takes an ID from the front and one from the back in turn: positions 0, 999, 1, 998
            // and so on. In one round this meets each ID once, some of them ahead of the loader
            // and some behind it.
            const int id = (i % 2 == 0) ? ids[i / 2] : ids[kCount - 1 - i / 2];
            LoadTestObject* object = Deref(id);
            // The value was written as three times the local identifier, so a count here means
            // that the object was found and that its data had been read completely.
            if (object != nullptr && object->m_Value == static_cast<int>(m_Manager->GetLocalFileID(id)) * 3)
                resolved++;
        }
    loader.WaitForExit(false);
    EXPECT_FALSE(job.failed);
    m_Manager->IntegrateAllThreadedObjects();
    // All 3000 dereferences must have given a finished object. Being in the middle of a load on
    // the other thread is no excuse for a null.
    EXPECT_EQ(3 * kCount, resolved);

    std::set<Object*> distinct;
    for (int i = 0; i < kCount; i++)
    {
        LoadTestObject* object = static_cast<LoadTestObject*>(Object::IDToPointer(ids[i]));
        ASSERT_NE(nullptr, object) << i;
        // Collects the addresses: 1000 different ones at the end mean that no object stands in for
        // two IDs.
        distinct.insert(object);
        EXPECT_EQ(std::vector<int>{3}, object->m_AwakeModes) << i;
        EXPECT_EQ(1, object->m_ThreadedAwakes) << i;
        // Position i holds identifier i + 1, so the next object is at position i + 1, or at 0 for
        // the last one. The immediate reference is shifted by one in the same way.
        EXPECT_EQ(ids[(i + 1) % kCount], object->m_Other.GetInstanceID()) << i;
        EXPECT_EQ(ids[((i + 1) * 7) % kCount], object->m_Immediate.GetInstanceID()) << i;
    }
    EXPECT_EQ(static_cast<size_t>(kCount), distinct.size());
    // The total would be higher if both threads had read the same object and one of the copies had
    // been thrown away.
    EXPECT_EQ(kCount, s_ThreadedAwakes.load());
}

namespace
{
    // The main thread integrates object 1 (already read) while the loading
    // thread reads object 2, just before object 2's immediate reference to 1.
    struct MidLoadIntegration
    {
        // The loader signals the first one and waits on the second, and the main thread does the
        // reverse. The integration thus falls between the two references of object 2 in each run,
        // without depending on timing.
        PlatformSemaphore firstIsRead, firstIsIntegrated;
        // Handed over from the loading thread, as the test cannot know the ID of a scene object
        // before the load returns. It is stored before the signal, so it is set when the main
        // thread wakes up.
        std::atomic<int> firstID{0};
    };
    MidLoadIntegration* s_MidLoad = nullptr;
    // Runs for each object that is read, but acts just on the one with the value 20, which is
    // object 2. Its m_Other has been read by then and gives the ID of object 1.
    void IntegrateFirstBeforeTheReference(LoadTestObject& object)
    {
        if (object.m_Value != 20 || s_MidLoad == nullptr)
            return;
        s_MidLoad->firstID = object.m_Other.GetInstanceID();
        s_MidLoad->firstIsRead.Signal();
        // Holds the loading thread in the middle of its read until the main thread has taken
        // object 1 out of the queue.
        s_MidLoad->firstIsIntegrated.WaitForSignal();
    }
    struct MidLoadJob
    {
        PersistentManager* manager;
        core::string path;
        bool asScene;
        // Used by the scene load, which is given a list of identifiers and fills in the IDs. The
        // file load passes no list and leaves ids at 0.
        int64_t locals[2] = {1, 2};
        int ids[2] = {0, 0};
        bool failed = true;
    };
    void* RunMidLoadJob(void* data)
    {
        MidLoadJob& job = *static_cast<MidLoadJob*>(data);
        job.failed = job.asScene ? job.manager->LoadFileCompletelyThreaded(job.path, job.locals, job.ids, 2, true, nullptr)
                                 : job.manager->LoadFileCompletelyThreaded(job.path, nullptr, nullptr, -1, false, nullptr);
        return nullptr;
    }
}

TEST_F(PersistentManagerTest, AReferenceToAnObjectTheMainThreadIntegratedDuringTheLoadFindsThatObject)
{
    struct Case { bool asScene; const char* what; } cases[] = {{false, "file load"}, {true, "scene load"}};
    for (const Case& c : cases)
    {
        // Object 2 refers to object 1 twice: the plain reference gives the hook its ID, and the
        // immediate one is the reference under test.
        const core::string path = Write(std::string("midload") + (c.asScene ? "scene" : "file"), {{1, 10, 0, 0}, {2, 20, 1, 1}});
        MidLoadIntegration midLoad;
        midLoad.firstIsRead.Create();
        midLoad.firstIsIntegrated.Create();
        // Points to a local of this round, so it is cleared below once the thread has ended and
        // before the local goes away.
        s_MidLoad = &midLoad;
        s_BeforeImmediateRead = IntegrateFirstBeforeTheReference;
        s_ThreadedAwakes = 0;

        MidLoadJob job{m_Manager, path, c.asScene};
        Thread loader;
        ASSERT_EQ(0, loader.Run(RunMidLoadJob, &job)) << c.what;
        // From here until the signal below, the loader stands still inside the read of object 2.
        midLoad.firstIsRead.WaitForSignal();
        // Read and awoken on the loading thread: taken out of the queue here.
        LoadTestObject* first = Deref(midLoad.firstID);
        // Signalled before anything is asserted about the object, as a test that returned early
        // would leave the loader waiting.
        midLoad.firstIsIntegrated.Signal();
        loader.WaitForExit(false);
        s_BeforeImmediateRead = nullptr;
        s_MidLoad = nullptr;
        EXPECT_FALSE(job.failed) << c.what;
        m_Manager->IntegrateAllThreadedObjects();

        ASSERT_NE(nullptr, first) << c.what;
        EXPECT_EQ(10, first->m_Value) << c.what;
        // The IDs of scene objects come back through the job, since these objects no longer map to
        // their file and asking for the path would give a new ID.
        const int secondID = c.asScene ? job.ids[1] : IDOf(path, 2);
        LoadTestObject* second = Deref(secondID);
        ASSERT_NE(nullptr, second) << c.what;
        EXPECT_EQ(static_cast<Object*>(first), second->m_Immediate.GetPtr()) << c.what;
        // The ID still leads to the object that was integrated in mid-load, so the rest of the
        // load did not put another one in its place.
        EXPECT_EQ(static_cast<Object*>(first), Object::IDToPointer(midLoad.firstID)) << c.what;
        // Neither object was made, read or awoken twice.
        EXPECT_EQ(2, s_ThreadedAwakes.load()) << c.what;
        EXPECT_EQ(std::vector<int>{3}, first->m_AwakeModes) << c.what;
        EXPECT_EQ(std::vector<int>{3}, second->m_AwakeModes) << c.what;
        dynamic_array<Object*> loaded(kMemTempAlloc);
        Object::FindObjectsOfType(LoadTestObject::GetClassIDStatic(), loaded);
        // Counts the objects of the class that exist at all, so a duplicate that no reference or
        // checked ID leads to would be found too. Destroying them afterwards lets the second case
        // start from nothing.
        EXPECT_EQ(2u, loaded.size()) << c.what;
        for (Object* object : loaded)
            DestroySingleObject(object);
    }
}

// The owner takes the stream lock again for every reference a read resolves;
// only its last unlock may let another thread in, however it took the lock.
TEST(PersistentManagerMutex, AnotherThreadGetsInOnlyAfterTheOwnersLastUnlock)
{
    const ProfilerInformation marker("Test.PersistentManagerMutexWait", kLoadingProfilerGroup);
    struct Case
    {
        const char* what;
        bool relockWithTry;
    };
    const Case cases[] = {
        {"taken again with Lock", false},
        {"taken again with TryLock", true},
    };
    for (const Case& c : cases)
    {
        PersistentManagerMutex mutex(marker);
        // Reports whether another thread can take the mutex at this moment. It uses TryLock, so a
        // mutex that is held gives false instead of blocking the test, and it releases the mutex
        // on the thread that took it.
        auto otherThreadGetsIn = [&mutex] {
            bool taken = false;
            std::thread other([&] {
                taken = mutex.TryLock();
                if (taken)
                {
                    EXPECT_TRUE(mutex.IsHeldByCurrentThread());
                    mutex.Unlock();
                }
            });
            other.join();
            return taken;
        };
        mutex.Lock();
        // The two ways of taking the lock again must count alike, so the rest of the sequence is
        // the same for both cases.
        if (c.relockWithTry)
        {
            EXPECT_TRUE(mutex.TryLock()) << c.what;
        }
        else
        {
            mutex.Lock();
        }
        // The depth goes 1, 2, 3 with the locks and back to 1 with the two unlocks. The owner
        // still holds the mutex at that point, and the other thread must be turned away.
        mutex.Lock();
        mutex.Unlock();
        mutex.Unlock();
        EXPECT_TRUE(mutex.IsHeldByCurrentThread()) << c.what;
        EXPECT_FALSE(otherThreadGetsIn()) << c.what;
        // The third unlock matches the third lock and brings the depth to 0, so the other thread
        // gets in now.
        mutex.Unlock();
        EXPECT_FALSE(mutex.IsHeldByCurrentThread()) << c.what;
        EXPECT_TRUE(otherThreadGetsIn()) << c.what;
        // Taken again from scratch after another owner had it.
        mutex.Lock();
        EXPECT_TRUE(mutex.IsHeldByCurrentThread()) << c.what;
        EXPECT_FALSE(otherThreadGetsIn()) << c.what;
        // One unlock is enough this time, as the depth started again from 0 after the other
        // thread's turn.
        mutex.Unlock();
    }
}
