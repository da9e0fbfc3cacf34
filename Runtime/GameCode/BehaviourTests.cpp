// Behaviours and the update managers: the registration rule (enabled and
// active), the call order of a pass (execution order, then insertion), and
// what additions and removals made during a pass do. A logging behaviour
// writes every call into one shared log and can run a hook inside it.
#include "Runtime/GameCode/GameCodeTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TransferUtility.h"

std::vector<std::string> LoggingBehaviour::s_Log;
int LoggingBehaviour::s_ManagerCalls = 0;

void RegisterGameCodeTestClasses()
{
    RegisterInitializeClassCallback(kLoggingBehaviourClassID, &LoggingBehaviour::RegisterClass, nullptr, nullptr, nullptr);
    RegisterInitializeClassCallback(kTestSettingsManagerClassID, &TestSettingsManager::RegisterClass, nullptr, nullptr, nullptr);
    RegisterInitializeClassCallback(kTestLevelManagerClassID, &TestLevelManager::RegisterClass, nullptr, nullptr, nullptr);
}

IMPLEMENT_OBJECT_SERIALIZE(TestSettingsManager)
IMPLEMENT_OBJECT_SERIALIZE(LoggingBehaviour)

namespace
{
    class BehaviourTest : public ManagersFixture
    {
    protected:
        void TearDown() override
        {
            for (GameObject* go : m_Objects)
                DestroyObjectHighLevel(go);
            ManagersFixture::TearDown();
        }

        LoggingBehaviour& Make(const char* label, int order)
        {
            GameObject& go = CreateGameObject(label, "Transform", "LoggingBehaviour", nullptr);
            m_Objects.push_back(&go);
            LoggingBehaviour& b = *go.QueryComponent<LoggingBehaviour>();
            b.m_Label = label;
            b.SetEnabled(false);
            b.m_ExecutionOrder = order;
            b.SetEnabled(true);
            return b;
        }

        std::vector<GameObject*> m_Objects;
    };

    std::string Joined()
    {
        std::string text;
        for (const std::string& s : LoggingBehaviour::s_Log)
            text += (text.empty() ? "" : " ") + s;
        LoggingBehaviour::s_Log.clear();
        return text;
    }
}

TEST_F(BehaviourTest, PassRunsByExecutionOrderThenInsertion)
{
    Make("b100", 100);
    Make("a0", 0);
    Make("m1", -1);
    Make("c0", 0);
    GetBehaviourManager().Update();
    EXPECT_EQ("m1.Update a0.Update c0.Update b100.Update", Joined());
    // The order holds from pass to pass.
    GetBehaviourManager().Update();
    EXPECT_EQ("m1.Update a0.Update c0.Update b100.Update", Joined());
    GetLateBehaviourManager().Update();
    EXPECT_EQ("m1.LateUpdate a0.LateUpdate c0.LateUpdate b100.LateUpdate", Joined());
}

TEST_F(BehaviourTest, RegisteredExactlyWhileEnabledAndActive)
{
    LoggingBehaviour& b = Make("b", 0);
    EXPECT_TRUE(b.IsAddedToManager());
    int calls = LoggingBehaviour::s_ManagerCalls;
    // Enabling the enabled, disabling the disabled: no manager call.
    b.SetEnabled(true);
    EXPECT_EQ(calls, LoggingBehaviour::s_ManagerCalls);
    b.GetGameObject().Deactivate();
    EXPECT_FALSE(b.IsAddedToManager());
    b.SetEnabled(false);
    b.SetEnabled(false);
    EXPECT_EQ(calls + 1, LoggingBehaviour::s_ManagerCalls);
    // Activation does not register a disabled behaviour.
    b.GetGameObject().Activate();
    EXPECT_FALSE(b.IsAddedToManager());
    GetBehaviourManager().Update();
    EXPECT_EQ("", Joined());
    b.SetEnabled(true);
    EXPECT_TRUE(b.IsAddedToManager());
    GetBehaviourManager().Update();
    EXPECT_EQ("b.Update", Joined());
}

