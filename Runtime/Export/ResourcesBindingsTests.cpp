// The Resources, TextAsset and RuntimeUndo calls of the script API over the
// real managed runtime, against a resources container the test fills with
// text assets and a game object: path normalisation, the folder rule of
// LoadAll, a component found on a stored game object, the argument errors,
// and text read up to a zero byte while the bytes keep everything.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/ResourcesBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Scripting/TextAsset.h"

// Calls the folder rule directly, without the managed runtime. "tex" against "Tex/" fails on
// length alone, 3 against 4, so a trailing slash leaves out the entry named like the folder
// itself.
TEST(ResourcesBindings, AFolderPathMatchesItselfAndWhatLiesBelowItOnly)
{
    const struct
    {
        const char* entry;
        const char* folder;
        bool matches;
    } cases[] = {
        {"tex/a", "Tex", true},  {"tex", "Tex", true},       {"texture/b", "Tex", false}, {"tex/a", "Tex/", true},
        {"tex", "Tex/", false},  {"texture/b", "Tex/", false}, {"anything", "", true},    {"te", "Tex", false},
        {"tex/a/b", "tex/a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, ResourcesBindings::ResourcePathMatchesFolder(c.entry, strlen(c.entry), c.folder)) << c.entry << " in " << c.folder;
}

namespace
{
    // Keeps null as a null reference instead of an empty string, since LoadAll refuses the one and
    // accepts the other. Type names go through it too.
    void* PathText(const char* text) { return text != nullptr ? mono_string_new(mono_domain_get(), text) : nullptr; }

    // Puts a container of its own into the resource manager slot for the length of each test. The
    // previous occupant is kept in m_Before and put back before the container is destroyed, so the
    // slot is not left pointing at a destroyed object.
    class ResourcesBindingsTest : public ScriptObjectsTest
    {
    protected:
        ResourcesBindingsTest() : ScriptObjectsTest("ResourcesScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            m_Resources = static_cast<ResourceManager*>(Object::Produce(ResourceManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Before = GetManagerPtrFromContext(ManagerContext::kResourceManager);
            SetManagerPtrInContext(ManagerContext::kResourceManager, m_Resources);
            // The order of these additions matters for m_Texts, which tests index by position, but
            // not for LoadAll: "tex/a" is added before "tex", yet the results list Tex first.
            AddText("tex/a", "A", "first");
            AddText("tex", "Tex", "second");
            AddText("texture/b", "B", "third");
            // The explicit length of 5 keeps the zero byte; built from the literal alone, the
            // string would end after "wo".
            AddText("Textures/Wood", "Wood", std::string("wo\0od", 5));
            // The game object is not recorded in m_Texts, so the loop in TearDown does not touch
            // it.
            m_Resources->AddResource("hero", &Make("Hero"));
        }
        void TearDown() override
        {
            SetManagerPtrInContext(ManagerContext::kResourceManager, m_Before);
            DestroySingleObject(m_Resources);
            for (TextAsset* text : m_Texts)
                DestroySingleObject(text);
            ScriptObjectsTest::TearDown();
        }
        TextAsset& AddText(const char* path, const char* name, const std::string& text)
        {
            TextAsset* asset = static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            asset->SetName(name);
            // Pointer and length are handed over together so that a zero byte inside the text
            // survives.
            asset->SetScriptDontDirty(text.c_str() == nullptr ? "" : core::string(text.data(), text.size()));
            // Everything listed here is destroyed by TearDown; a test that destroys a text itself
            // must take it out first.
            m_Texts.push_back(asset);
            m_Resources->AddResource(path, asset);
            return *asset;
        }

        ResourceManager* m_Resources = nullptr;
        Object* m_Before = nullptr;
        std::vector<TextAsset*> m_Texts;
    };
}

TEST_F(ResourcesBindingsTest, LoadNormalisesThePathAndFindsAComponentOnAStoredGameObject)
{
    // A text asset requested as GameObject fails both the class test and the component search. A
    // null path becomes the empty path, under which nothing is stored, so it gives null without an
    // exception; a null type does raise.
    const struct
    {
        const char* path;
        const char* type;
        const char* expected;
    } cases[] = {
        {"Textures\\Wood", "TextAsset", "TextAsset:Wood"},
        {"TEX/A", "Object", "TextAsset:A"},
        {"hero", "Transform", "Transform:Hero"},
        {"hero", "GameObject", "GameObject:Hero"},
        {"tex/a", "GameObject", "<null>"},
        {"missing", "Object", "<null>"},
        {nullptr, "Object", "<null>"},
        {"tex/a", nullptr, "NullReferenceException: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallString("Load", {PathText(c.path), PathText(c.type)})) << (c.path ? c.path : "null") << " " << (c.type ? c.type : "null");
    // Compares the content of the asset, not its name.
    EXPECT_EQ("first", CallString("LoadTextGeneric", {PathText("tex/a")}));
}

TEST_F(ResourcesBindingsTest, LoadAllTakesAFolderAndWhatLiesBelowItOfTheRequestedType)
{
    // "Tex" takes "tex" and "tex/a" but not "texture/b" or "Textures/Wood", whose fourth character
    // is a letter. "textures" does reach Wood, but a text asset is no GameObject, so the list is
    // empty. With Transform, the text assets drop out and the component of the stored game object
    // remains.
    const struct
    {
        const char* path;
        const char* type;
        const char* expected;
    } cases[] = {
        {"Tex", "TextAsset", "Tex,A"},
        {"Tex/", "TextAsset", "A"},
        {"", "TextAsset", "Tex,A,B,Wood"},
        {"", "Transform", "Hero"},
        {"textures", "GameObject", ""},
        {nullptr, "Object", "ArgumentException: Input path is null."},
        {"tex", nullptr, "NullReferenceException: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallString("LoadAll", {PathText(c.path), PathText(c.type)})) << (c.path ? c.path : "null");
}

TEST_F(ResourcesBindingsTest, TextStopsAtAZeroByteWhileBytesKeepEveryByte)
{
    // Index 3 is the fourth text added in SetUp, the one with the zero byte.
    TextAsset& wood = *m_Texts[3];
    EXPECT_EQ("wo", CallString("Text", {Wrap(&wood)}));
    // The number before the colon is the length; the 00 in the middle is the byte at which Text
    // stopped.
    EXPECT_EQ("5:77-6F-00-6F-64", CallString("Bytes", {Wrap(&wood)}));
    // Covers the branch of GetBytes that skips the copy.
    TextAsset& empty = AddText("empty", "Empty", "");
    EXPECT_EQ("0:", CallString("Bytes", {Wrap(&empty)}));
    // A text asset that is gone raises the frame's empty null reference.
    TextAsset& gone = AddText("gone", "Gone", "x");
    // The wrapper has to be made while the asset is alive; the script then holds a wrapper whose
    // native object is gone.
    void* goneWrapper = Wrap(&gone);
    // Without this, TearDown would destroy the asset a second time.
    m_Texts.pop_back();
    DestroySingleObject(&gone);
    EXPECT_EQ("NullReferenceException: ", CallString("Text", {goneWrapper}));
}

TEST_F(ResourcesBindingsTest, AnAsynchronousLoadOfNothingIsDoneAtOnceAndUndoRecordingChangesNothing)
{
    EXPECT_EQ("True <null>", CallString("LoadAsync", {PathText("missing")}));
    EXPECT_EQ("ok", CallString("Undo", {}));
    EXPECT_EQ("NullReferenceException: ", CallString("FindAllCount", {nullptr}));
    // Only a non-zero count is expected, because text assets from elsewhere in the process may be
    // counted as well.
    EXPECT_NE("0", CallString("FindAllCount", {PathText("TextAsset")}));
}

TEST_F(ResourcesBindingsTest, AGameWithoutAResourcesContainerLoadsNothing)
{
    // Only the slot is emptied. The container stays alive in m_Resources and TearDown still
    // destroys it.
    SetManagerPtrInContext(ManagerContext::kResourceManager, nullptr);
    EXPECT_EQ("<null>", CallString("Load", {PathText("tex/a"), PathText("TextAsset")}));
    EXPECT_EQ("", CallString("LoadAll", {PathText(""), PathText("TextAsset")}));
}

namespace
{
    // The engine names the script whose constructor runs; this one stands for
    // a script component on "Holder".
    class ConstructingScript : public ScriptingSafeCheckSubject
    {
    public:
        explicit ConstructingScript(const char* className) : m_ClassName(className) {}
        ScriptingClassPtr GetSafeCheckScriptClass() const override { return MonoTest::Manager().GetMonoClass(m_ClassName, "Korvi.Tests"); }
        int GetSafeCheckScriptType() const override { return 0; }
        std::string GetSafeCheckScriptClassName() const override { return m_ClassName; }
        std::string GetSafeCheckGameObjectName() const override { return "Holder"; }
        int GetSafeCheckInstanceID() const override { return 0; }

    private:
        // Only the pointer is kept, so the name must outlive the object; the string literals used
        // here do.
        const char* m_ClassName;
    };
}

TEST_F(ResourcesBindingsTest, FromAFieldInitialiserTheStrictLoadRaisesWhileALenientCallIsReportedAndProceeds)
{
    const std::string note = "\nSee \"Script Serialization\" page in the Korvi Manual for further details.";
    // Starts from an empty record of reported classes, so that earlier reports do not affect the
    // number of log entries expected below.
    ThreadAndSerializationSafeCheckClearReportedClasses();
    ConstructingScript loader("FieldInitializerLoader");
    ConstructingScript unloader("FieldInitializerUnloader");
    {
        MonoTest::LogSink sink;
        // Stands in for the engine entering a script's constructor. The subject is switched before
        // the second call so that each message names the right script.
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&loader);
        const std::string loaded = CallString("ConstructLoader", {});
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&unloader);
        const std::string unloaded = CallString("ConstructUnloader", {});
        // The subjects are locals of this test, so the pointer is cleared before they go. It also
        // puts the last call of the test outside any constructor.
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
        EXPECT_EQ(loaded, "KorviException: Load is not allowed to be called from a DozuZerorarod constructor (or instance field initializer), call it "
                          "in Awake or Start instead. Called from DozuZerorarod 'FieldInitializerLoader' on game object 'Holder'." + note);
        EXPECT_EQ(unloaded, "proceeded");
        // Stops the test here on a wrong count, because the next check indexes entry 1.
        ASSERT_EQ(sink.Entries().size(), 2u) << sink.Text();
        // A result of 0 means that the message begins with this text; the rest of it is not
        // compared.
        EXPECT_EQ(sink.Entries()[1].message.find("UnloadAsset is not allowed to be called from a DozuZerorarod constructor"), 0u) << sink.Text();
    }
    // Outside a constructor the same initialiser loads.
    EXPECT_EQ(CallString("ConstructLoader", {}), "A");
}
