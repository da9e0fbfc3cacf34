// Text assets, script assets and the shared script caches against the real
// runtime: text checks, the stored form, class resolution, the method slots
// and their errors, script types, and cache sharing and release.
#include <gtest/gtest.h>
#include <memory>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Mono/LazyScriptCache.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // The produced object belongs to the caller, who ends it with DestroySingleObject. The null
    // check is an EXPECT, so a failed Produce is reported but the null pointer is still returned.
    template<class T>
    T* Make()
    {
        Object* object = Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
        EXPECT_NE(object, nullptr);
        return static_cast<T*>(object);
    }

    MonoClass* SlotClass(const char* name)
    {
        return MonoTest::Manager().GetMonoClass(name, "Korvi.Tests.Slots");
    }

    // A cache is reference counted and may be shared with the registry and with script assets, so
    // a holder gives back its one reference through Release and must not delete the cache.
    struct ReleaseCache
    {
        void operator()(MonoScriptCache* cache) const { cache->Release(); }
    };
    typedef std::unique_ptr<MonoScriptCache, ReleaseCache> CacheHolder;

    // FindOrCreateMonoScriptCache hands the caller a reference, which the holder owns from here
    // on. Keeping the holder in a short scope therefore limits how long the test keeps the cache
    // alive.
    CacheHolder CacheFor(const char* name)
    {
        return CacheHolder(FindOrCreateMonoScriptCache(SlotClass(name), 0, nullptr));
    }
}

TEST(MonoTextAsset, SetScriptKeepsValidTextAndDropsHighBytesOfInvalidText)
{
    TextAsset* asset = Make<TextAsset>();
    struct Case
    {
        // Both texts are std::string and not C strings, so that the comparison covers the full
        // byte length.
        std::string text;
        bool skipTextCheck;
        std::string expected;
    };
    // Literals such as "ab\xFF" "c" are split because a hex escape takes in every hex digit that
    // follows, and both b and c are hex digits. In the last row 0xC3 announces a two-byte sequence
    // but 0x28 is no continuation byte, so the text is invalid; 0xC3 is dropped while 0x28, which
    // is '(', is below 0x7F and stays, giving "a(b".
    const Case cases[] = {
        {"abc", false, "abc"},
        {"ab\xFF" "c", false, "abc"},
        {"ab\xFF" "c", true, "ab\xFF" "c"},
        {"caf\xC3\xA9", false, "caf\xC3\xA9"},
        {"a\x7F\x7E", false, "a\x7F\x7E"},           // valid UTF-8 stays whole
        {"x\x7F\xC3", false, "x"},  // invalid: 0x7F and every byte above go
        {"a\xC3\x28" "b", false, "a(b"},  // a lead byte without its continuation is invalid too
    };
    for (const Case& c : cases)
    {
        // The result is true even for text that lost bytes, so it can't be used to detect invalid
        // input. One asset serves all rows, which also shows that each call replaces the former
        // text.
        EXPECT_TRUE(asset->SetScript(core::string(c.text.c_str(), c.text.size()), c.skipTextCheck));
        EXPECT_EQ(std::string(asset->GetScript().c_str(), asset->GetScript().size()), c.expected);
    }
    EXPECT_STREQ(asset->GetScriptClassName().c_str(), "");
    DestroySingleObject(asset);
}

TEST(MonoTextAsset, AStreamedRoundTripKeepsZeroBytesAndPadsToFour)
{
    TextAsset* asset = Make<TextAsset>();
    asset->SetName("n");
    // The explicit length of 3 carries the zero byte into the string; built from the bare literal
    // it would end after "a". The text check is skipped, so the bytes are stored as given.
    asset->SetScript(core::string("a\0b", 3), true);
    asset->SetPathName("p/q");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*asset, bytes);
    // name: 4 + 1 (+3), script: 4 + 3 (+1), path: 4 + 3 (+1)
    EXPECT_EQ(bytes.size(), 8u + 8u + 8u);
    TextAsset* read = Make<TextAsset>();
    ASSERT_TRUE(ReadObjectFromVector(*read, bytes));
    // The comparison is by length, because a C string comparison would stop at the zero byte and
    // miss a lost "b".
    EXPECT_EQ(std::string(read->GetScript().c_str(), read->GetScript().size()), std::string("a\0b", 3));
    EXPECT_STREQ(read->GetPathName().c_str(), "p/q");
    DestroySingleObject(asset);
    DestroySingleObject(read);
}

