// Player and build settings: the stored forms field by field (a golden blob
// built here from the field table), the old field names, the aspect-ratio
// and orientation rules, consistency repairs, and the scene-name lookups.
#include <cstring>
#include <string>
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Testing/LogCapture.h"

namespace
{
    // Runs the object's own transfer against an in-memory writer and returns the raw bytes. The
    // string is built from pointer and size because the data holds zero bytes. The object is not
    // const: the transfer may change it, which the fullscreen-mode test relies on.
    std::string Write(Object& object)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        object.VirtualRedirectTransfer(writer);
        // Must come before the copy below, which takes the array's size as the length of the
        // stored form.
        cache.CompleteWriting();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // False when the read ran past the end of the bytes.
    bool Read(Object& object, const std::string& blob)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.assign(reinterpret_cast<const uint8_t*>(blob.data()), reinterpret_cast<const uint8_t*>(blob.data()) + blob.size());
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        object.VirtualRedirectTransfer(reader);
        // The failure flag is taken before End closes the read, and the byte array outlives both.
        const bool ok = !cache.HasFailed();
        cache.End();
        return ok;
    }

    // The stored form written out by hand, in the order of the field table.
    class Blob
    {
    public:
        // Numbers are copied in the host's byte order, so the blob can be compared directly with
        // what Write returns.
        Blob& I(int32_t v) { return Raw(&v, 4); }
        Blob& U(uint32_t v) { return Raw(&v, 4); }
        Blob& F(float v) { return Raw(&v, 4); }
        Blob& L(int64_t v) { return Raw(&v, 8); }
        // One byte and no padding; a run of bools stays packed until the caller asks for A().
        Blob& B(bool v) { const uint8_t b = v ? 1 : 0; return Raw(&b, 1); }
        // Pads with zeros to the next multiple of 4, counted from the start of the blob; 22 bytes
        // become 24, while 24 stay as they are.
        Blob& A() { while (m_Bytes.size() % 4 != 0) m_Bytes.push_back('\0'); return *this; }
        // A byte count, the characters without a terminator, then padding: "Co" takes 4 + 2 + 2 =
        // 8 bytes, and an empty string is just a zero count.
        Blob& S(const std::string& s) { I(static_cast<int32_t>(s.size())); m_Bytes += s; return A(); }
        // Twelve bytes, 4 + 8, with no gap between the two parts.
        Blob& P() { return I(0).L(0); }  // a null reference
        Blob& Raw16(const char* bytes) { return Raw(bytes, 16); }
        const std::string& Get() const { return m_Bytes; }

    private:
        Blob& Raw(const void* p, size_t n) { m_Bytes.append(static_cast<const char*>(p), n); return *this; }
        std::string m_Bytes;
    };

    // Each test installs the manager it needs and TearDown clears both slots, so RemoveManager
    // also runs on slots that were never filled or were already emptied by the test.
    class SettingsTest : public testing::Test
    {
    protected:
        void TearDown() override
        {
            RemoveManager(ManagerContext::kPlayerSettings);
            RemoveManager(ManagerContext::kBuildSettings);
        }
    };
}

