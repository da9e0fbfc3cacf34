// The host message bridge: messages are delivered in the order sent, to
// active objects found by their path (an inactive one counts as not found),
// with the receiver's absence reported; a message sent during delivery
// waits for the next pass; deep copies of nested arguments; and the
// outgoing text buffer's copy rules. Conversion into managed values is
// tested with the managed runtime running.
#include "PlatformDependent/WebSupport/WebScripting.h"
#include <gtest/gtest.h>
#include <thread>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // One call of the sender, kept as copies so that the record outlives the message it came from.
    // An empty string and an argument that is no string both give an empty text, so type is what
    // tells them apart.
    struct Delivery
    {
        std::string object;
        std::string method;
        int type;
        std::string text;
        bool operator==(const Delivery& o) const { return object == o.object && method == o.method && type == o.type && text == o.text; }
    };
    // Lets gtest print a failed comparison in readable form, for example Receiver.First(4:one),
    // where 4 is VariantValue::kString.
    std::ostream& operator<<(std::ostream& out, const Delivery& d) { return out << d.object << "." << d.method << "(" << d.type << ":" << d.text << ")"; }

    std::vector<Delivery> s_Deliveries;
    bool s_SendDuringDelivery = false;

    // Takes the place of the scripting layer's sender. It records the call before it answers, so a
    // message for "Unknown" shows up in s_Deliveries and is still reported as having no receiver.
    bool RecordingSender(GameObject& target, const char* method, const VariantValue& argument)
    {
        s_Deliveries.push_back(Delivery{ target.GetName(), method, argument.type, argument.stringValue.CStr() });
        if (s_SendDuringDelivery)
        {
            // Cleared before the send, so the message sent from here does not send another one
            // when its own turn comes.
            s_SendDuringDelivery = false;
            KorviSendMessage("Receiver", "Later", "again");
        }
        return std::string(method) != "Unknown";
    }

    class WebScriptingTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            Thread::SetMainThreadID();
            BaseObjectManager::StaticInitialize();
            MessageIdentifier::StaticInitialize();
            RegisterAllClasses();
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            // The list is a global and outlives each test, so it has to start empty here.
            s_Deliveries.clear();
            WebScripting::SetMessageSender(RecordingSender);
            m_Receiver = &CreateGameObject("Receiver", "Transform", nullptr);
            m_Child = &CreateGameObject("Child", "Transform", nullptr);
            // Gives the child the path /Receiver/Child. TearDown makes no destroy call of its own
            // for it, only for the two root objects.
            m_Child->GetComponentTransform().SetParent(&m_Receiver->GetComponentTransform());
            m_Sleeper = &CreateGameObject("Sleeper", "Transform", nullptr);
            m_Sleeper->Deactivate();
        }
        void TearDown() override
        {
            // The bridge and its sender go first, then the objects, and the class and object
            // registries last, since destroying an object still needs them.
            WebScripting::SetMessageSender(nullptr);
            WebScripting::Destroy();
            DestroyObjectHighLevel(m_Receiver);
            DestroyObjectHighLevel(m_Sleeper);
            Object::CleanupAllClasses();
            BaseObjectManager::StaticDestroy();
            MessageIdentifier::StaticDestroy();
        }
        GameObject* m_Receiver = nullptr;
        GameObject* m_Child = nullptr;
        GameObject* m_Sleeper = nullptr;
    };
}

TEST_F(WebScriptingTest, MessagesArriveInOrderAndMissingTargetsAreReported)
{
    KorviSendMessage("Receiver", "First", "one");
    // A path with a leading slash walks down from a root object. The empty argument must still
    // arrive as a string value, not as none.
    KorviSendMessage("/Receiver/Child", "Second", "");
    KorviSendMessage("Sleeper", "Third", "x");
    KorviSendMessage("Nobody", "Fourth", "x");
    // A null name is queued like the others and fails only at lookup, as an empty name: hence the
    // two spaces in the expected log line.
    KorviSendMessage(nullptr, "Fifth", nullptr);
    KorviSendMessage("Receiver", "Unknown", "x");
    // Sending only queues: all six are pending, also those whose target will not be found.
    EXPECT_EQ(6, WebScripting::Get().PendingMessageCount());

    LogCapture capture;
    WebScripting::Get().ProcessSendMessages();
    const std::vector<Delivery> expected = {
        { "Receiver", "First", VariantValue::kString, "one" },
        { "Child", "Second", VariantValue::kString, "" },
        { "Receiver", "Unknown", VariantValue::kString, "x" },
    };
    EXPECT_EQ(expected, s_Deliveries);
    // Compared as one text, so the order and the number of the reports are checked too. The two
    // messages that reached a receiver leave no line.
    EXPECT_EQ("SendMessage: object Sleeper not found!\n"
              "SendMessage: object Nobody not found!\n"
              "SendMessage: object  not found!\n"
              "SendMessage: object Receiver does not have receiver for function Unknown!\n",
              capture.Text());
    EXPECT_EQ(0, WebScripting::Get().PendingMessageCount());
}