TEST(MonoScriptAsset, ResolvesItsClassByNamesAndSharesOneCachePerClass)
{
    MonoScript* first = Make<MonoScript>();
    MonoScript* second = Make<MonoScript>();
    EXPECT_EQ(first->GetClass(), nullptr);
    EXPECT_EQ(first->GetScriptType(), -1) << "no cache before the first awake";
    // Both scripts get the same class name, namespace and assembly, so waking them has to lead to
    // one MonoClass and through it to one shared cache.
    first->InitializeAndRegisterScript("", "PlainUpdate", "Korvi.Tests.Slots", "TestScripts.dll", false);
    second->InitializeAndRegisterScript("", "PlainUpdate", "Korvi.Tests.Slots", "TestScripts.dll", false);
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    second->AwakeFromLoad(kDefaultAwakeFromLoad);
    // This stops the test on failure because the lines below dereference the cache that belongs to
    // the class.
    ASSERT_EQ(first->GetClass(), SlotClass("PlainUpdate"));
    EXPECT_EQ(first->GetScriptType(), kScriptTypeDozuZerorarodDerived);
    EXPECT_EQ(first->GetScriptCache(), second->GetScriptCache());
    EXPECT_EQ(first->GetScriptCache()->RefCount(), 3) << "two scripts and the registry";
    EXPECT_EQ(first->GetScriptFullClassName(), "Korvi.Tests.Slots.PlainUpdate");
    EXPECT_FALSE(first->FindMethod("Update").IsNull());

    // Searches go by instance ID; run-time objects get ever lower IDs.
    MonoScriptManager& scripts = MonoTest::Manager().GetMonoScriptManager();
    // The searches below expect the second script only because its ID is the lower one, so this
    // order is checked first as their precondition.
    ASSERT_LT(second->GetInstanceID(), first->GetInstanceID());
    EXPECT_EQ(scripts.FindRuntimeScript(SlotClass("PlainUpdate")), second);
    EXPECT_EQ(scripts.FindRuntimeScript(std::string("PlainUpdate")), second);
    // The search by name is case-sensitive.
    EXPECT_EQ(scripts.FindRuntimeScript(std::string("plainupdate")), nullptr);
    EXPECT_EQ(scripts.FindRuntimeScript("PlainUpdate", "Korvi.Tests.Slots", "TestScripts.dll"), second);

    // The count is taken while both scripts live and is compared relatively, since caches of other
    // classes may be registered too. The references then go from 3 to 2 with the first script, and
    // when the second goes only the registry's own is left, at which point the cache leaves the
    // registry.
    const size_t registered = MonoTest::Manager().GetScriptCacheCount();
    DestroySingleObject(first);
    EXPECT_EQ(second->GetScriptCache()->RefCount(), 2);
    EXPECT_EQ(MonoTest::Manager().GetScriptCacheCount(), registered);
    DestroySingleObject(second);
    EXPECT_EQ(MonoTest::Manager().GetScriptCacheCount(), registered - 1) << "the last release drops the cache";
    EXPECT_EQ(scripts.FindRuntimeScript(std::string("PlainUpdate")), nullptr) << "dead entries are dropped";
}

