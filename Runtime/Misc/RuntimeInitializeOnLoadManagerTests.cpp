// The run-on-load methods: which lists run for which load type and loading
// mode and in what order, and stored indices outside their arrays refused
// when the manager is read back.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Testing/LogCapture.h"

namespace
{
    // Filled by RecordInvocation, one "assembly:namespace.class::method" text per call, in call
    // order.
    std::vector<std::string> s_Invoked;
    void RecordInvocation(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName)
    {
        s_Invoked.push_back(std::string(assemblyName) + ":" + nameSpace + "." + className + "::" + methodName);
    }

    // Gives each test a manager with two classes and five methods, and an invoker that records
    // names and calls no script. Methods 0 and 1 belong to EngineStart, methods 2 to 4 to Loader.
    class RuntimeInitializeOnLoadTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            s_Invoked.clear();
            SetInitializeOnLoadMethodInvoker(RecordInvocation);
            // The manager has to sit in the context slot, because the scene callbacks look there;
            // m_Manager only gives the tests direct access.
            m_Manager = InstallManager<RuntimeInitializeOnLoadManager>(ManagerContext::kRuntimeInitializeOnLoadManager);
            RuntimeInitializeOnLoadManager& m = *m_Manager;
            m.m_AssemblyNames = {core::string("KorviEngine.dll"), core::string("Game.dll")};
            m.m_NamespaceNames = {core::string(""), core::string("Boot")};
            m.m_ClassInfos.resize(2);
            m.m_ClassInfos[0].m_AssemblyNameIndex = 0;
            m.m_ClassInfos[0].m_ClassName = "EngineStart";
            m.m_ClassInfos[0].m_IsKorviClass = true;
            m.m_ClassInfos[1].m_AssemblyNameIndex = 1;
            m.m_ClassInfos[1].m_NamespaceIndex = 1;
            m.m_ClassInfos[1].m_ClassName = "Loader";
            // Each pair is a class index, written as a digit, and a method name. The position in
            // the array becomes the method index, so "First" is method 2 and "Second" method 3.
            const char* methods[][2] = {{"0", "Early"}, {"0", "Late"}, {"1", "First"}, {"1", "Second"}, {"1", "Missing"}};
            for (auto& method : methods)
            {
                RuntimeInitializeOnLoadManager::ClassMethodInfo info;
                // Turns the digit into a number: '1' - '0' is 1.
                info.m_ClassIndex = method[0][0] - '0';
                info.m_MethodName = method[1];
                m.m_ClassMethodInfos.push_back(info);
            }
            m.m_BeforeKorviMethodExecutionOrders = {0};
            m.m_AfterKorviMethodExecutionOrders = {1};
            // Neither sorted nor free of repeats, so a run that sorted the list or dropped
            // duplicates would give a different record.
            m.m_BeforeMethodExecutionOrders = {3, 2, 3};
            m.m_AfterMethodExecutionOrders = {};
        }
        void TearDown() override
        {
            RemoveManager(ManagerContext::kRuntimeInitializeOnLoadManager);
            // Null brings the default invoker back, so nothing run later is recorded here.
            SetInitializeOnLoadMethodInvoker(nullptr);
        }
        RuntimeInitializeOnLoadManager* m_Manager = nullptr;
    };
}