TEST_F(WebScriptingTest, SendDuringDeliveryWaitsForTheNextPass)
{
    s_SendDuringDelivery = true;
    KorviSendMessage("Receiver", "Now", "a");
    KorviSendMessage("Receiver", "AlsoNow", "b");
    WebScripting::Get().ProcessSendMessages();
    // The extra message was sent while "Now" was being delivered, with "AlsoNow" still to come. It
    // joins neither this pass nor the place between the two.
    ASSERT_EQ(2u, s_Deliveries.size());
    EXPECT_EQ(1, WebScripting::Get().PendingMessageCount());
    WebScripting::Get().ProcessSendMessages();
    ASSERT_EQ(3u, s_Deliveries.size());
    EXPECT_EQ("Later", s_Deliveries[2].method);
    EXPECT_EQ("again", s_Deliveries[2].text);

    // Host threads may send at any time; none of their messages is lost.
    std::vector<std::thread> hosts;
    // Four threads with 50 messages each make the 200 expected below.
    for (int t = 0; t < 4; t++)
        hosts.emplace_back([] { for (int i = 0; i < 50; i++) KorviSendMessage("Receiver", "FromHost", "h"); });
    // These passes run while the threads are still sending, so each takes whatever has been queued
    // by then. The sender runs on this thread only, which is why s_Deliveries needs no lock.
    for (int pass = 0; pass < 20; pass++)
        WebScripting::Get().ProcessSendMessages();
    for (std::thread& host : hosts)
        host.join();
    // After the joins nothing more can arrive, so this pass takes all that is left. Counting
    // before it could miss messages still in the queue.
    WebScripting::Get().ProcessSendMessages();
    EXPECT_EQ(3u + 200u, s_Deliveries.size());
}

TEST(WebScripting, NestedArgumentsCopyDeeply)
{
    VariantValue outer = VariantValue::MakeArray(2);
    outer.arrayValue.values[0] = VariantValue::MakeInt(7);
    VariantValue inner = VariantValue::MakeArray(1);
    inner.arrayValue.values[0] = VariantValue::MakeString("deep");
    outer.arrayValue.values[1] = inner;

    VariantValue copy = outer;
    // Replaces the string two levels down in the original. If the copy shared either array, it
    // would now read "changed".
    outer.arrayValue.values[1].arrayValue.values[0] = VariantValue::MakeString("changed");
    EXPECT_STREQ("deep", copy.arrayValue.values[1].arrayValue.values[0].stringValue.CStr());
    EXPECT_EQ(7, copy.arrayValue.values[0].intValue);

    // Assigning a value from inside itself keeps the data alive.
    copy = copy.arrayValue.values[1];
    // The assigned value lived in the array that the assignment replaces, so it must be copied
    // before that array is freed. The result is the former inner array with its one string.
    ASSERT_EQ(VariantValue::kArray, copy.type);
    EXPECT_STREQ("deep", copy.arrayValue.values[0].stringValue.CStr());
}

TEST(WebScripting, ExternalCallsBufferCopiesAndEmpties)
{
    WebScripting& bridge = WebScripting::Get();
    bridge.ExternalCall("alert(1);");
    bridge.ExternalCall("go();");
    // 9 characters and 5 characters: the calls are joined without a separator, and the terminating
    // zero is not counted.
    EXPECT_EQ(14, bridge.ExternalCallsLength());
    char small[6];
    memset(small, 'x', sizeof(small));
    // Length 6 leaves room for 5 characters and the zero. The other 9 characters are dropped, not
    // kept for the next fetch.
    bridge.FetchExternalCalls(6, small);
    EXPECT_STREQ("alert", small);
    EXPECT_EQ(0, bridge.ExternalCallsLength());

    bridge.ExternalCall("kept");
    // Neither a length of 0 nor a null buffer counts as a fetch, so the 4 characters stay.
    bridge.FetchExternalCalls(0, small);
    bridge.FetchExternalCalls(5, nullptr);
    EXPECT_EQ(4, bridge.ExternalCallsLength());
    char one[1] = { 'x' };
    // The smallest length that is a fetch: there is room for the zero alone, yet the buffer is
    // emptied.
    bridge.FetchExternalCalls(1, one);
    EXPECT_EQ('\0', one[0]);
    EXPECT_EQ(0, bridge.ExternalCallsLength());
    bridge.ExternalCall("z");
    bridge.ClearExternalCalls();
    EXPECT_EQ(0, bridge.ExternalCallsLength());
    WebScripting::Destroy();
}