TEST(MonoScriptAsset, AMissingClassGivesTheMissingScriptType)
{
    MonoScript* script = Make<MonoScript>();
    script->InitializeAndRegisterScript("", "NoSuchScript", "", "TestScripts.dll", false);
    script->AwakeFromLoad(kDefaultAwakeFromLoad);
    // A class that can't be found still gets a cache on awake, which is why the type is now the
    // missing-script one and not the -1 of a script that was never awakened. Method lookups on it
    // answer empty.
    EXPECT_EQ(script->GetClass(), nullptr);
    EXPECT_EQ(script->GetScriptType(), kScriptTypeScriptMissing);
    EXPECT_TRUE(script->FindMethod("Update").IsNull());
    DestroySingleObject(script);
}

TEST(MonoScriptAsset, Version1AssemblyIdentifiersConvert)
{
    struct Case
    {
        const char* identifier;
        const char* assembly;
        const char* nameSpace;
    };
    const Case cases[] = {
        {"Korvi Engine Special", "KorviEngine.dll", "KorviEngine"},
        {"Korvi Editor Special", "KorviEditor.dll", "KorviEditor"},
        {"Game", "Assembly - Game.dll", "kept"},
    };
    for (const Case& c : cases)
    {
        core::string assembly;
        // The namespace argument is both input and output: the two engine identifiers overwrite
        // it, while "Game" must leave the preset value alone and only yields its assembly name.
        core::string nameSpace = "kept";
        MonoScript::ConvertAssemblyIdentifier(c.identifier, assembly, nameSpace);
        EXPECT_STREQ(assembly.c_str(), c.assembly);
        EXPECT_STREQ(nameSpace.c_str(), c.nameSpace);
    }
}

TEST(MonoScriptCacheSlots, CoroutinesParametersAndOverridesFollowTheSlotRules)
{
    // One capture spans all the blocks and its text accumulates. The check that no error was
    // logged must therefore stay in the first block, before the classes that do log one; the later
    // checks name their class so that they can't match an earlier error.
    LogCapture capture;
    {
        CacheHolder start = CacheFor("CoroutineStart");
        // A Start that is a coroutine is moved to a slot of its own, so exactly one of the two
        // slots is filled and a caller has to look at both.
        EXPECT_TRUE(start->methods[kStart].IsNull());
        EXPECT_FALSE(start->methods[kCoroutineStart].IsNull());
        EXPECT_EQ(capture.Text().find("Script error"), std::string::npos) << capture.Text();
    }
    {
        CacheHolder update = CacheFor("CoroutineUpdate");
        EXPECT_TRUE(update->methods[kUpdate].IsNull());
        EXPECT_NE(capture.Text().find("Script error (CoroutineUpdate): Update() can not be a coroutine."), std::string::npos) << capture.Text();
    }
    {
        CacheHolder awake = CacheFor("AwakeWithParameter");
        EXPECT_TRUE(awake->methods[kAwake].IsNull());
        EXPECT_NE(capture.Text().find("Script error (AwakeWithParameter): Awake() can not take parameters."), std::string::npos);
    }
    {
        CacheHolder derived = CacheFor("DerivedUpdate");
        ASSERT_FALSE(derived->methods[kUpdate].IsNull());
        // The slot holds the override of the most derived class, while a method that only the base
        // declares is still found by searching upwards.
        EXPECT_EQ(scripting_method_get_class(derived->methods[kUpdate]), SlotClass("DerivedUpdate"));
        EXPECT_FALSE(derived->methods[kDestroy].IsNull()) << "inherited from the base";
    }
}