TEST_F(RuntimeInitializeOnLoadTest, TheFirstSceneRunsEngineThenGameMethodsBeforeAndAfterItsAwakeAndScriptLoadsRunNothing)
{
    SceneCallbacks& callbacks = SceneCallbacks::Get();
    // Only fills the callback's signature; the manager's two callbacks ignore it, and the first
    // argument too.
    AwakeFromLoadQueue queue(kMemTempAlloc);
    for (int mode : {0, 1})
    {
        callbacks.beforeSceneAwake.Invoke(1, queue, mode);
        callbacks.afterSceneAwake.Invoke(1, queue, mode);
    }
    EXPECT_TRUE(s_Invoked.empty()) << "single and additive loads by scripts";

    callbacks.beforeSceneAwake.Invoke(1, queue, 2);
    // The engine list {0} gives Early, then the game list {3, 2, 3} gives Second, First, Second.
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.dll:.EngineStart::Early", "Game.dll:Boot.Loader::Second",
                                        "Game.dll:Boot.Loader::First", "Game.dll:Boot.Loader::Second"}),
              s_Invoked) << "list order, the same index twice runs twice";
    s_Invoked.clear();
    // Only the engine's list has an entry here, method 1; the game's list for this moment is
    // empty.
    callbacks.afterSceneAwake.Invoke(1, queue, 2);
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.dll:.EngineStart::Late"}), s_Invoked);

    s_Invoked.clear();
    // Called directly, so the mode filter plays no part in these four invocations. The fifth comes
    // from the callback below and shows that mode 4 passes the filter.
    m_Manager->ExecuteInitializeOnLoad(kBeforeSceneLoad);
    callbacks.afterSceneAwake.Invoke(1, queue, 4);
    EXPECT_EQ(5u, s_Invoked.size()) << "load mode 4 runs them too";
}

TEST_F(RuntimeInitializeOnLoadTest, StoredIndicesOutsideTheirArraysAreDroppedWhenRead)
{
    RuntimeInitializeOnLoadManager& m = *m_Manager;
    m.m_ClassInfos[1].m_NamespaceIndex = 7;                  // method 2 and 3 lead to it
    m.m_ClassMethodInfos[4].m_ClassIndex = -1;
    m.m_BeforeKorviMethodExecutionOrders = {0, 5, -3};       // no method 5 or -3
    m.m_AfterMethodExecutionOrders = {4, 1};

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        // Writing does not validate, so the bad indices really reach the bytes.
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        m.VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
    }
    // Produced outside the context slot, so the fixture's manager stays the installed one and the
    // test destroys the copy itself.
    RuntimeInitializeOnLoadManager* copy = static_cast<RuntimeInitializeOnLoadManager*>(
        Object::Produce(RuntimeInitializeOnLoadManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    {
        LogCapture capture;
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        copy->VirtualRedirectTransfer(reader);
        // Dropping entries is not a read failure: the stream itself was well formed.
        EXPECT_FALSE(cache.HasFailed());
        cache.End();
        // The six are 5 and -3 from the engine's before list, 3, 2 and 3 from the game's before
        // list through namespace index 7, and 4 from the game's after list through class index -1.
        EXPECT_NE(std::string::npos, capture.Text().find("RuntimeInitializeOnLoadManager: 6 method entries name indices outside their arrays; they are not run."));
    }
    EXPECT_EQ(std::vector<int32_t>{0}, copy->m_BeforeKorviMethodExecutionOrders);
    EXPECT_EQ(std::vector<int32_t>{1}, copy->m_AfterKorviMethodExecutionOrders);
    EXPECT_TRUE(copy->m_BeforeMethodExecutionOrders.empty());
    EXPECT_EQ(std::vector<int32_t>{1}, copy->m_AfterMethodExecutionOrders);
    // The class and method tables come through whole. Only the execution lists shrink, so the
    // indices that remain still name the same methods.
    EXPECT_EQ("Loader", std::string(copy->m_ClassInfos[1].m_ClassName.c_str()));
    EXPECT_EQ("Second", std::string(copy->m_ClassMethodInfos[3].m_MethodName.c_str()));

    // Indices set by code are checked when run.
    m.ExecuteInitializeOnLoad(std::vector<int32_t>{0, 99, 2, 4});
    // Entry 99 names no method, 2 leads to the class with namespace index 7, and 4 has class index
    // -1. The record was never cleared in this test, so it also shows that reading runs no method.
    EXPECT_EQ((std::vector<std::string>{"KorviEngine.dll:.EngineStart::Early"}), s_Invoked);
    DestroySingleObject(copy);
}
