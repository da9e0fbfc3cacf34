// The check user assemblies pass before their code runs, on copies of the
// demo game's assembly damaged here: code that is invalid is refused (named
// in one error line, the manager remembers it for start-up), the undamaged
// assembly and the engine assembly's valid but unverifiable code pass. Each
// copy gets an assembly name of its own, since the runtime hands back an
// assembly already loaded under the same name instead of the new image.
// The damaged copies load in a process of their own without the leak check:
// the runtime's verifier keeps a few message strings of refused code for
// good, which no test can free.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include "Runtime/Mono/MonoAssemblyVerification.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/AssemblyMethodBodies.h"
#include "Testing/LogCapture.h"
#include "Testing/ScopedEnvironment.h"
#include "Testing/TestRuntime.h"

extern "C" void* mono_method_verify(MonoMethod* method, int level);
extern "C" void mono_free_verify_list(void* list);

namespace
{
    std::string ReadAssemblyFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool WriteAssemblyFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out.good();
    }

    // The assembly (and module) name "Game" becomes another of four letters.
    bool RenameDemoAssembly(std::string& bytes, const std::string& name)
    {
        const std::vector<size_t> places = FindAssemblyNameBytes(bytes, "Game");
        for (size_t at : places)
            bytes.replace(at, 4, name);
        return !places.empty();
    }

    const std::string kDemoAssemblyPath = std::string(KORVI_MANAGED_BUILD_DIR) + "/Demo/Game.dll";
    const char* const kVerificationChildVariable = "KORVI_ASSEMBLY_VERIFICATION_CHILD";

    // True in the fresh process the test runs in; in the first one it starts
    // that process (without the leak check) and checks its result.
    bool InFreshProcessWithoutLeakCheck()
    {
        if (getenv(kVerificationChildVariable) != nullptr)
            return true;
        const char* asan = getenv("ASAN_OPTIONS");
        ScopedEnvironment noLeakCheck("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str());
        EXPECT_EQ(0, RunCurrentTestInFreshProcess(kVerificationChildVariable, "1"));
        return false;
    }
}

