// The damage campaign on the demo game as scripts/run.sh writes it: stored
// game data is outside data, so no damage may crash the player, hang it or
// make it allocate what the input does not back. Every stored reference of
// the first scene is swapped in turn for a reference to an object of another
// class and for one to another object of its class (another owner), and the
// scene is given seeded byte damage (flipped bits, overwritten runs, cuts);
// each copy is loaded and awoken in the player's own process as a single
// scene load replacing the last. A few copies of each data file and of the
// game assembly run through Game_Main in processes of their own. Each run
// ends cleanly or with a clear error line; the sanitizers watch all of it,
// and the processes run under a resident-memory limit.
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/LogCapture.h"
#include "Testing/ScopedEnvironment.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Testing/WaitUntil.h"

namespace
{
    // The demo as scripts/run.sh writes it.
    GameFolderOptions CampaignDemoOptions()
    {
        GameFolderOptions options;
        options.writeSplashImage = true;
        options.streamDemoTexture = true;
        options.demoSprite = options.demoQuad = options.demoSkinned = options.demoBodies = options.demoJoints = true;
        options.demoLitCube = options.demoShadows = options.demoOcclusion = options.demoPostLayers = true;
        options.demoReflection = options.demoLightProbes = options.demoLightmaps = options.demoAmbientCube = true;
        options.demoLOD = options.demoCloth = true;
        return options;
    }

    const char* const kCampaignToolOptions = "--sprite --quad --skinned --bodies --joints --lit-cube --shadows --occlusion --post-layers "
                                             "--reflection --light-probes --lightmaps --ambient-cube --lod --cloth";

    // The thread sanitizer's stage runs every test once more, many times
    // slower; it takes every eighth reference and damage, for its races.
#if defined(KORVI_THREAD_SANITIZER)
    const size_t kCampaignStride = 8;
    const char* const kSanitizerOptions = "TSAN_OPTIONS";
#else
    const size_t kCampaignStride = 1;
    const char* const kSanitizerOptions = "ASAN_OPTIONS";
#endif

    // The resident-memory bound of every process of the campaign: far above
    // what the demo takes, far below what an unbacked allocation reaches.
    const char* const kCampaignRssLimit = ":hard_rss_limit_mb=3072";

