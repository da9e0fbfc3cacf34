#pragma once
// Throwaway folders for test, benchmark and fuzz programs, below the
// temporary folder ($TMPDIR, else /tmp). Every run of a program makes its
// own, so each must go again on every way out of the program: leaving them
// behind fills the machine's temporary folder.
//
// ScopedTemporaryFolder: a new empty folder that goes, with all it holds,
// when the object does (a test's local, a fixture's member, a function's
// static). TemporaryFolderUntilExit: one that goes when the process ends
// through exit or main's return, for programs that hand a folder to a
// runtime that keeps it for the rest of the process.
//
// ManagedTestFolder: a throwaway game folder for the programs that start the
// managed runtime in tests, benchmarks and fuzz targets: "Data/Managed"
// holds the engine's assembly and, under "User", the transport's assembly
// and the test scripts (with their debug symbols where the build made them);
// the class library and the runtime's config are linked from the system (and
// the class-library assemblies a game folder carries into "Managed" itself),
// and the class library's native helpers from the folder the caller names.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class ScopedTemporaryFolder
{
public:
    // prefix names the folder: <temporary folder>/<prefix>-XXXXXX.
    explicit ScopedTemporaryFolder(const char* prefix) : m_Owner(getpid())
    {
        std::string pattern = Base() + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            m_Path = pattern;
    }
    ~ScopedTemporaryFolder() { Remove(); }

    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

    // The folder's path; empty when it could not be made.
    const std::string& Path() const { return m_Path; }
    bool IsMade() const { return !m_Path.empty(); }

    // Takes the folder away now (also what the destructor does). A child
    // forked from the owner (a death test's) that ends through exit leaves
    // it to its parent, which still works in it. remove_all takes links
    // away without following them.
    void Remove()
    {
        if (m_Path.empty() || getpid() != m_Owner)
            return;
        if (m_HoldsChildren)
            unsetenv(kChildrenVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
        m_Path.clear();
    }

    // From now on the folders that the process's children make (a death
    // test's child, the test run again in a fresh process, a child that
    // crashes on purpose) go inside this one: what a child that dies leaves
    // goes with this folder. The process's own folders stay where they were.
    void HoldChildProcessFolders()
    {
        if (m_Path.empty() || getpid() != m_Owner)
            return;
        const std::string children = m_Path + "/children";
        mkdir(children.c_str(), 0700);
        setenv(kChildrenVariable, (std::to_string(getpid()) + ":" + children).c_str(), 1);
        m_HoldsChildren = true;
    }

    // The folder of the parent that holds this process's folders; else
    // $TMPDIR when set (absolute), else /tmp. Without a trailing slash.
    static std::string Base()
    {
        if (const char* held = getenv(kChildrenVariable))
        {
            const char* colon = strchr(held, ':');
            if (colon != nullptr && colon[1] == '/' && atol(held) != static_cast<long>(getpid()) && access(colon + 1, W_OK) == 0)
                return colon + 1;
        }
        const char* variable = getenv("TMPDIR");
        std::string base = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return base;
    }

private:
    // "<pid>:<folder>": the process that holds its children's folders there.
    static constexpr const char* kChildrenVariable = "KORVI_TEMPORARY_FOLDER_OF_CHILDREN";

    std::string m_Path;
    pid_t m_Owner;
    bool m_HoldsChildren = false;
};

// A new folder (<temporary folder>/<prefix>-XXXXXX) that stays until the
// process ends through exit or main's return; its path, empty when it could
// not be made.
inline std::string TemporaryFolderUntilExit(const char* prefix)
{
    // Made on the first call: at exit the statics made after it (a runtime
    // started on the folder) are destroyed first. Called from one thread.
    static std::vector<std::unique_ptr<ScopedTemporaryFolder>> s_Folders;
    s_Folders.emplace_back(new ScopedTemporaryFolder(prefix));
    return s_Folders.back()->Path();
}

class ManagedTestFolder
{
public:
    // prefix names the folder below the temporary folder; builtAssemblies is the build's
    // managed output (KorviEngine.dll, Tests/TestScripts.dll); nativeHelpers,
    // when not null, the folder of the class library's native helpers.
    ManagedTestFolder(const char* prefix, const std::string& builtAssemblies, const char* nativeHelpers = nullptr)
        : m_Folder(prefix), m_Root(m_Folder.Path())
    {
        if (m_Root.empty())
            return;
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

    ManagedTestFolder(const ManagedTestFolder&) = delete;
    ManagedTestFolder& operator=(const ManagedTestFolder&) = delete;

    // False when the folder could not be made, the class library not linked
    // or an assembly not copied.
    bool IsReady() const { return m_Ready; }
    // See ScopedTemporaryFolder::HoldChildProcessFolders.
    void HoldChildProcessFolders() { m_Folder.HoldChildProcessFolders(); }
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

    // Goes, with all it holds, when the object does.
    ScopedTemporaryFolder m_Folder;
    std::string m_Root;
    std::string m_Managed;
    bool m_Ready = false;
};