TEST(MonoAssemblyVerification, AUserAssemblyWithInvalidCodeIsRefusedAndNamedInOneLine)
{
    if (!InFreshProcessWithoutLeakCheck())
        return;
    enum Damage { kNone, kUndefinedInstruction, kBranchOutOfTheMethod, kUndefinedTwoByteInstruction };
    struct Case
    {
        Damage damage;
        const char* name;
        const char* reason;  // null: the assembly is accepted
    };
    const Case cases[] = {
        {kNone, "GmOk", nullptr},
        {kUndefinedInstruction, "GmA1", "Invalid instruction"},
        {kBranchOutOfTheMethod, "GmA2", "Invalid branch target"},
        {kUndefinedTwoByteInstruction, "GmA3", "Invalid instruction"},
    };
    const std::string original = ReadAssemblyFile(kDemoAssemblyPath);
    const std::vector<AssemblyMethodBody> bodies = FindAssemblyMethodBodies(original);
    ASSERT_GT(bodies.size(), 4u);
    // A body in the middle of the file, long enough for a branch.
    size_t chosen = bodies.size() / 2;
    while (chosen < bodies.size() && bodies[chosen].codeSize < 8)
        chosen++;
    ASSERT_LT(chosen, bodies.size());
    const size_t code = bodies[chosen].codeOffset;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        ASSERT_TRUE(RenameDemoAssembly(bytes, c.name));
        switch (c.damage)
        {
            case kNone: break;
            case kUndefinedInstruction: bytes[code] = static_cast<char>(0xA6); break;
            case kBranchOutOfTheMethod:
                bytes.replace(code, 5, std::string("\x38\xF0\xFF\xFF\x7F", 5));
                break;
            case kUndefinedTwoByteInstruction: bytes.replace(code, 2, std::string("\xFE\xF0", 2)); break;
        }
        const std::string file = std::string(c.name) + ".dll";
        const std::string path = MonoTest::ManagedFolder() + "/User/" + file;
        ASSERT_TRUE(WriteAssemblyFile(path, bytes));
        MonoTest::SecondManager second;
        MonoManager& manager = second.Get();
        manager.SetAssemblyNames({"KorviEngine.dll", "", file});
        dynamic_bitset mask(3, kMemTempAlloc);
        mask.set_(2);
        {
            MonoTest::LogSink sink;
            EXPECT_EQ(c.reason != nullptr, manager.LoadAssemblies(mask));
            int lines = 0;
            for (const LoggedEntry& entry : sink.Entries())
                if (entry.message.find(manager.GetAssemblyPath(2)) != std::string::npos)
                {
                    lines++;
                    EXPECT_EQ(0u, entry.message.find("Script assembly \"" + manager.GetAssemblyPath(2) + "\" was refused: ")) << entry.message;
                    EXPECT_NE(std::string::npos, entry.message.find(c.reason != nullptr ? c.reason : "?")) << entry.message;
                    EXPECT_EQ(entry.identifier, manager.GetInstanceID());
                }
            EXPECT_EQ(c.reason != nullptr ? 1 : 0, lines) << sink.Text();
        }
        EXPECT_EQ(c.reason != nullptr, manager.HasRefusedUserAssembly());
        EXPECT_EQ(c.reason != nullptr, manager.GetImage(2) == nullptr);
        remove(path.c_str());
        if (c.reason != nullptr)
        {
            // A later load of a sound assembly on the same manager is not
            // held to the earlier refusal.
            std::string sound = original;
            const std::string soundName = std::string("H") + (c.name + 1);
            ASSERT_TRUE(RenameDemoAssembly(sound, soundName));
            const std::string soundPath = MonoTest::ManagedFolder() + "/User/" + soundName + ".dll";
            ASSERT_TRUE(WriteAssemblyFile(soundPath, sound));
            manager.SetAssemblyNames({"KorviEngine.dll", "", soundName + ".dll"});
            EXPECT_FALSE(manager.LoadAssemblies(mask));
            EXPECT_FALSE(manager.HasRefusedUserAssembly());
            EXPECT_NE(nullptr, manager.GetImage(2));
            remove(soundPath.c_str());
        }
    }
}

// The engine assembly is built with pointer code, which the strict verifier
// calls unverifiable; the check takes the runtime's own acceptance.
TEST(MonoAssemblyVerification, ValidButUnverifiableCodePasses)
{
    MonoImage* engine = MonoTest::Manager().GetImage(0);
    ASSERT_NE(nullptr, engine);
    std::string reason;
    EXPECT_TRUE(VerifyUserAssemblyImage(engine, &reason)) << reason;

    struct Node { void* data; Node* next; };
    struct Record { char* message; int status; };
    const int kNotVerifiable = 8;
    bool unverifiable = false;
    const int methods = mono_image_get_table_rows(engine, MONO_TABLE_METHOD);
    for (int row = 1; row <= methods && !unverifiable; row++)
    {
        MonoMethod* method = mono_get_method(engine, MONO_TOKEN_METHOD_DEF | static_cast<uint32_t>(row), nullptr);
        if (method == nullptr)
            continue;
        Node* list = static_cast<Node*>(mono_method_verify(method, 0));
        for (Node* n = list; n != nullptr; n = n->next)
            unverifiable = unverifiable || static_cast<Record*>(n->data)->status == kNotVerifiable;
        mono_free_verify_list(list);
    }
    EXPECT_TRUE(unverifiable) << "the engine assembly holds code the strict verifier refuses";
}

namespace
{
    std::string s_RecordFolder;
    std::string TestRecordFolder() { return s_RecordFolder; }

    size_t FileSize(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return in ? static_cast<size_t>(in.tellg()) : 0;
    }
}

