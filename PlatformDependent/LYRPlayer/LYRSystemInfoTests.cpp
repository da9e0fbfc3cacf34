// The TV's system answers read from a fixture root standing in for /proc and
// /sys (present, absent and oddly formatted files), the shared key-value line
// parser, the language setting's range check and the persistent path made
// from the host's path and the product name.
#include "PlatformDependent/LYRPlayer/LYRSystemInfo.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include "Runtime/Misc/SystemInfo.h"
#include "Testing/LogCapture.h"

namespace
{
    // Gives each test its own empty system root, and puts the root, the language and the storage
    // path back afterwards so that they do not carry over.
    class LYRSystemInfoTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char pattern[] = "/tmp/korvi-sysinfo-XXXXXX";
            // mkdtemp replaces the X characters in place, which is why pattern is a writable array
            // and is read back afterwards.
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Root = pattern;
            LYRSystemInfo::SetSystemRoot(m_Root);
        }
        void TearDown() override
        {
            LYRSystemInfo::SetSystemRoot("");
            LYRSystemInfo::SetSystemLanguage(kSystemLanguageEnglish);
            LYRSystemInfo::SetPersistentDataPath("");
            std::string command = "rm -rf '" + m_Root + "'";
            ASSERT_EQ(0, system(command.c_str()));
        }
        void Write(const std::string& path, const std::string& text)
        {
            // path starts with a slash and is joined to the root as it is; its folders must exist
            // before ofstream can create the file.
            std::string command = "mkdir -p \"$(dirname '" + m_Root + path + "')\"";
            ASSERT_EQ(0, system(command.c_str()));
            std::ofstream out(m_Root + path);
            out << text;
        }
        std::string m_Root;
    };
}

TEST_F(LYRSystemInfoTest, ProcAndSysFilesAreReadBelowTheRoot)
{
    // Three processor lines with a tab or a space before the colon, plus a line without a colon
    // that must be skipped. The model name comes from the first match.
    Write("/proc/cpuinfo",
        "processor\t: 0\nmodel name\t: ARMv7 Processor rev 10 (v7l)\nBogoMIPS\t: 48.00\n\n"
        "processor\t: 1\nmodel name\t: ARMv7 Processor rev 10 (v7l)\n"
        "no colon on this line\nprocessor : 2\n");
    // VmPeak stands before VmSize to show that the whole key is compared. The expected size is
    // 204800 / 1024 = 200.
    Write("/proc/self/status", "Name:\tplayer\nVmPeak:\t  999999 kB\nVmSize:\t  204800 kB\n");
    Write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1300000\nsecond line\n");
    // Five bytes over 3 MiB, to show that the size is rounded down.
    Write("/proc/self/exe", std::string(3 * 1024 * 1024 + 5, 'x'));

    EXPECT_EQ(3, systeminfo::GetPhysicalProcessorCount());
    EXPECT_EQ(3, systeminfo::GetProcessorCount());
    systeminfo::SetProcessorCountOverride(8);
    EXPECT_EQ(8, systeminfo::GetProcessorCount());
    // Zero lifts the override, which TearDown does not reset.
    systeminfo::SetProcessorCountOverride(0);
    EXPECT_EQ(core::string("ARMv7 Processor rev 10 (v7l)"), systeminfo::GetProcessorType());
    EXPECT_EQ(200, systeminfo::GetUsedVirtualMemoryMB());
    EXPECT_EQ(1300, systeminfo::GetProcessorFrequencyMHz());
    EXPECT_EQ(3, systeminfo::GetExecutableSizeMB());
}

TEST_F(LYRSystemInfoTest, MissingOrEmptyFilesGiveNeutralValues)
{
    // Nothing has been written yet, so these reads find no file at all.
    EXPECT_EQ(0, systeminfo::GetPhysicalProcessorCount());
    EXPECT_EQ(core::string(""), systeminfo::GetProcessorType());
    EXPECT_EQ(0, systeminfo::GetUsedVirtualMemoryMB());
    EXPECT_EQ(0, systeminfo::GetProcessorFrequencyMHz());
    EXPECT_EQ(0, systeminfo::GetExecutableSizeMB());

    Write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "");
    // The value is just "kB", shorter than the three characters cut off as the unit, so the length
    // check must catch it before the resize.
    Write("/proc/self/status", "VmSize:\tkB\n");
    EXPECT_EQ(0, systeminfo::GetProcessorFrequencyMHz());
    EXPECT_EQ(0, systeminfo::GetUsedVirtualMemoryMB());

    // Values that come from the system calls, not from files.
    EXPECT_GT(systeminfo::GetPhysicalMemoryMB(), 0);
    EXPECT_FALSE(systeminfo::GetOperatingSystem().empty());
    EXPECT_EQ(core::string("LYR"), systeminfo::GetDeviceName());
    EXPECT_EQ(core::string("LYR"), systeminfo::GetDeviceSystemName());
    EXPECT_EQ(core::string("STANDARD_14"), systeminfo::GetDeviceModel());
    EXPECT_EQ(core::string(""), systeminfo::GetDeviceSystemVersion());
    EXPECT_TRUE(systeminfo::SupportsAccelerometer());
}

