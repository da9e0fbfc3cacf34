#pragma once
// A throwaway game folder for the programs that start the managed runtime in
// tests, benchmarks and fuzz targets: "Data/Managed" holds the engine's
// assembly and, under "User", the transport's assembly and the test scripts (with their debug symbols where
// the build made them); the class library and the runtime's config are linked
// from the system (and the class-library assemblies a game folder carries
// into "Managed" itself), and the class library's native helpers from the folder the
// caller names. The folder goes, with all it holds, when the object does:
// every test process makes one, so leaving them behind fills /tmp.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ManagedTestFolder
{
public:
    // prefix names the folder below /tmp; builtAssemblies is the build's
    // managed output (KorviEngine.dll, Tests/TestScripts.dll); nativeHelpers,
    // when not null, the folder of the class library's native helpers.
    ManagedTestFolder(const char* prefix, const std::string& builtAssemblies, const char* nativeHelpers = nullptr)
    {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            return;
        m_Root = pattern;
        const std::string data = m_Root + "/Data";
        m_Managed = data + "/Managed";
        mkdir(data.c_str(), 0755);
        mkdir(m_Managed.c_str(), 0755);
        mkdir((m_Managed + "/User").c_str(), 0755);
        mkdir((m_Managed + "/mono").c_str(), 0755);
        bool linked = symlink("/usr/lib/mono/4.5", (m_Managed + "/mono/4.5").c_str()) == 0;
        symlink("/etc/mono/config", (m_Managed + "/mono/config").c_str());
        // The runtime resolves assemblies on the folder's own path, as in a
        // built game, which carries the class-library assemblies its scripts
        // reference beside the engine's (the demo's scripts use System's
        // collections and timers): linked here as a game folder copies them.
        for (const char* assembly : {"System", "System.Core", "System.Xml", "System.Configuration", "System.Security",
                                     "System.Numerics", "Mono.Security"})
            symlink((std::string("/usr/lib/mono/4.5/") + assembly + ".dll").c_str(), (m_Managed + "/" + assembly + ".dll").c_str());
        if (nativeHelpers != nullptr)
        {
            mkdir((data + "/lib").c_str(), 0755);
            for (const char* helper : {"libmono-native.so", "libMonoPosixHelper.so", "libmono-btls-shared.so"})
                symlink((std::string(nativeHelpers) + "/" + helper).c_str(), (data + "/lib/" + helper).c_str());
        }
        bool copied = true;
        for (const char* suffix : {".dll", ".dll.mdb", ".pdb"})
        {
            const bool required = std::string(suffix) == ".dll";
            copied &= CopyFile(builtAssemblies + "/KorviEngine" + suffix, m_Managed + "/KorviEngine" + suffix) || !required;
            copied &= CopyFile(builtAssemblies + "/Tests/TestScripts" + suffix, m_Managed + "/User/TestScripts" + suffix) || !required;
            // The transport's assembly, beside the game's scripts as a game
            // that uses it ships it: the demo's scripts reference it.
            CopyFile(builtAssemblies + "/KorviEngine.Networking" + suffix, m_Managed + "/User/KorviEngine.Networking" + suffix);
        }
        m_Ready = linked && copied;
    }

    ~ManagedTestFolder()
    {
        // remove_all takes links away without following them, so the system's
        // class library stays where it is.
        if (!m_Root.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(m_Root, ignored);
        }
    }

    ManagedTestFolder(const ManagedTestFolder&) = delete;
    ManagedTestFolder& operator=(const ManagedTestFolder&) = delete;

    // False when the folder could not be made, the class library not linked
    // or an assembly not copied.
    bool IsReady() const { return m_Ready; }
    const std::string& Root() const { return m_Root; }
    const std::string& Managed() const { return m_Managed; }

private:
    static bool CopyFile(const std::string& from, const std::string& to)
    {
        std::ifstream in(from, std::ios::binary);
        if (!in)
            return false;
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        return static_cast<bool>(out);
    }

    std::string m_Root;
    std::string m_Managed;
    bool m_Ready = false;
};