TEST_F(BehaviourTest, DisablingALaterBehaviourOfTheOrderPreventsItsCallAndReenablingDefersIt)
{
    LoggingBehaviour& a = Make("a", 0);
    LoggingBehaviour& b = Make("b", 0);
    Make("c", 0);
    GetBehaviourManager().Update();
    Joined();
    a.m_Hook = [&](LoggingBehaviour& self) {
        if (std::string(LoggingBehaviour::s_Log.back()) != "a.Update")
            return;
        b.SetEnabled(false);
        b.SetEnabled(true);
        (void)self;
    };
    GetBehaviourManager().Update();
    EXPECT_EQ("a.Update c.Update", Joined());
    a.m_Hook = nullptr;
    GetBehaviourManager().Update();
    EXPECT_EQ("a.Update c.Update b.Update", Joined());
}

TEST_F(BehaviourTest, ChangesDuringAPassTakeEffectAsTheQueuesPromise)
{
    LoggingBehaviour& a = Make("a", 0);
    LoggingBehaviour& b = Make("b", 0);
    GetBehaviourManager().Update();
    Joined();

    // Removed after its turn: leaves the run list. Added during the pass at
    // an earlier order: first called in the next pass.
    LoggingBehaviour* late = nullptr;
    b.m_Hook = [&](LoggingBehaviour&) {
        if (late == nullptr && LoggingBehaviour::s_Log.back() == "b.Update")
        {
            a.SetEnabled(false);
            late = &Make("early", -5);
        }
    };
    GetBehaviourManager().Update();
    EXPECT_EQ("a.Update b.Update", Joined());
    b.m_Hook = nullptr;
    GetBehaviourManager().Update();
    EXPECT_EQ("early.Update b.Update", Joined());

    // Removing and re-adding itself inside its own call: called again only
    // in the next pass, at the end of its order.
    a.SetEnabled(true);
    GetBehaviourManager().Update();
    Joined();
    bool once = true;
    late->m_Hook = [&](LoggingBehaviour& self) {
        if (once && LoggingBehaviour::s_Log.back() == "early.Update")
        {
            once = false;
            self.SetEnabled(false);
            self.SetEnabled(true);
        }
    };
    b.m_ExecutionOrder = -5;  // makes b's re-adds land in order -5 too
    b.SetEnabled(false);
    b.SetEnabled(true);
    GetBehaviourManager().Update();
    EXPECT_EQ("early.Update b.Update a.Update", Joined());
    GetBehaviourManager().Update();
    EXPECT_EQ("b.Update early.Update a.Update", Joined());
}

TEST_F(BehaviourTest, BehaviourEnabledDuringLateUpdateGetsItsFirstUpdateNextFrame)
{
    LoggingBehaviour& a = Make("a", 0);
    LoggingBehaviour& b = Make("b", 0);
    b.SetEnabled(false);
    GetBehaviourManager().Update();
    a.m_Hook = [&](LoggingBehaviour&) {
        if (LoggingBehaviour::s_Log.back() == "a.LateUpdate")
            b.SetEnabled(true);
    };
    GetLateBehaviourManager().Update();
    EXPECT_EQ("a.Update a.LateUpdate", Joined());
    a.m_Hook = nullptr;
    GetBehaviourManager().Update();
    EXPECT_EQ("a.Update b.Update", Joined());
}

TEST_F(BehaviourTest, AnOrderWhoseBehavioursAllLeftKeepsItsListsAndIsSkipped)
{
    LoggingBehaviour& a = Make("a", 7);
    size_t orders = GetBehaviourManager().GetOrderCount();
    a.SetEnabled(false);
    GetBehaviourManager().Update();
    EXPECT_EQ(orders, GetBehaviourManager().GetOrderCount());
    EXPECT_EQ("", Joined());
}