// Only the fields set below differ from a new object's values. The rest of the blob pins the
// defaults, so changing a default, the field order or the alignment makes the comparison fail.
TEST_F(SettingsTest, PlayerSettingsStoredFormMatchesTheFieldTable)
{
    PlayerSettings* settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    settings->productGUID = KorviGUID(1, 2, 3, 4);
    settings->companyName = "Co";
    settings->productName = "Game";
    // One entry per log type. The first and last values differ from the middle ones and from each
    // other, so a reversed order would show.
    settings->m_StackTraceTypes = {0, 1, 1, 1, 1, 2};
    settings->SetAspectRatioSupported(kAspect5by4, false);

    Blob b;
    b.U(1).U(2).U(3).U(4);                     // productGUID
    b.B(false).A();                            // AndroidProfiler
    b.I(4).I(2).B(false).A().I(60).A();        // orientation, targetDevice, onDemand, accelerometer
    b.S("Co").S("Game");
    b.P().F(0).F(0).P();                       // defaultCursor, cursorHotspot, VR splash
    b.I(1024).I(768).I(960).I(600);            // screen sizes
    b.I(1).I(1).I(0);                          // rendering paths, colour space
    b.B(true).B(false).A();                    // MT rendering
    // The element count comes first, then the six modes in index order.
    b.I(6).I(0).I(1).I(1).I(1).I(1).I(2);      // m_StackTraceTypes
    b.I(-1).I(-1).I(-1).I(0).I(1);             // activity indicators, background behaviour, dialog
    // This bool starts a run of eight, 1 + 5 + 2 over three lines, so the A() that closes the run
    // adds nothing.
    b.B(true);                                 // iosAllowHTTPDownload
    b.B(true).B(true).B(true).B(true).B(true); // autorotation, useOSAutorotation
    b.B(true).B(false).A();                    // use32BitDisplayBuffer, disableDepthAndStencil
    // A second packed run starts here: 4 + 9 + 2 + 7 = 22 bools, closed by two bytes of padding
    // after allowFullscreenSwitch.
    b.B(true).B(true).B(false).B(false);       // fullscreen, native, background, single screen
    b.B(false).B(false).B(false).B(true).B(true).B(false).B(false).B(false).B(false);  // ... useMacAppStoreValidation
    b.B(false).B(false);                       // gpuSkinning, graphicsJobs
    b.B(false).B(false).B(false).B(false).B(false).B(false).B(true).A();  // xbox ..., allowFullscreenSwitch
    b.I(2).I(1).I(1).A();                      // fullscreen modes
    // These three bools are aligned one by one, so each takes four bytes instead of sharing a
    // word.
    b.U(0).B(false).A().B(false).A().B(false).A();  // xboxSpeechDB, head orientation, guest, PIX sampling
    b.B(false).B(true).B(false).B(false).B(false).A();  // n3ds, uiUse16BitDepthBuffer, ignoreAlphaClear
    b.I(0).I(0).I(1).P().I(0).I(0).B(true).A();   // xboxOne, ps3SplashScreen, video memory, psp2
    b.I(0).I(1).B(false).B(false).B(false).B(false).B(false).B(true).A().I(0);  // wiiU
    // "Others" is stored last although its enum index is 0. The one false value is the 5:4 entry
    // cleared above, which ties the stored order to the enum.
    b.B(true).B(false).B(true).B(true).B(true).A();  // aspect ratios 4:3 5:4 16:10 16:9 Others
    b.S("com.Company.ProductName").S("1.0").I(0);  // bundle identifier and version, preloadedAssets
    b.B(false).B(false).A().B(false).B(false).A().A();  // metro, kinect, single pass, protect memory
    // The last bool has no padding after it, so the stored form ends one byte past a multiple of
    // 4.
    b.S("").S("").S("").B(false);              // cloud fields
    EXPECT_EQ(Write(*settings), b.Get());

    // And it reads back into a fresh object.
    PlayerSettings* copy = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemManager, kCreateObjectDefault));
    ASSERT_TRUE(Read(*copy, b.Get()));
    EXPECT_EQ(copy->productName, core::string("Game"));
    EXPECT_EQ(copy->productGUID.data[3], 4u);
    EXPECT_FALSE(copy->GetAspectRatioSupported(kAspect5by4));
    EXPECT_EQ(copy->m_StackTraceTypes, (std::vector<int>{0, 1, 1, 1, 1, 2}));
    // This copy was produced directly and sits in no manager slot, so TearDown would not remove
    // it.
    DestroySingleObject(copy);
}

TEST_F(SettingsTest, AStoredFullscreenCaptureModeBecomesAWindowAndItsSetterWarns)
{
    PlayerSettings* settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    // Set directly, because the setter would replace 0 before it could be stored.
    settings->macFullscreenMode = 0;
    // The returned bytes are not needed: the transfer itself turns the 0 into 1 in the live
    // object.
    Write(*settings);
    EXPECT_EQ(settings->GetMacFullscreenMode(), 1);
    LogCapture log;
    settings->SetMacFullscreenMode(0);
    EXPECT_EQ(settings->GetMacFullscreenMode(), 1);
    EXPECT_NE(log.Text().find("MacFullscreenMode.CaptureDisplay is deprecated and no longer supported. Will use MacFullscreenMode.FullscreenWindow instead."),
              std::string::npos);
}