TEST(LYRSystemInfo, TheDeviceIdentifierIsEmptyUntilTheHostsReaderIsHandedOver)
{
    // The source is kept in a static, so it is cleared first in case an earlier one is still set.
    LYRSystemInfo::SetDeviceUniqueIdentifierSource(nullptr);
    EXPECT_EQ(core::string(), systeminfo::GetDeviceUniqueIdentifier());
    LYRSystemInfo::SetDeviceUniqueIdentifierSource([] { return core::string("duid-7"); });
    EXPECT_EQ(core::string("duid-7"), systeminfo::GetDeviceUniqueIdentifier());
    LYRSystemInfo::SetDeviceUniqueIdentifierSource(nullptr);
}

TEST(LYRSystemInfo, LinesSplitAtTheFirstColonAndAreTrimmed)
{
    struct Row { const char* line; bool ok; const char* key; const char* value; };
    // Covers what the parser must keep as well as what it trims: inner spaces and later colons
    // stay, and an empty key or value is still accepted.
    const Row rows[] = {
        { "processor\t: 0", true, "processor", "0" },
        { "  model name \t:\t a:b c \t", true, "model name", "a:b c" },
        { "key:", true, "key", "" },
        { ":value", true, "", "value" },
        { "no separator", false, "", "" },
        { "", false, "", "" },
    };
    for (const Row& row : rows)
    {
        std::string key, value;
        EXPECT_EQ(row.ok, LYRSystemInfo::ParseKeyValueLine(row.line, key, value)) << row.line;
        // A refused line leaves key and value unwritten, so there is nothing to compare.
        if (!row.ok)
            continue;
        EXPECT_EQ(row.key, key) << row.line;
        EXPECT_EQ(row.value, value) << row.line;
    }
}

TEST(LYRSystemInfo, LanguageOutsideTheListIsRefusedAndTheOldOneKept)
{
    // Holds only while English is the current language, which is why the tests that change it set
    // English again.
    EXPECT_EQ(kSystemLanguageEnglish, systeminfo::GetSystemLanguage());
    // A language other than English, so that a refused index falling back to English would show.
    LYRSystemInfo::SetSystemLanguage(14);
    EXPECT_EQ(14, systeminfo::GetSystemLanguage());
    // The nearest values outside the accepted range of 0 to 42.
    for (int bad : { 43, -1 })
    {
        LogCapture capture;
        LYRSystemInfo::SetSystemLanguage(bad);
        EXPECT_EQ("ERROR: Selected language was not found.\n", capture.Text());
        EXPECT_EQ(14, systeminfo::GetSystemLanguage());
    }
    // The highest index accepted, one below the refused 43.
    LYRSystemInfo::SetSystemLanguage(42);
    EXPECT_EQ(42, systeminfo::GetSystemLanguage());
    LYRSystemInfo::SetSystemLanguage(kSystemLanguageEnglish);
}

TEST(LYRSystemInfo, PersistentPathIsHostPathThenPersistThenProduct)
{
    LYRSystemInfo::SetPersistentDataPath("");
    EXPECT_EQ(core::string(""), LYRSystemInfo::ComposePersistentDataPath("Game"));
    // With or without a trailing slash on the host's path, a single slash stands before _persist.
    LYRSystemInfo::SetPersistentDataPath("/mnt/app/");
    EXPECT_EQ(core::string("/mnt/app/_persist/My Game"), LYRSystemInfo::ComposePersistentDataPath("My Game"));
    LYRSystemInfo::SetPersistentDataPath("/mnt/app");
    EXPECT_EQ(core::string("/mnt/app/_persist/Game"), LYRSystemInfo::ComposePersistentDataPath("Game"));

    // Without player settings the product part is empty.
    LYRSystemInfo::ApplyPersistentDataPath();
    // The empty product name adds no trailing slash.
    EXPECT_EQ(core::string("/mnt/app/_persist"), systeminfo::GetPersistentDataPath());
    EXPECT_EQ(core::string("/mnt/app/_persist/temp"), systeminfo::GetTemporaryCachePath());
    // Both copies are cleared: the storage path kept here and the composed path handed to
    // systeminfo.
    LYRSystemInfo::SetPersistentDataPath("");
    systeminfo::SetPersistentDataPath("");
}