TEST_F(BehaviourTest, EnabledFieldIsOneAlignedByteAfterTheComponentFields)
{
    TypeTree tree;
    GameObject& go = CreateGameObject("t", "Transform", "LoggingBehaviour", nullptr);
    LoggingBehaviour& b = *go.QueryComponent<LoggingBehaviour>();
    GenerateTypeTree(b, tree, 0);
    TypeTreeIterator enabled;
    for (TypeTreeIterator i = tree.Root().Children(); !i.IsNull(); i = i.Next())
        if (std::string(i.Name().c_str()) == "m_Enabled")
            enabled = i;
    ASSERT_FALSE(enabled.IsNull());
    EXPECT_STREQ("UInt8", enabled.Type().c_str());
    EXPECT_EQ(1, enabled.GetNode()->m_ByteSize);
    EXPECT_EQ(static_cast<uint32_t>(0x101 | kMetaAlignAfter), enabled.GetNode()->m_MetaFlag);
    DestroyObjectHighLevel(&go);
}

namespace
{
    int LiveAllocations()
    {
        int count = 0;
        for (int id = 0; id < kMemLabelCount; id++)
        {
            MemLabelId label;
            label.identifier = static_cast<MemLabelIdentifier>(id);
            count += GetMemoryManager().GetAllocCount(label);
        }
        return count;
    }
}

TEST_F(BehaviourTest, AddingRemovingAndIteratingKeepNoAllocation)
{
    std::vector<LoggingBehaviour*> all;
    for (int i = 0; i < 40; i++)
        all.push_back(&Make(i % 2 == 0 ? "even" : "odd", 3));
    for (LoggingBehaviour* b : all)
        b->SetEnabled(false);
    LoggingBehaviour::s_Log.reserve(1000);
    const int before = LiveAllocations();
    for (LoggingBehaviour* b : all)
        b->SetEnabled(true);
    GetBehaviourManager().Update();
    for (size_t i = 0; i < all.size(); i += 2)
        all[i]->SetEnabled(false);
    GetBehaviourManager().Update();
    EXPECT_EQ(before, LiveAllocations());
    EXPECT_EQ(60u, LoggingBehaviour::s_Log.size());
}

// Swapping two components re-registers the enabled behaviours among them,
// so their update order follows the new component order; a disabled one
// stays out of the managers.
TEST_F(BehaviourTest, SwappedBehavioursUpdateInTheNewOrder)
{
    // One behaviour of a class per game object through the public path;
    // the other two join it directly, as loading does.
    GameObject& go = CreateGameObject("three", "Transform", "LoggingBehaviour", nullptr);
    m_Objects.push_back(&go);
    LoggingBehaviour* b[3];
    b[0] = go.QueryComponent<LoggingBehaviour>();
    for (int i = 1; i < 3; i++)
    {
        b[i] = static_cast<LoggingBehaviour*>(Object::Produce(kLoggingBehaviourClassID, 0, kMemBaseObject, kCreateObjectDefault));
        GameObject::AddComponentInternal(go, *b[i]);
        b[i]->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    for (int i = 0; i < 3; i++)
        b[i]->m_Label = std::string(1, char('x' + i));
    b[2]->SetEnabled(false);
    GetBehaviourManager().Update();
    EXPECT_EQ("x.Update y.Update", Joined());

    const int calls = LoggingBehaviour::s_ManagerCalls;
    go.SwapComponents(1, 2);
    EXPECT_EQ(b[1], go.GetComponentPtrAtIndex(1));
    EXPECT_EQ(calls + 4, LoggingBehaviour::s_ManagerCalls) << "each enabled one removed and added again";
    // Behaviours enabled again may wait for the next pass; from then on the
    // new order holds.
    GetBehaviourManager().Update();
    Joined();
    GetBehaviourManager().Update();
    EXPECT_EQ("y.Update x.Update", Joined());

    go.SwapComponents(2, 3);
    EXPECT_FALSE(b[2]->IsAddedToManager()) << "a disabled behaviour is not registered by the swap";
    EXPECT_TRUE(b[0]->IsAddedToManager());
}