TEST_F(SettingsTest, OldFieldNamesAreRegisteredForTheSafeReader)
{
    // Registers the old names in the global conversion table that the loop queries; no settings
    // object is needed.
    PlayerSettings::InitializeClass();
    const std::pair<const char*, const char*> renames[] = {
        {"defaultWebScreenWidth", "defaultScreenWidthWeb"}, {"defaultWebScreenHeight", "defaultScreenHeightWeb"},
        {"iPhoneBundleIdentifier", "bundleIdentifier"}, {"iPhoneBundleVersion", "bundleVersion"},
        {"enableHWStatistics", "submitAnalytics"}};
    for (const std::pair<const char*, const char*>& rename : renames)
    {
        // The lookup goes by class name and current field name, and yields the old names accepted
        // for that field.
        const OldNames* oldNames = GetAllowNameConversions(GetGlobalAllowNameConversions(), "PlayerSettings", rename.second);
        ASSERT_NE(oldNames, nullptr) << rename.second;
        EXPECT_TRUE(IsNameConversionAllowed(oldNames, rename.first)) << rename.second;
    }
}

TEST_F(SettingsTest, DoesSupportResolutionTable)
{
    PlayerSettings* settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    struct Case { AspectRatioIndex cleared; int width; int height; bool expected; };
    // Each row clears one ratio and leaves the other four allowed. Matching has some tolerance:
    // 1366 / 768 is about 1.7786 and 16 / 9 about 1.7778, yet they count as the same.
    const Case cases[] = {
        {kAspect4by3, 1024, 768, false},    // 4:3 cleared, Others set: a known ratio never falls back
        {kAspect4by3, 0, 768, true},        // a zero dimension asks "Others"
        {kAspect4by3, 1366, 768, true},     // 1.7786 is 16:9
        {kAspect16by9, 1366, 768, false},
        {kAspect16by9, 1000, 300, true},    // no known ratio: Others
        {kAspectOthers, 1000, 300, false},
        {kAspectOthers, 1280, 1024, true},  // 5:4
    };
    for (const Case& c : cases)
    {
        // All rows share one settings object, so the ratio cleared by the previous row has to be
        // allowed again.
        for (int i = 0; i < kAspectRatioCount; i++)
            settings->SetAspectRatioSupported(static_cast<AspectRatioIndex>(i), true);
        settings->SetAspectRatioSupported(c.cleared, false);
        EXPECT_EQ(settings->DoesSupportResolution(c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

TEST_F(SettingsTest, OrientationRulesAndConsistencyRepairs)
{
    PlayerSettings* settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    LogCapture log;
    // Orientations run from 0 to 3; 4 is kAutoRotation, so it is refused and logged.
    EXPECT_FALSE(settings->GetAutoRotationAllowed(4));
    EXPECT_NE(log.Text().find("orientation out of range"), std::string::npos);
    // Portrait, index 0, stays allowed during this loop. Clearing it afterwards leaves nothing
    // allowed, and that is what makes the setter turn it back on.
    for (int o = 1; o <= 3; o++)
        settings->SetAutoRotationAllowed(o, false);
    settings->SetAutoRotationAllowed(0, false);
    EXPECT_TRUE(settings->GetAutoRotationAllowed(0));
    EXPECT_NE(log.Text().find("all orientations are disabled for auto-rotation. Enabling Portrait"), std::string::npos);

    // One entry short of the six log types: the repair keeps the five zeros and appends a 1.
    settings->m_StackTraceTypes = {0, 0, 0, 0, 0};
    // 7 lies above the last path, kRenderPathDeferred, and is brought down to 3; the colour space
    // of -3 goes up to 0, gamma.
    settings->m_RenderingPath = 7;
    settings->m_ActiveColorSpace = -3;
    settings->CheckConsistency();
    EXPECT_EQ(settings->m_StackTraceTypes, (std::vector<int>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(settings->m_RenderingPath, 3);
    EXPECT_EQ(settings->m_ActiveColorSpace, 0);
    EXPECT_EQ(GetActiveColorSpace(), 0);
    RemoveManager(ManagerContext::kPlayerSettings);
    EXPECT_EQ(GetActiveColorSpace(), -1);
}

TEST_F(SettingsTest, BuildSettingsSceneLookups)
{
    BuildSettings* build = InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    // The last two scenes share a file name apart from case, so a lookup by name alone is
    // ambiguous.
    build->scenes = {"Assets/Levels/Intro.korvi", "Assets/Levels/Main.korvi", "Assets/Other/main.korvi"};
    // The scenes were assigned directly rather than loaded, so the after-load step is run by hand
    // before the lookups.
    build->AwakeFromLoad(static_cast<AwakeFromLoadMode>(0));
    // Case is ignored. A scene answers to its bare file name or to its path without the leading
    // "Assets/" and the extension; keeping either of those gives -1, as does an empty name.
    const std::pair<const char*, int> lookups[] = {
        {"Intro", 0}, {"intro", 0}, {"Levels/Main", 1}, {"LEVELS/MAIN", 1},
        {"main", 1},  // equal file names: the lower index wins
        {"Other/main", 2}, {"Assets/Levels/Main", -1}, {"Main.korvi", -1}, {"", -1}};
    for (const std::pair<const char*, int>& lookup : lookups)
        EXPECT_EQ(build->GetSceneIndex(lookup.first), lookup.second) << lookup.first;
    EXPECT_EQ(build->GetSceneName(1), core::string("Main"));
    EXPECT_EQ(build->GetSceneName(-1), core::string());
    // The path name is made from the index, "level" plus 2, not from the asset path. An index past
    // the end gives an empty string, and the overload taking a name finds the index first.
    EXPECT_EQ(build->GetScenePathName(2), core::string("level2"));
    EXPECT_EQ(build->GetScenePathName(5), core::string());
    EXPECT_EQ(build->GetScenePathName("Intro"), core::string("level0"));
    LogCapture log;
    EXPECT_EQ(build->GetSceneIndexChecked("Missing"), -1);
    EXPECT_NE(log.Text().find("Level Missing couldn't be found because it has not been added to the build settings.\n"
                              "To add a level to the build settings use the menu File->Build Settings..."),
              std::string::npos);
}

TEST_F(SettingsTest, BuildSettingsStoredFormAndHashLookups)
{
    BuildSettings* build = InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    build->scenes = {"A/b.korvi"};
    SerializedHash128 hash;
    // The 16 characters are taken as the hash's raw bytes, not as hex digits, so the same text can
    // be written into the blob.
    hash.value = Hash128("0123456789abcdef", 16);
    // Class 20 is added before class 4, but the stored form lists 4 first: entries are written in
    // ascending key order.
    build->runtimeClassHashes[20] = hash;
    build->runtimeClassHashes[4] = hash;

    Blob b;
    b.I(1).S("A/b.korvi").I(0).I(0);            // scenes, plug-ins, VR devices
    b.B(true).B(true).B(true).B(true).B(true).B(true).B(false).A();
    b.S("1.6.0");
    // The entry count, then each key followed directly by its 16 hash bytes.
    b.I(2).I(4).Raw16("0123456789abcdef").I(20).Raw16("0123456789abcdef");
    b.I(0).I(0);                                 // script hashes, graphics APIs
    EXPECT_EQ(Write(*build), b.Get());

    BuildSettings* copy = static_cast<BuildSettings*>(Object::Produce(141, 0, kMemManager, kCreateObjectDefault));
    ASSERT_TRUE(Read(*copy, b.Get()));
    EXPECT_EQ(copy->GetHashOfClass(20), hash.value);
    // A class without an entry yields a default Hash128 rather than an error; the script lookup
    // below does the same with an empty table.
    EXPECT_EQ(copy->GetHashOfClass(5), Hash128());
    EXPECT_EQ(copy->GetHashOfScript(hash.value), Hash128());
    DestroySingleObject(copy);
}