TEST(MonoScriptCacheSlots, ScriptTypesOfEveryKindOfClass)
{
    struct Case
    {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"PlainUpdate", kScriptTypeDozuZerorarodDerived},
        {"MyScriptable", kScriptTypeScriptableObjectDerived},
        {"AbstractScript", kScriptTypeClassIsAbstract},
        {"GenericScript`1", kScriptTypeClassIsGeneric},
        {"NotAScript", kScriptTypeClassNotDerivedFromDozuZerorarod},
    };
    for (const Case& c : cases)
    {
        // A null class would not fail in CacheFor but give the missing-script cache, so a misspelt
        // fixture name is caught here.
        ASSERT_NE(SlotClass(c.name), nullptr) << c.name;
        CacheHolder cache = CacheFor(c.name);
        EXPECT_EQ(cache->scriptType, c.type) << c.name;
        // For the rows with a negative type the method list has no slots at all, not empty ones,
        // so code must look at the type before it indexes the list.
        if (c.type < 0)
        {
            EXPECT_TRUE(cache->methods.empty());
        }
    }
    CacheHolder missing(FindOrCreateMonoScriptCache(nullptr, 0, nullptr));
    EXPECT_EQ(missing->scriptType, kScriptTypeScriptMissing);
    // A null name is shown as 'Unknown', the missing-script text doesn't use the name, and a
    // usable type gives an empty string.
    EXPECT_EQ(FormatScriptTypeError(kScriptTypeClassIsAbstract, "A"), "The class named 'A' is abstract. The script class can't be abstract!");
    EXPECT_EQ(FormatScriptTypeError(kScriptTypeClassNotDerivedFromDozuZerorarod, nullptr),
              "The class named 'Unknown' is not derived from DozuZerorarod or ScriptableObject!");
    EXPECT_EQ(FormatScriptTypeError(kScriptTypeScriptMissing, "A"), "The referenced script on this Behaviour is missing!");
    EXPECT_EQ(FormatScriptTypeError(kScriptTypeDozuZerorarodDerived, "A"), "");
}

TEST(MonoScriptCacheSlots, ScriptClassIdsRoundTrip)
{
    MonoClass* inner = OptionalType("TestScripts.dll", "Korvi.Tests", "Outer/Inner");
    // The ID joins the assembly name without its ".dll", the namespace and the class with colons,
    // and a nested class follows its outer one after a slash.
    EXPECT_EQ(BuildScriptClassId(inner), "TestScripts:Korvi.Tests:Outer/Inner");
    EXPECT_EQ(GetClassFromScriptClassId("TestScripts:Korvi.Tests:Outer/Inner"), inner);
    EXPECT_EQ(GetClassFromScriptClassId(""), nullptr);
}

TEST(MonoScriptCacheSlots, MessageMethodsAreCheckedAgainstTheirParameters)
{
    MessageHandler& handler = GameObject::GetMessageHandler();
    const int enter = handler.MessageNameToID("OnCollisionEnter");
    const int enter2D = handler.MessageNameToID("OnCollisionEnter2D");
    const int parentChanged = handler.MessageNameToID("OnTransformParentChanged");
    // Message slots follow the kMethodCount fixed slots, so message 3 sits at kMethodCount + 3. A
    // negative ID would point back into the fixed slots, so the test stops here.
    ASSERT_GE(enter, 0);
    LogCapture capture;
    CacheHolder accepted(FindOrCreateMonoScriptCache(MonoTest::Manager().GetMonoClass("AcceptedMessages", "Korvi.Tests.Messages"), 0, nullptr));
    EXPECT_FALSE(accepted->methods[static_cast<size_t>(kMethodCount + enter)].IsNull()) << "an object parameter takes any message";
    EXPECT_FALSE(accepted->methods[static_cast<size_t>(kMethodCount + enter2D)].IsNull());
    EXPECT_FALSE(accepted->methods[static_cast<size_t>(kMethodCount + parentChanged)].IsNull());
    EXPECT_EQ(capture.Text().find("Script error"), std::string::npos) << capture.Text();

    // The refused class comes second because its errors go into the same capture that was just
    // checked to hold none. Each refusal empties the slot and logs its own reason.
    CacheHolder refused(FindOrCreateMonoScriptCache(MonoTest::Manager().GetMonoClass("RefusedMessages", "Korvi.Tests.Messages"), 0, nullptr));
    EXPECT_TRUE(refused->methods[static_cast<size_t>(kMethodCount + enter)].IsNull());
    EXPECT_TRUE(refused->methods[static_cast<size_t>(kMethodCount + enter2D)].IsNull());
    EXPECT_TRUE(refused->methods[static_cast<size_t>(kMethodCount + parentChanged)].IsNull());
    EXPECT_NE(capture.Text().find("Script error: OnCollisionEnter\nThe message must have 0 or 1 parameters.\nThe message will be ignored."), std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("Script error: OnTransformParentChanged\nThe message may not have any parameters.\nThe message will be ignored."),
              std::string::npos);
    EXPECT_NE(capture.Text().find("Script error: OnCollisionEnter2D\nThis message parameter has to be of type: \n"), std::string::npos);
}