// A pass is remembered by the assembly's bytes and what they were checked
// against, in a record that survives the process: the same bytes are not
// checked again (so a remembered copy is not verified at all), other bytes
// (a damaged copy) and another engine assembly are checked in full, a record
// of another form counts as empty, and the record keeps the most recent
// passes only.
TEST(MonoAssemblyVerification, APassIsRememberedByTheBytesAndWhatTheyWereCheckedAgainst)
{
    if (!InFreshProcessWithoutLeakCheck())
        return;
    s_RecordFolder = MonoTest::ManagedFolder() + "/Record";
    ASSERT_EQ(0, mkdir(s_RecordFolder.c_str(), 0700));
    const std::string recordPath = s_RecordFolder + "/" + kVerifiedAssemblyRecordName;
    SetVerifiedAssemblyRecordFolderSource(&TestRecordFolder);

    const std::string original = ReadAssemblyFile(kDemoAssemblyPath);
    const std::vector<AssemblyMethodBody> bodies = FindAssemblyMethodBodies(original);
    ASSERT_GT(bodies.size(), 4u);
    MonoTest::SecondManager second;
    MonoManager& manager = second.Get();
    MonoImage* engine = manager.GetImage(0);
    dynamic_bitset mask(3, kMemTempAlloc);
    mask.set_(2);
    // Loads the copy under its name; whether it was refused.
    const auto load = [&](const std::string& name, const std::string& bytes) {
        const std::string path = MonoTest::ManagedFolder() + "/User/" + name + ".dll";
        EXPECT_TRUE(WriteAssemblyFile(path, bytes));
        manager.SetAssemblyNames({"KorviEngine.dll", "", name + ".dll"});
        const bool refused = manager.LoadAssemblies(mask);
        remove(path.c_str());
        return refused;
    };
    const auto named = [&](const char* name, bool damaged) {
        std::string bytes = original;
        EXPECT_TRUE(RenameDemoAssembly(bytes, name));
        if (damaged)
            bytes[bodies[bodies.size() / 2].codeOffset] = static_cast<char>(0xA6);  // an undefined instruction
        return bytes;
    };

    const std::string sound = named("GmS1", false);
    EXPECT_FALSE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine));
    EXPECT_FALSE(load("GmS1", sound));
    EXPECT_TRUE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine));
    EXPECT_FALSE(IsUserAssemblyRemembered(sound.data(), sound.size(), mono_get_corlib())) << "checked against another engine assembly";
    EXPECT_EQ(8u + 32u, FileSize(recordPath));

    const std::string damaged = named("GmS2", true);
    EXPECT_FALSE(IsUserAssemblyRemembered(damaged.data(), damaged.size(), engine));
    EXPECT_TRUE(load("GmS2", damaged)) << "other bytes are checked in full";
    EXPECT_EQ(8u + 32u, FileSize(recordPath)) << "a refusal is not remembered";

    // What the record holds is not checked again: a damaged copy put there passes.
    const std::string trusted = named("GmS3", true);
    RememberUserAssembly(trusted.data(), trusted.size(), engine);
    EXPECT_FALSE(load("GmS3", trusted));

    // Read back by a later start; a record of another form is no record.
    SetVerifiedAssemblyRecordFolderSource(&TestRecordFolder);
    EXPECT_TRUE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine));
    const std::string forms[] = {"KVSAREC1" + std::string(31, 'x'), "KVSAREC2" + std::string(32, 'x'), std::string(100000, 'x')};
    const std::string kept = ReadAssemblyFile(recordPath);
    for (const std::string& form : forms)
    {
        ASSERT_TRUE(WriteAssemblyFile(recordPath, form));
        SetVerifiedAssemblyRecordFolderSource(&TestRecordFolder);
        EXPECT_FALSE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine)) << form.size();
    }
    ASSERT_TRUE(WriteAssemblyFile(recordPath, kept));
    SetVerifiedAssemblyRecordFolderSource(&TestRecordFolder);
    EXPECT_TRUE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine));

    // Only the most recent passes are kept.
    for (int i = 0; i < kVerifiedAssemblyRecordEntries; i++)
    {
        const std::string other = "other " + std::to_string(i);
        RememberUserAssembly(other.data(), other.size(), engine);
    }
    EXPECT_FALSE(IsUserAssemblyRemembered(sound.data(), sound.size(), engine));
    EXPECT_EQ(8u + 32u * kVerifiedAssemblyRecordEntries, FileSize(recordPath));
    SetVerifiedAssemblyRecordFolderSource(nullptr);
    remove(recordPath.c_str());
    rmdir(s_RecordFolder.c_str());
}
