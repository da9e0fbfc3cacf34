#pragma once
// The transport as scripts start and stop it: one library object between
// the scripts' Init and Shutdown calls, published as the network module
// interface, and the per-frame call of the managed transport's static
// update in the player loop's transport slot.
#include "Runtime/Interfaces/INetwork.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETLibraryManager.h"
#include "Runtime/Scripting/ScriptingTypes.h"

extern const char* const kZNetNameSpace;
extern const char* const kZNetAssemblyName;
extern const char* const kZNetNotInitialized;

namespace ZNET
{
    // The managed "NetworkIdentity.ZNetStaticUpdate", looked up when the
    // updater starts and after every reload of the script domain.
    class ScriptingUpdater
    {
    public:
        static void Init();
        static void Cleanup();
        static bool IsRunning();
        static bool HasMethod();

    private:
        static void Update();
        static void Lookup();
        static void Clear();
    };
}

class ZNETManager final : public INetwork
{
public:
    // Creates the one instance (the default profile when null); a second call does nothing.
    static void InitializeClass(const ZNETGlobalProfile* profile);
    // The instance; from a script call without one, a null-reference exception.
    static ZNETManager& Get();
    static ZNETManager* GetIfStarted();
    static bool IsStarted();
    static void Cleanup();

    ZNET::NetLibraryManager& Library() { return m_Library; }

    void GetProfilerStats(NetworkOperationStats& stats) override;
    void GetProfilerStats(NetworkMessageStats& stats) override;

private:
    explicit ZNETManager(const ZNETGlobalProfile& profile) : m_Library(profile) {}
    ~ZNETManager() {}
    ZNET::NetLibraryManager m_Library;
};