    int32_t Int32At(const std::string& b, size_t at)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        return static_cast<int32_t>(v);
    }

    int64_t Int64At(const std::string& b, size_t at)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(Int32At(b, at))) |
                                    (static_cast<uint64_t>(static_cast<uint32_t>(Int32At(b, at + 4))) << 32));
    }

    void PutReference(std::string& b, size_t at, int32_t fileID, int64_t pathID)
    {
        for (int i = 0; i < 4; i++)
            b[at + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(fileID) >> (8 * i)) & 0xFF);
        for (int i = 0; i < 8; i++)
            b[at + 4 + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint64_t>(pathID) >> (8 * i)) & 0xFF);
    }

    // An object a stored reference may name: the file index as the scene
    // stores it (0 the scene itself) and the object's identifier there.
    struct Target
    {
        int32_t fileID;
        int64_t pathID;
        int classID;
    };

    struct StoredReference
    {
        size_t at;  // from the file's start
        size_t target;
    };

    // Every place in an object's bytes (at 4-byte steps, as fields are
    // aligned) holding a file index and identifier that name a known object.
    std::vector<StoredReference> FindStoredReferences(const std::string& scene, const StoredLayout& layout, const std::vector<Target>& targets)
    {
        std::vector<StoredReference> found;
        for (const StoredObject& object : layout.objects)
        {
            const size_t end = std::min<size_t>(scene.size(), static_cast<size_t>(object.byteStart) + object.byteSize);
            for (size_t at = object.byteStart; at + 12 <= end; at += 4)
            {
                const int32_t fileID = Int32At(scene, at);
                const int64_t pathID = Int64At(scene, at + 4);
                for (size_t t = 0; t < targets.size(); t++)
                    if (targets[t].fileID == fileID && targets[t].pathID == pathID)
                    {
                        found.push_back({at, t});
                        at += 8;
                        break;
                    }
            }
        }
        return found;
    }

    // The replacement for a reference: an object of another class
    // (otherClass) or another object of the same class; npos when there is none.
    size_t ChooseReplacement(const std::vector<Target>& targets, size_t original, bool otherClass, size_t turn)
    {
        for (size_t step = 1; step < targets.size(); step++)
        {
            const size_t candidate = (original + turn + step) % targets.size();
            if (candidate == original)
                continue;
            const bool sameClass = targets[candidate].classID == targets[original].classID;
            if (sameClass != otherClass)
                return candidate;
        }
        return std::string::npos;
    }

    // Ends the process with the damage's name when one load takes longer
    // than only a hang can take.
    class HangWatch
    {
    public:
        HangWatch() : m_Thread([this] { Watch(); }) {}
        ~HangWatch()
        {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Done = true;
            }
            m_Changed.notify_all();
            m_Thread.join();
        }
        void Begin(const std::string& what)
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_What = what;
            m_Turn++;
            m_Changed.notify_all();
        }

    private:
        void Watch()
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            while (!m_Done)
            {
                const uint64_t turn = m_Turn;
                if (!m_Changed.wait_for(lock, std::chrono::duration<double>(kTestHangSeconds), [&] { return m_Done || m_Turn != turn; }))
                {
                    fprintf(stderr, "The load of %s hangs\n", m_What.c_str());
                    abort();
                }
            }
        }
        std::mutex m_Lock;
        std::condition_variable m_Changed;
        std::string m_What;
        uint64_t m_Turn = 0;
        bool m_Done = false;
        std::thread m_Thread;
    };

    // Seeded damage: a flipped bit, an overwritten run or a cut, by turn.
    std::string SeededDamage(const std::string& original, std::mt19937& random, int turn)
    {
        std::string bytes = original;
        std::uniform_int_distribution<size_t> anywhere(0, bytes.size() - 1);
        switch (turn % 3)
        {
            case 0:
                for (int i = 0; i < 4; i++)
                    bytes[anywhere(random)] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 1:
            {
                const size_t at = anywhere(random);
                const size_t length = std::min<size_t>(bytes.size() - at, 1 + random() % 64);
                for (size_t i = 0; i < length; i++)
                    bytes[at + i] = static_cast<char>(random());
                break;
            }
            default: bytes.resize(anywhere(random)); break;
        }
        return bytes;
    }

    // Errors logged while the damaged copy loaded: the copy is refused or
    // repaired with a reason, or loads as a clean run.
    struct CampaignTally
    {
        int runs = 0;
        int withErrors = 0;
    };

    // Loads the copy as the single scene, replacing the last.
    void LoadDamagedScene(const std::string& path, const std::string& sharedAssets, HangWatch& watch, const std::string& what, CampaignTally& tally)
    {
        watch.Begin(what);
        // Named before it loads, so that a crash names its damage.
        printf("Damage campaign: %s\n", what.c_str());
        fflush(stdout);
        LogCapture log;
        RuntimeSceneManager& scenes = GetSceneManager();
        scenes.LoadScene(GetBuildSettings().GetScenePath(0), path.c_str(), sharedAssets.c_str(), KorviGUID(), 0, kLoadSceneSingle);
        tally.runs++;
        for (LogType type : CapturedLogTypes())
            if (type == LogType_Error || type == LogType_Exception || type == LogType_Assert)
            {
                tally.withErrors++;
                break;
            }
    }
}