TEST(MonoLazyScriptCache, CachesByNameAndNeverAnswersWithAnotherNamesMethod)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass("DerivedScript", "Korvi.Tests");
    // The cache is static and may hold entries from earlier lookups, so it is emptied to make the
    // exact counts below hold.
    LazyScriptCache::ClearCache();
    ScriptingMethodMono foo = Scripting::FindMethodCached(klass, "EmptyInstance");
    ASSERT_FALSE(foo.IsNull());
    EXPECT_EQ(Scripting::FindMethodCached(klass, "EmptyInstance"), foo);
    EXPECT_TRUE(Scripting::FindMethodCached(klass, "Absent").IsNull());
    // The two entries are "EmptyInstance" and "Absent"; the repeated lookup of the first adds
    // none.
    EXPECT_EQ(LazyScriptCache::GetCachedCount(), 2u) << "an empty answer is remembered too";

    // An entry under the hash of "Awake" that holds another method, as a
    // colliding name would leave it: "Awake" still finds its own method.
    LazyScriptCache::StoreForTests(klass, "Awake", foo);
    ScriptingMethodMono awake = Scripting::FindMethodCached(klass, "Awake");
    ASSERT_FALSE(awake.IsNull());
    EXPECT_STREQ(scripting_method_get_name(awake), "Awake");

    GlobalCallbacks::Get().scriptDomainReloaded.Invoke();
    EXPECT_EQ(LazyScriptCache::GetCachedCount(), 0u) << "a reload empties the cache";
    // The seed changes the hash, so storing and looking up must use the same one.
    EXPECT_NE(MurmurHash2A("Update", 6, kLazyScriptCacheSeed), MurmurHash2A("Update", 6, 0));
    EXPECT_EQ(MurmurHash2A("Update", 6, kLazyScriptCacheSeed), MurmurHash2A("Update", 6, kLazyScriptCacheSeed));
}

TEST(MonoScriptCacheSlots, RegisteredChecksFillTheAnimationSlots)
{
    // A static local can be used in the lambda without a capture, which keeps the lambda
    // convertible to a plain function pointer.
    static int calls = 0;
    // The check has to be registered before the cache is built, as the slots are filled at that
    // time. The slot looks for "OnDestroy", a name PlainUpdate is known to answer to.
    RegisterValidateMethodCallback(kAnimatorStateEnter, [](ScriptingMethodMono method, ScriptingClassPtr, Object*) {
        calls++;
        return method;
    }, "OnDestroy");
    CacheHolder cache = CacheFor("PlainUpdate");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(cache->methods[kAnimatorStateEnter].IsNull()) << "the check's result is kept";
    // Registrations are global, so this one is withdrawn to keep it from caches built later.
    RegisterValidateMethodCallback(kAnimatorStateEnter, nullptr, nullptr);
    // The first cache is still held and registered with its slot filled, so a fresh one is created
    // directly instead of being looked up.
    CacheHolder rebuilt(CreateMonoScriptCache("", SlotClass("PlainUpdate"), 0, nullptr));
    EXPECT_TRUE(rebuilt->methods[kAnimatorStateEnter].IsNull()) << "a slot without a name stays empty";
}
