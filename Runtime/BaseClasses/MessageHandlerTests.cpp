/*
 * Exercises message dispatch end to end. Tests register handlers for a small chain of test
 * classes, Build turns the registrations into forwarders and support bits, and messages sent to
 * live objects show which handler ran. The handlers append to one shared string, so an expected
 * value such as BBA gives both the handlers called and their order. Registrations have to come
 * before Build, which works from what has been registered by then.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"

namespace
{
    std::string s_Calls;

    void HandlerA(void*, int, MessageData&) { s_Calls += "A"; }
    void HandlerB(void*, int, MessageData&) { s_Calls += "B"; }
    void HandlerC(void*, int, MessageData&) { s_Calls += "C"; }
    // Adds a star and the message's name, so a test sees that the catch-all ran and also which
    // message ID reached it, as in *OnApplicationQuit.
    void CatchAll(void*, int messageID, MessageData&)
    {
        s_Calls += "*";
        s_Calls += GameObject::GetMessageHandler().MessageIDToName(messageID);
    }
    bool s_CanHandle = true;
    // The type test pins down that the predicate is asked with an empty payload: any other payload
    // kind would turn the answer to false.
    bool CanHandle(void*, int, MessageData& data) { return s_CanHandle && data.type == 0; }

    // Rebuilds the tables the way start-up does, around each test's registrations.
    class MessageTest : public testing::Test
    {
    protected:
        // Sets up the identifiers but leaves the handler tables unbuilt, so that a test can
        // register its handlers and then call Build. The string and the flag are reset because
        // they are shared by the tests.
        void SetUp() override
        {
            GameObject::CleanupMessageHandlers();
            GameObject::InitializeMessageIdentifiers();
            s_Calls.clear();
            s_CanHandle = true;
        }
        void Build() { GameObject::InitializeMessageHandlers(); }
        MessageHandler& Handler() { return GameObject::GetMessageHandler(); }
        bool Supports(ClassIDType classID, const MessageIdentifier& message) { return Handler().HasMessageCallback(classID, message.messageID); }
    };
}

TEST_F(MessageTest, IdentifiersAreNumberedInNameOrder)
{
    // Of the 72 declared messages one is a notification, which gets no ID, so the IDs run from 0
    // to 70.
    EXPECT_EQ(71, Handler().GetMessageCount());
    EXPECT_EQ(72u, MessageIdentifier::GetRegisteredMessages().size());
    EXPECT_EQ(64, Handler().MessageNameToID("OnTriggerEnter"));
    // The ID is also written back into the global identifier, so senders using kEnterTrigger and
    // lookups by name agree.
    EXPECT_EQ(64, kEnterTrigger.messageID);
    // Names compare by character code: F sorts before the names starting with On, and
    // OnWillRenderObject comes after OnTriggerStay2D, which makes them first and last.
    EXPECT_EQ(0, Handler().MessageNameToID("ForceRecreateCollider"));
    EXPECT_EQ(70, Handler().MessageNameToID("OnWillRenderObject"));
    EXPECT_EQ(-1, Handler().MessageNameToID("OnDestroyedComponent"));
    // The notification keeps the -1 its constructor gave it, the same value a lookup returns for
    // an unknown name.
    EXPECT_EQ(-1, kDestroyedComponentNotification.messageID);
    EXPECT_EQ(-1, Handler().MessageNameToID("NoSuchMessage"));

    std::vector<std::string> names;
    for (int id = 0; id < Handler().GetMessageCount(); id++)
    {
        names.push_back(Handler().MessageIDToName(id));
        EXPECT_EQ(id, Handler().MessageIDToMessageIdentifier(id).messageID);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(56, Handler().MessageIDToParameter(kEnterTrigger.messageID));
    EXPECT_STREQ("NetworkPlayer", Handler().MessageIDToMessageIdentifier(kPlayerConnected.messageID).scriptParameterName);
}

// The leaf and derived classes must take the base's handler B over the one registered further up
// on EditorExtension, while a plain EditorExtension still gets A. Three sends in the order leaf,
// derived, plain therefore give BBA.
TEST_F(MessageTest, NearestAncestorsHandlerWinsAndOwnHandlersStay)
{
    GameObject::RegisterMessageHandler(18, kDidModifyMesh, HandlerA, 0);             // EditorExtension
    GameObject::RegisterMessageHandler(kTestBaseID, kDidModifyMesh, HandlerB, 0);
    // The leaf is registered before its base here, which shows that the result depends on the
    // class hierarchy and not on the order of registration.
    GameObject::RegisterMessageHandler(kTestLeafID, kTransformChanged, HandlerC, 100000);
    GameObject::RegisterMessageHandler(kTestBaseID, kTransformChanged, HandlerA, 100000);
    Build();

    TestLeafObject* leaf = NewTestObject<TestLeafObject>();
    TestDerivedObject* derived = NewTestObject<TestDerivedObject>();
    EditorExtension* plain = NewTestObject<EditorExtension>();
    // A default payload has type 0, which is the parameter kind of kDidModifyMesh.
    MessageData data;
    SendMessageDirect(*leaf, kDidModifyMesh, data);
    SendMessageDirect(*derived, kDidModifyMesh, data);
    SendMessageDirect(*plain, kDidModifyMesh, data);
    EXPECT_EQ("BBA", s_Calls);

    s_Calls.clear();
    // SetInt changes the payload's type to 100000, the kind kTransformChanged is declared with;
    // the value 3 itself is not looked at by the handlers.
    data.SetInt(3);
    SendMessageDirect(*leaf, kTransformChanged, data);
    SendMessageDirect(*derived, kTransformChanged, data);
    EXPECT_EQ("CA", s_Calls);

    EXPECT_TRUE(Supports(kTestDerivedID, kDidModifyMesh)) << "inherited without registering anything";
    EXPECT_FALSE(Supports(kTestLeafID, kLayerChanged));
    EXPECT_TRUE(Supports(114, kDidModifyMesh)) << "every class below EditorExtension inherits";
    s_Calls.clear();
    SendMessageDirect(*leaf, kLayerChanged, data);
    EXPECT_EQ("", s_Calls);
    for (Object* object : std::initializer_list<Object*>{leaf, derived, plain})
        DestroySingleObject(object);
}

TEST_F(MessageTest, CatchAllGetsOnlyMessagesForScripts)
{
    // Both registrations sit on the derived class, and kBecameVisible is a message for scripts, so
    // either handler could take it. The sends below show which one does.
    GameObject::RegisterAllMessagesHandler(kTestDerivedID, CatchAll, CanHandle);
    GameObject::RegisterMessageHandler(kTestDerivedID, kBecameVisible, HandlerA, 0);
    Build();

    for (int id = 0; id < Handler().GetMessageCount(); id++)
    {
        const MessageIdentifier& message = Handler().MessageIDToMessageIdentifier(id);
        bool forScripts = message.HasOption(MessageIdentifier::kMessageToScripts);
        // Checks the class itself, a subclass and a base for each message: the catch-all passes
        // down to the leaf but must not leak up to the base.
        EXPECT_EQ(forScripts || id == kBecameVisible.messageID, Handler().HasMessageCallback(kTestDerivedID, id)) << message.messageName;
        EXPECT_EQ(forScripts, Handler().HasMessageCallback(kTestLeafID, id)) << message.messageName << " (inherited catch-all)";
        EXPECT_FALSE(Handler().HasMessageCallback(kTestBaseID, id)) << message.messageName;
    }

    TestLeafObject* leaf = NewTestObject<TestLeafObject>();
    MessageData data;
    // kDidModifyMesh has no script option and no specific handler here, so nothing may run;
    // kPlayerQuit has the option and reaches the catch-all.
    SendMessageDirect(*leaf, kDidModifyMesh, data);
    EXPECT_EQ("", s_Calls);
    SendMessageDirect(*leaf, kPlayerQuit, data);
    EXPECT_EQ("*OnApplicationQuit", s_Calls);
    s_Calls.clear();
    SendMessageDirect(*leaf, kBecameVisible, data);
    EXPECT_EQ("A", s_Calls) << "a specific handler comes before the catch-all";

    EXPECT_TRUE(Handler().WillHandleMessage(leaf, kTestLeafID, kPlayerQuit.messageID));
    // With the predicate refusing, kPlayerQuit loses its one taker. kBecameVisible stays handled
    // because a specific handler is not subject to the predicate.
    s_CanHandle = false;
    EXPECT_FALSE(Handler().WillHandleMessage(leaf, kTestLeafID, kPlayerQuit.messageID));
    EXPECT_TRUE(Handler().WillHandleMessage(leaf, kTestLeafID, kBecameVisible.messageID));
    EXPECT_FALSE(Handler().WillHandleMessage(leaf, kTestLeafID, kDidModifyMesh.messageID));
    DestroySingleObject(leaf);
}

TEST_F(MessageTest, ParameterTypeMismatchClearsTheSupportBit)
{
    // kEnterTrigger carries parameter kind 56. The base registers 100000 and loses its support
    // bit, while the derived class has its own handler with the right kind and is judged by that
    // one.
    GameObject::RegisterMessageHandler(kTestBaseID, kEnterTrigger, HandlerA, 100000);
    GameObject::RegisterMessageHandler(kTestDerivedID, kEnterTrigger, HandlerB, 56);
    GameObject::RegisterMessageHandler(kTestLeafID, kExitTrigger, HandlerC, 0);
    // The capture has to exist before Build, since the mismatch is logged while the tables are
    // being filled.
    ConsoleCapture console;
    Build();
    EXPECT_TRUE(console.Contains("The message: OnTriggerEnter in the class with classID: 310 uses a parameter type that is different from the message's parameter type: 100000 != 56.")) << console.Text();
    EXPECT_FALSE(Supports(kTestBaseID, kEnterTrigger));
    EXPECT_TRUE(Supports(kTestDerivedID, kEnterTrigger));
    EXPECT_TRUE(Supports(kTestLeafID, kExitTrigger)) << "0 accepts any parameter";
}

// Build is left out on purpose: a registered handler must stay silent until the support bits
// exist.
TEST_F(MessageTest, NothingIsDeliveredBeforeTheTablesAreBuilt)
{
    GameObject::RegisterMessageHandler(kTestBaseID, kDidModifyMesh, HandlerA, 0);
    TestBaseObject* object = NewTestObject<TestBaseObject>();
    MessageData data;
    SendMessageDirect(*object, kDidModifyMesh, data);
    EXPECT_EQ("", s_Calls);
    DestroySingleObject(object);
}

TEST_F(MessageTest, PayloadKindCheck)
{
    Build();
    MessageData data;
    // SetFloat marks the payload as 100002, which matches kJointBreak but not kLevelWasLoaded,
    // declared with 100000. An ID of -1 matches no payload.
    data.SetFloat(2.5f);
    EXPECT_TRUE(CheckMessageDataType(kJointBreak.messageID, data));
    EXPECT_FLOAT_EQ(2.5f, data.GetFloat());
    EXPECT_FALSE(CheckMessageDataType(kLevelWasLoaded.messageID, data));
    EXPECT_FALSE(CheckMessageDataType(-1, data));
}

TEST_F(MessageTest, ConflictingDefinitionsAreReported)
{
    // Each extra definition differs from the declared one in a single respect: the first in
    // parameter (100000 against 56), the second in options (0 against 1). Each error message can
    // thus be traced to its own cause.
    MessageIdentifier conflictingParameter("OnTriggerEnter", 1, 100000);
    MessageIdentifier conflictingOptions("OnTriggerExit", 0, 56);
    MessageIdentifier::RegisteredMessages& registered = MessageIdentifier::GetRegisteredMessages();
    registered.push_back(&conflictingParameter);
    registered.push_back(&conflictingOptions);
    ConsoleCapture console;
    MessageIdentifier::SortedMessages sorted = MessageIdentifier::GetSortedMessages(false);
    // The shared list holds pointers to two local objects, so they must come off before the test
    // returns or later users would follow dangling pointers. The sorted map holds copies and stays
    // usable.
    registered.pop_back();
    registered.pop_back();
    EXPECT_TRUE(console.Contains("There are conflicting definitions of the message: OnTriggerEnter. The parameter of one message has to be the same across all definitions of that message.")) << console.Text();
    EXPECT_TRUE(console.Contains("There are conflicting options of the message: OnTriggerExit")) << console.Text();
    EXPECT_EQ(56, sorted.find("OnTriggerEnter")->second.parameterClassID) << "the first definition stays";
    EXPECT_EQ(1u, MessageIdentifier::GetSortedMessages(true).size());
}

TEST_F(MessageTest, AMessageSwitchedOffForOneClassSkipsOnlyThatClassUntilSwitchedBackOn)
{
    GameObject::RegisterMessageHandler(kTestBaseID, kTransformChanged, HandlerA, 100000);
    GameObject::RegisterMessageHandler(kTestLeafID, kTransformChanged, HandlerC, 100000);
    Build();
    TestLeafObject* leaf = NewTestObject<TestLeafObject>();
    TestDerivedObject* derived = NewTestObject<TestDerivedObject>();
    MessageData data;
    data.SetInt(1);
    // Sends to the leaf first and the derived object second, so CA means both received the message
    // and A means the leaf was skipped.
    auto send = [&] {
        s_Calls.clear();
        SendMessageDirect(*leaf, kTransformChanged, data);
        SendMessageDirect(*derived, kTransformChanged, data);
        return s_Calls;
    };

    Handler().SetMessageEnabled(kTestLeafID, kTransformChanged.messageID, false);
    EXPECT_EQ("A", send()) << "the derived class inherits the handler and keeps it";
    EXPECT_FALSE(Supports(kTestLeafID, kTransformChanged));
    EXPECT_TRUE(Supports(kTestDerivedID, kTransformChanged));
    // Disabling is a state and not a count, so the second call changes nothing and a single enable
    // restores the handler.
    Handler().SetMessageEnabled(kTestLeafID, kTransformChanged.messageID, false);
    Handler().SetMessageEnabled(kTestLeafID, kTransformChanged.messageID, true);
    EXPECT_EQ("CA", send()) << "switching off twice is undone by one switch on";

    // Switching on gives a class nothing it never handled; classes and
    // messages out of range are ignored.
    Handler().SetMessageEnabled(kTestLeafID, kDidModifyMesh.messageID, true);
    EXPECT_FALSE(Supports(kTestLeafID, kDidModifyMesh));
    // Support bits are indexed by classID + messageID * class count, so a class equal to the count
    // would land on class 0 of the next message if the range were not checked. The next two calls
    // try a message one past the end and a negative one.
    Handler().SetMessageEnabled(Handler().GetClassCount(), kTransformChanged.messageID, false);
    Handler().SetMessageEnabled(kTestLeafID, Handler().GetMessageCount(), false);
    Handler().SetMessageEnabled(kTestLeafID, -1, false);
    EXPECT_EQ("CA", send());
    for (Object* object : std::initializer_list<Object*>{leaf, derived})
        DestroySingleObject(object);
}
