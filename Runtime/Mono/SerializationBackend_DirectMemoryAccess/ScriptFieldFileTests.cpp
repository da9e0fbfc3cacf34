// Script components written by the build writer into serialized files (with
// and without type trees, in both byte orders) and loaded by the persistent
// manager keep their script fields: the writer takes them from the C# test
// class's layout, the loader reads them streamed or safely against the
// stored tree.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Gives each test a fresh persistent manager, registered globally, on top of the temporary
    // folder. Teardown undoes the setup in roughly the reverse order.
    class ScriptFieldFileTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            // The result is dropped on purpose: the call makes sure the scripting runtime is there
            // before anything is loaded.
            MonoTest::Manager();
            InitializeAsyncReadManager();
            InitializeStdConverters();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);
        }
        void TearDown() override
        {
            // Objects still waiting to be integrated are finished while the manager is registered
            // and alive.
            m_Manager->IntegrateAllThreadedObjects();
            // Unregistered before the delete, so the global pointer doesn't refer to a deleted
            // manager.
            SetPersistentManager(nullptr);
            delete m_Manager;
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        PathNamePersistentManager* m_Manager = nullptr;
    };
}

TEST_F(ScriptFieldFileTest, ScriptComponentsKeepTheirFieldsThroughAWrittenFile)
{
    struct Case { bool typeTrees; bool bigEndian; };
    // Covers both settings in all four combinations, written to scene0 through scene3.
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    int fileNumber = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        MonoScript* asset = static_cast<MonoScript*>(Object::Produce(MonoScript::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        asset->InitializeAndRegisterScript(core::string(), "Nested", "Korvi.Tests.Fields", "TestScripts.dll", false);
        asset->SetName("Nested");
        asset->RebuildFromAwake();
        DozuZerorarod* component = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        component->SetScript(asset);
        MonoObject* instance = component->GetInstance();
        // An instance here shows that the script was bound; the fields below are written straight
        // into that managed object.
        ASSERT_NE(nullptr, instance);
        // Small values of different sign expose a wrong byte order or a lost sign: 31 read with
        // its bytes reversed would be 520093696.
        MonoTest::FieldOf<int32_t>(instance, "before") = 31;
        MonoTest::FieldOf<int32_t>(instance, "after") = -32;

        SerializedFileWriter::Settings settings;
        settings.typeTrees = c.typeTrees;
        settings.bigEndian = c.bigEndian;
        SerializedFileWriter writer(settings);
        // The numbers 3 and 4 are the IDs within the file by which the objects are looked up after
        // loading.
        writer.AddObject(*asset, 3);
        writer.AddObject(*component, 4);
        // A new name per case keeps the manager from mixing a file up with the one the previous
        // case loaded.
        const core::string path = Path(("scene" + std::to_string(fileNumber++)).c_str());
        ASSERT_TRUE(writer.Build().WriteToFile(path.c_str()));
        // The originals go before the load, so the values checked below can't come from objects
        // still in memory.
        DestroySingleObject(component);
        DestroySingleObject(asset);

        // The script asset first: the component binds its instance to it while it is read.
        ASSERT_NE(nullptr, InstanceIDToObject(m_Manager->GetInstanceIDFromPathAndFileID(path, 3)));
        // The cast gives null for an object of another type, so the next check covers both a
        // failed load and a wrong class.
        DozuZerorarod* loaded = dynamic_pptr_cast<DozuZerorarod*>(InstanceIDToObject(m_Manager->GetInstanceIDFromPathAndFileID(path, 4)));
        ASSERT_NE(nullptr, loaded);
        MonoObject* read = loaded->GetInstance();
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(31, MonoTest::FieldOf<int32_t>(read, "before"));
        EXPECT_EQ(-32, MonoTest::FieldOf<int32_t>(read, "after"));
        EXPECT_NE(nullptr, MonoTest::FieldOf<MonoObject*>(read, "branch")) << "the nested object was read too";
        // Integration is completed before the objects are destroyed, and the component goes before
        // the script asset it depends on.
        m_Manager->IntegrateAllThreadedObjects();
        DestroySingleObject(loaded);
        DestroySingleObject(InstanceIDToObject(m_Manager->GetInstanceIDFromPathAndFileID(path, 3)));
    }
}