TEST(DamageCampaignFreshProcessTest, EveryStoredReferenceOfTheFirstSceneSwappedAndSeededByteDamageLoadAndAwake)
{
    if (!InFreshPlayerProcess())
    {
        const char* options = getenv(kSanitizerOptions);
        ScopedEnvironment limit(kSanitizerOptions, (std::string(options != nullptr ? options : "") + kCampaignRssLimit).c_str());
        RanInFreshProcessOverGameFolder(CampaignDemoOptions());
        return;
    }
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    const std::string data = SelectDataFolder().c_str();
    const std::string scenePath = data + "/level0";
    const std::string sharedPath = data + "/sharedassets0.assets";
    const std::string scene = ReadWholeFile(scenePath);
    StoredLayout sceneLayout, sharedLayout;
    ASSERT_TRUE(ReadStoredLayout(scene, sceneLayout));
    ASSERT_TRUE(ReadStoredLayout(ReadWholeFile(sharedPath), sharedLayout));

    std::vector<Target> targets;
    for (const StoredObject& object : sceneLayout.objects)
        targets.push_back({0, object.localID, object.classID});
    for (size_t i = 0; i < sceneLayout.externals.size(); i++)
        if (sceneLayout.externals[i].find("sharedassets0.assets") != std::string::npos)
            for (const StoredObject& object : sharedLayout.objects)
                targets.push_back({static_cast<int32_t>(i + 1), object.localID, object.classID});
    const std::vector<StoredReference> references = FindStoredReferences(scene, sceneLayout, targets);
    ASSERT_GT(references.size(), sceneLayout.objects.size()) << "every game object lists its components";

    // What the undamaged scene leaves allocated, for the bound.
    const size_t baseline = GetMemoryManager().GetTotalAllocatedMemory();
    const size_t bound = baseline + 64 * (scene.size() + sharedLayout.objects.size() * 1024) + (256u << 20);
    HangWatch watch;
    CampaignTally swaps, damages;
    int copy = 0;
    for (size_t r = 0; r < references.size(); r += kCampaignStride)
        for (bool otherClass : {true, false})
        {
            const size_t replacement = ChooseReplacement(targets, references[r].target, otherClass, r);
            if (replacement == std::string::npos)
                continue;
            std::string bytes = scene;
            PutReference(bytes, references[r].at, targets[replacement].fileID, targets[replacement].pathID);
            const std::string path = data + "/damaged-" + std::to_string(copy++);
            ASSERT_TRUE(WriteWholeFile(path, bytes));
            const std::string what = "the reference at byte " + std::to_string(references[r].at) + " swapped for (" +
                                     std::to_string(targets[replacement].fileID) + ", " + std::to_string(targets[replacement].pathID) + ")";
            LoadDamagedScene(path, sharedPath, watch, what, swaps);
            std::filesystem::remove(path);
            ASSERT_LT(GetMemoryManager().GetTotalAllocatedMemory(), bound) << what;
        }
    std::mt19937 random(112);
    for (int turn = 0; turn < 60; turn += static_cast<int>(kCampaignStride))
    {
        const std::string path = data + "/damaged-" + std::to_string(copy++);
        ASSERT_TRUE(WriteWholeFile(path, SeededDamage(scene, random, turn)));
        LoadDamagedScene(path, sharedPath, watch, "seeded damage " + std::to_string(turn), damages);
        std::filesystem::remove(path);
        ASSERT_LT(GetMemoryManager().GetTotalAllocatedMemory(), bound) << "seeded damage " << turn;
    }
    // The undamaged scene still loads whole after all that.
    CampaignTally last;
    LoadDamagedScene(scenePath, sharedPath, watch, "the undamaged scene", last);
    EXPECT_EQ(0, last.withErrors);
    printf("Damage campaign: %d reference swaps (%d with errors), %d seeded damages (%d with errors)\n", swaps.runs, swaps.withErrors,
           damages.runs, damages.withErrors);
}

// A few seeded damages of each data file and of the game assembly through the
// whole player in processes of their own: a clean run, or a failure status
// with an error line; never a signal, a hang or the memory limit.
TEST(DamageCampaign, SeededDamageOfEachDataFileRunsThroughGameMain)
{
    struct Case
    {
        const char* file;
        int copies;
    };
    const Case cases[] = {{"level0", 3}, {"sharedassets0.assets", 3}, {"globalgamemanagers", 3}, {"Game.dll", 3}};
    std::mt19937 random(1120);
    const char* options = getenv(kSanitizerOptions);
    const std::string sanitizer = std::string(kSanitizerOptions) + "='" + (options != nullptr ? options : "") + kCampaignRssLimit;
    const std::string environment = sanitizer + "' ";
    // The runtime's verifier keeps the message strings of code it refuses
    // for good, which the leak check would report at exit.
    const std::string withoutLeakCheck = sanitizer + ":detect_leaks=0' ";
    int turn = 0;
    for (const Case& c : cases)
        for (int i = 0; i < (kCampaignStride == 1 ? c.copies : 1); i++, turn++)
        {
            HostGameFolder game(kCampaignToolOptions);
            ASSERT_EQ(game.Written().status, 0) << game.Written().output;
            const std::string path = FindFileNamed(game.DataFolder(), c.file);
            ASSERT_FALSE(path.empty());
            const std::string original = ReadWholeFile(path);
            ASSERT_FALSE(original.empty()) << path;
            ASSERT_TRUE(WriteWholeFile(path, SeededDamage(original, random, turn)));
            const bool assembly = std::string(c.file) == "Game.dll";
            const HostRun run = game.RunHost("--quit-after-frames 20", assembly ? withoutLeakCheck : environment);
            SCOPED_TRACE(std::string(c.file) + " copy " + std::to_string(i));
            EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 255) << run.status << "\n" << run.output;
            if (run.status != 0)
                EXPECT_TRUE(run.output.find("rror") != std::string::npos || run.output.find("Failed") != std::string::npos) << run.output;
            EXPECT_NE(std::string::npos, run.output.find("korvi-host: Game_Main returned")) << run.output;
        }
}
