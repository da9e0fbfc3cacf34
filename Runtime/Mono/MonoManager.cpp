/*
 * Loads the engine's and the game's managed assemblies, keeps one image slot per assembly name and
 * answers class and method lookups from those slots. A load has two halves: first the engine
 * assembly alone, then the user assemblies found on disk, after which the common classes, the
 * layout and the class-ID tables are rebuilt. The current manager's vtable table is also published
 * in file-level variables, which wrapper creation reads directly. The log preprocessor depends on
 * the loaded engine assembly too, since it calls managed code to extract and tidy stack traces.
 */
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoAssemblyVerification.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include "Runtime/Scripting/ManagedRecordCheck.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/File/File.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    // Published for InstantiateScriptingWrapperForClassID.
    MonoVTable* const* s_ClassIDToVTable = nullptr;
    // Pointer and size describe the vector of the current manager and must change together: the
    // pointer dangles as soon as that vector is reallocated.
    size_t s_ClassIDToVTableSize = 0;
    PlatformCodeVerifier s_PlatformCodeVerifier = nullptr;

    const int kLoadErrorMode = kAssetImportError | kLog;
    const uint16_t kScriptingProfilerGroup = 10;
    const ProfilerInformation gLoadAssemblies("LoadAssemblies", kScriptingProfilerGroup);
    const ProfilerInformation gSerializeBackups("SerializeBackups", kScriptingProfilerGroup);
    const ProfilerInformation gReleaseScriptingObjects("ReleaseScriptingObjects", kScriptingProfilerGroup);
    const ProfilerInformation gCollect("mono_gc_collect", kScriptingProfilerGroup);
    const ProfilerInformation gRebuildMonoClasses("RebuildMonoClasses", kScriptingProfilerGroup);
    const int kScriptAssetClassID = 115;

    bool AnyObjectOfClass(int classID)
    {
        // A class ID without a registered type has no objects, so the search is not started for
        // it.
        if (Object::ClassIDToRTTI(classID) == nullptr)
            return false;
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindObjectsOfType(classID, objects);
        return !objects.empty();
    }
    const int kMayIgnoreLineNumberBit = kMayIgnoreLineNumber;
    // The reserved engine index that no mask ever asks for.
    const int kReservedEngineIndex = 1;
    // Slots below this one belong to the engine: they are read from another folder, are not
    // checked as user code and are kept when they are already filled.
    const int kFirstUserAssemblyIndex = 2;

    uint64_t NowNanoseconds()
    {
        // The steady clock does not jump when the system time is set, so differences stay usable
        // as durations.
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count());
    }

    std::string PlatformAbsolute(const std::string& path)
    {
        core::string absolute = PathToAbsolutePath(path.c_str());
        ConvertSeparatorsToPlatform(absolute);
        return absolute.c_str();
    }

    MonoClass* FindInImage(MonoImage* image, const char* nameSpace, const char* className)
    {
        // A null image gives null, so callers can pass an empty slot without testing it first.
        return image != nullptr ? mono_class_from_name(image, nameSpace, className) : nullptr;
    }

    MonoMethod* FirstMethodNamed(MonoClass* klass, const char* name)
    {
        // The -1 accepts any number of parameters. With overloads the runtime's first match is
        // returned, so this suits names that occur once in a class.
        return klass != nullptr ? mono_class_get_method_from_name(klass, name, -1) : nullptr;
    }

    // A case-insensitive walk over the image's type definitions.
    void FindClassesCaseInsensitive(MonoImage* image, const char* nameSpace, const char* className, std::vector<MonoClass*>& out, bool firstOnly)
    {
        const MonoTableInfo* table = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
        const int rows = mono_table_info_get_rows(table);
        for (int i = 0; i < rows; i++)
        {
            // Metadata rows count from 1 while the loop counts from 0: i = 4 gives token
            // 0x02000005, the fifth type definition.
            MonoClass* klass = mono_class_get(image, MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(i + 1));
            if (klass == nullptr || strcasecmp(mono_class_get_name(klass), className) != 0)
                continue;
            // A null namespace matches every namespace. Matches are appended, so what out held
            // before stays in it.
            if (nameSpace != nullptr && strcasecmp(mono_class_get_namespace(klass), nameSpace) != 0)
                continue;
            out.push_back(klass);
            if (firstOnly)
                return;
        }
    }
}

MonoManager* GetMonoManagerPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kMonoManager);
    // An object of another class in the manager slot counts as no manager, which makes the cast
    // sound.
    return manager != nullptr && manager->IsDerivedFrom(MonoManager::GetClassIDStatic()) ? static_cast<MonoManager*>(manager) : nullptr;
}
// Only for callers that know a manager is set; where it may be missing, GetMonoManagerPtr has to
// be used and tested.
MonoManager& GetMonoManager() { return *GetMonoManagerPtr(); }

MonoManager::MonoManager(const MemLabelId& label, ObjectCreationMode mode)
    : ScriptingManager(label, mode), m_LastReloadResult(kReloadCompleted)
{
    g_MonoClassUserDataOffset = -1;
    CleanupClassIDMaps();
}

MonoManager::~MonoManager()
{
}

template<class TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    std::set<PPtr<MonoScript> > scripts;
    // A reference to the script manager's own set, so the clearing and filling below change it in
    // place.
    std::set<int>& scriptIDs = m_MonoScriptManager.GetScriptInstanceIDs();
    // The scripts travel as object references, not as bare instance IDs. They are converted only
    // in the directions that touch references; otherwise the script set stays as it is.
    if (transfer.IsWritingPPtr())
        for (int instanceID : scriptIDs)
            scripts.insert(PPtr<MonoScript>(instanceID));
    transfer.Transfer(scripts, "m_Scripts");
    if (transfer.IsReadingPPtr())
    {
        scriptIDs.clear();
        for (const PPtr<MonoScript>& script : scripts)
            scriptIDs.insert(script.GetInstanceID());
    }
    // The names pass through a second vector of the other string type. When reading it starts
    // empty and replaces the member completely.
    std::vector<core::string> names;
    if (transfer.IsWriting())
        for (const std::string& name : m_AssemblyNames)
            names.push_back(name.c_str());
    transfer.Transfer(names, "m_AssemblyNames");
    if (transfer.IsReading())
    {
        m_AssemblyNames.clear();
        for (const core::string& name : names)
            m_AssemblyNames.push_back(name.c_str());
    }
    // Must come after m_AssemblyNames has been read, because the upgrade changes and extends that
    // list.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
    {
        std::set<core::string> customDlls;
        transfer.Transfer(customDlls, "m_CustomDlls");
        std::vector<std::string> custom;
        for (const core::string& name : customDlls)
            custom.push_back(name.c_str());
        UpgradeVersion1AssemblyNames(m_AssemblyNames, custom);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(MonoManager)

void RegisterClass_MonoManager()
{
    RegisterInitializeClassCallback(MonoManager::GetClassIDStatic(), &MonoManager::RegisterClass, nullptr, nullptr, nullptr);
}

// Turns a version 1 list into the present layout: the engine name in slot 0, the empty reserved
// slot 1, user assemblies from 2. For example {A.dll, B.dll, Game.dll} with the custom names
// {Z.dll, Game.dll} becomes {engine, empty, Game.dll, Z.dll}. Existing user entries keep their
// index, and names already listed are not added again.
void MonoManager::UpgradeVersion1AssemblyNames(std::vector<std::string>& names, const std::vector<std::string>& customDlls)
{
    if (names.size() >= 2)
    {
        names[0] = kEngineAssemblyName;
        names[1] = "";
    }
    // The set drops duplicates and fixes the order of the appended names, so the same input gives
    // the same indices.
    std::set<std::string> sorted(customDlls.begin(), customDlls.end());
    for (const std::string& name : sorted)
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
}

void MonoManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The first manager to awake takes the slot. This has to precede the load, because the rebuild
    // steps publish tables and refresh caches only for the manager found in the context.
    if (GetManagerPtrFromContext(ManagerContext::kMonoManager) == nullptr)
        SetManagerPtrInContext(ManagerContext::kMonoManager, this);
    // Without the runtime (a process that never started it) there is
    // nothing to load into; the names are kept.
    if (!IsMonoInitialized())
        return;
    m_LastReloadResult = ReloadAssembly();
    // Registered after the load because the preprocessor calls methods of the engine assembly. It
    // is registered after a failed load too; when it finds no method it leaves the message as it
    // was.
    RegisterLogPreprocessor(ExtractStackTraceLogPreprocessor);
}

// Runs both halves in order. The mask for the second half is made only after the first has
// succeeded. If the engine assembly fails, the second half is skipped, and with it the rebuild and
// the scriptDomainReloaded callbacks.
int MonoManager::ReloadAssembly()
{
    DomainReloadingData data;
    const int begin = BeginReloadAssembly(data);
    if (begin == kEngineAssemblyFailed)
        return kEngineAssemblyFailed;
    return EndReloadAssembly(data, GetAvailableDllAssemblyMask());
}

int MonoManager::BeginReloadAssembly(DomainReloadingData& data)
{
    printf_console("Begin MonoManager ReloadAssembly\n");
    // Listeners are told first, while the old images and cached wrappers are still in place.
    GlobalCallbacks::Get().scriptDomainWillUnload.Invoke();
    data.reloadStartNanoseconds = NowNanoseconds();
    RemoveErrorWithIdentifierFromConsole(GetInstanceID());
    if (!m_ScriptImages.empty())
        ErrorString("Reload Assembly may not be called multiple times in the player");

    data.scriptInstanceIDs.clear();
    if (Object::ClassIDToRTTI(kScriptComponentClassID) != nullptr)
    {
        dynamic_array<Object*> scripts(kMemTempAlloc);
        Object::FindObjectsOfType(kScriptComponentClassID, scripts);
        for (Object* script : scripts)
            data.scriptInstanceIDs.push_back(script->GetInstanceID());
    }
    {
        // Script components release their managed instances themselves once
        // they are built; nothing else holds one.
        PROFILER_AUTO(gSerializeBackups, nullptr);
    }
    {
        // Native objects let go of their managed wrappers before the images and class tables are
        // replaced, so none keeps a wrapper of an earlier class. It also precedes the collection
        // below, which can then reclaim wrappers that nothing else holds.
        PROFILER_AUTO(gReleaseScriptingObjects, nullptr);
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindObjectsOfType(0, objects);
        for (Object* object : objects)
            if (object->GetCachedScriptingObject() != nullptr)
                object->SetCachedScriptingObject(nullptr);
    }

    ClearCommonScriptingClasses(m_CommonScriptingClasses);
    // The slots are emptied but the vector keeps its length, so the indices still match the
    // assembly names.
    for (size_t i = kFirstUserAssemblyIndex; i < m_ScriptImages.size(); i++)
        m_ScriptImages[i] = nullptr;
    // Needed before the load: LoadAssemblies passes over an engine slot that is still filled and
    // would keep the old image.
    UnloadSystemAssemblies();
    // The platform callback is set before any assembly is opened below, so that it can be asked
    // about the engine assembly too.
    SetSecurityMode();

    const bool failed = LoadAssemblies(GetSystemAssemblyMask(true));
    {
        PROFILER_AUTO(gCollect, nullptr);
        mono_gc_collect(mono_gc_max_generation());
    }
    // The collection has run in either case. On failure the engine slots and the class maps are
    // emptied, so later lookups find nothing instead of a half-loaded state.
    if (failed)
    {
        UnloadSystemAssemblies();
        CleanupClassIDMaps();
        return kEngineAssemblyFailed;
    }
    return kReloadCompleted;
}

// Loads the assemblies named by the mask and rebuilds what is derived from them. The mask has to
// include the engine bit: its slot is already filled and is then kept, whereas a clear bit would
// empty it. The rebuild also runs when a user assembly failed, since the engine classes are needed
// all the same.
int MonoManager::EndReloadAssembly(const DomainReloadingData& data, const dynamic_bitset& mask)
{
    const bool failed = LoadAssemblies(mask);
    {
        PROFILER_AUTO(gRebuildMonoClasses, nullptr);
        RebuildCommonMonoClasses();
        RebuildClassIDToScriptingClass();
    }
    // Both checks only log. Objects that already exist do not change the result, which depends on
    // the load alone.
    if (AnyObjectOfClass(kScriptComponentClassID))
        ErrorString("Object::FindAnyObjectOfType<DozuZerorarod> ()");
    if (AnyObjectOfClass(kScriptAssetClassID))
        ErrorString("Object::FindAnyObjectOfType<MonoScript> ()");
    GlobalCallbacks::Get().scriptDomainReloaded.Invoke();
    // 1500000000 ns become 1.5 and print as 1.500, padded to six characters.
    const double seconds = static_cast<double>(NowNanoseconds() - data.reloadStartNanoseconds) / 1e9;
    printf_console("- Completed reload, in %6.3f seconds\n", static_cast<float>(seconds));
    return failed ? kUserAssemblyFailed : kReloadCompleted;
}

// Fills the slots chosen by the mask and returns true if any of them failed. One failure does not
// stop the loop: the remaining assemblies are still tried, and the failed slot stays null. Each
// call decides on every slot within the mask, so a clear bit empties a slot that an earlier call
// filled.
bool MonoManager::LoadAssemblies(const dynamic_bitset& mask)
{
    PROFILER_AUTO(gLoadAssemblies, nullptr);
    bool anyFailed = false;
    // What a load refused is this load's: a later load of sound assemblies
    // must not end start-up for a refusal that no longer holds.
    m_RefusedUserAssembly = false;
    bool engineLoaded = false;
    // The mask may be shorter than the list. The two-bit system mask therefore leaves slots from 2
    // upward untouched, and bits beyond the names are ignored.
    const size_t count = std::min(m_AssemblyNames.size(), mask.size());
    for (size_t i = 0; i < count; i++)
    {
        if (!mask.test_(i))
        {
            if (i < m_ScriptImages.size())
                m_ScriptImages[i] = nullptr;
            continue;
        }
        // Grows only as far as needed. If slot 0 is loaded and 2 is next, the vector goes from one
        // to three entries and slot 1 is null.
        if (m_ScriptImages.size() < i + 1)
            m_ScriptImages.resize(i + 1, nullptr);
        if (i < static_cast<size_t>(kFirstUserAssemblyIndex))
        {
            // An engine image loaded by the first half is kept in the second. engineLoaded then
            // stays false, so the checks and the Init call after the loop are not repeated.
            if (m_ScriptImages[i] != nullptr)
                continue;
            engineLoaded = true;
        }

        const std::string path = GetAssemblyPath(static_cast<int>(i));
        // Empty during the load, so lookups made meanwhile, for instance by the user assembly
        // check, cannot find an old image or one not yet accepted.
        m_ScriptImages[i] = nullptr;
        bool refused = false;
        const std::string absolute = PlatformAbsolute(path);
        MonoImage* loaded = nullptr;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        if (!ReadBufferFromFile(bytes, absolute.c_str()) || bytes.empty())
            printf_console("Failed loading assembly %s: %s\n", absolute.c_str(), DescribeFileReadFailure(absolute.c_str()).c_str());
        else
        {
            MonoImageOpenStatus status = MONO_IMAGE_OK;
            // The first true makes the runtime copy the data, so the image stays valid after bytes
            // is released at the end of this pass.
            MonoImage* image = mono_image_open_from_data_with_name(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                                                   true, &status, false, absolute.c_str());
            if (status != MONO_IMAGE_OK || image == nullptr)
                printf_console("Failed loading assembly %s: %s\n", absolute.c_str(), mono_image_strerror(status));
            else
            {
                dynamic_array<uint8_t> symbols(kMemTempAlloc);
                // Symbols are optional: a missing or empty file is passed over without a message,
                // and the assembly loads all the same.
                if (ReadBufferFromFile(symbols, PlatformAbsolute(MdbFile(path)).c_str()) && !symbols.empty())
                    mono_debug_open_image_from_memory(image, symbols.data(), static_cast<int>(symbols.size()));
                printf_console("Loading %s into Korvi Child Domain\n", absolute.c_str());
                MonoAssembly* assembly = mono_assembly_load_from_full(image, absolute.c_str(), &status, false);
                if (status != MONO_IMAGE_OK || assembly == nullptr)
                    printf_console("Failed loading assembly '%s'\n", path.c_str());
                else
                    loaded = mono_assembly_get_image(assembly);
                // Gives back the reference from opening the image. It is done whether or not the
                // assembly load succeeded; a loaded assembly holds its own.
                mono_image_close(image);
                // Game code is outside data: checked before any of it can run.
                std::string reason;
                // Engine slots are not checked. A user assembly is judged by its raw bytes
                // together with its loaded image, with the engine image, loaded earlier, to
                // compare against.
                if (loaded != nullptr && i >= static_cast<size_t>(kFirstUserAssemblyIndex) &&
                    !CheckUserAssembly(bytes.data(), bytes.size(), loaded, GetEngineImage(), &reason))
                {
                    const std::string text = "Script assembly \"" + path + "\" was refused: " + reason;
                    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLoadErrorMode, 0, GetInstanceID());
                    loaded = nullptr;
                    refused = true;
                    m_RefusedUserAssembly = true;
                }
            }
        }
        m_ScriptImages[i] = loaded;
        // A refusal has already been logged with its reason, so it counts as a failure but does
        // not also get the general message.
        if (refused)
            anyFailed = true;
        else if (loaded == nullptr)
        {
            const std::string text = "Loading script assembly \"" + path + "\" failed!";
            DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLoadErrorMode, 0, GetInstanceID());
            anyFailed = true;
        }
    }

    // Entered only by the call that filled an engine slot. In a reload that is the first half, so
    // Init runs before any user assembly is loaded.
    if (engineLoaded && GetEngineImage() != nullptr)
    {
        // Debug and test builds: every extern of the engine assembly has its
        // registered native function and every registered name its extern.
        // The assembly's names start with its namespace: "KorviEngine." and
        // "KorviEngineInternal.".
        CrossCheckInternalCalls(GetEngineImage(), kEngineNameSpace);
        // Every build: the records the bindings read by position have the
        // size their native mirrors were made for.
        CheckManagedRecordSizes(GetEngineImage());
        MonoClass* initializer = mono_class_from_name(GetEngineImage(), kEngineNameSpace, "ClassLibraryInitializer");
        ScriptingInvocation invocation(scripting_produce_method_from_backend(FirstMethodNamed(initializer, "Init")));
        // A missing class or method ends in a null method, and initialization is then skipped
        // without an error.
        if (!invocation.method.IsNull())
            invocation.Invoke();
    }
    return anyFailed;
}

dynamic_bitset MonoManager::GetSystemAssemblyMask(bool load) const
{
    // Two bits for the two engine slots, with bit 1 left clear. With load false both are clear,
    // and LoadAssemblies would empty both slots.
    dynamic_bitset mask(2, kMemTempAlloc);
    if (load)
        mask.set_(0);
    return mask;
}

dynamic_bitset MonoManager::GetAvailableDllAssemblyMask() const
{
    dynamic_bitset mask(m_AssemblyNames.size(), kMemTempAlloc);
    // Set without looking at the disk: the engine was loaded by the first half, and a clear bit
    // would make LoadAssemblies drop it. Bit 1 is never set.
    if (!m_AssemblyNames.empty())
        mask.set_(0);
    for (size_t i = kFirstUserAssemblyIndex; i < m_AssemblyNames.size(); i++)
    {
        const std::string path = GetAssemblyPath(static_cast<int>(i));
        if (IsFileCreated(path.c_str()))
            mask.set_(i);
        else if (!m_AssemblyNames[i].empty())
        {
            // The game's scripts are missing then: the file is named here,
            // where it is known, not only as scripts that cannot be found.
            printf_console("Failed loading assembly %s: %s\n", PlatformAbsolute(path).c_str(), kFileMissingText);
        }
    }
    return mask;
}

// Only the first Mono path is used. With Managed as that path, index 0 gives Managed/A.dll and
// index 2 gives Managed/User/B.dll for those names. An index out of range, or no path at all,
// gives an empty string.
std::string MonoManager::GetAssemblyPath(int index) const
{
    const std::vector<core::string>& paths = MonoPathContainer::GetMonoPaths();
    if (paths.empty() || index < 0 || static_cast<size_t>(index) >= m_AssemblyNames.size())
        return std::string();
    const core::string name = m_AssemblyNames[static_cast<size_t>(index)].c_str();
    if (index <= kReservedEngineIndex)
        return AppendPathName(paths[0], name).c_str();
    return AppendPathName(AppendPathName(paths[0], "User"), name).c_str();
}

// Meant for a loaded image: null equals the first empty slot, so it can return an index instead of
// -1.
int MonoManager::GetAssemblyIndexFromImage(ScriptingImagePtr image) const
{
    for (size_t i = 0; i < m_ScriptImages.size(); i++)
        if (m_ScriptImages[i] == image)
            return static_cast<int>(i);
    return -1;
}

int MonoManager::GetAssemblyIndexFromAssemblyName(const std::string& name) const
{
    for (size_t i = 0; i < m_AssemblyNames.size(); i++)
        if (m_AssemblyNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

ScriptingImagePtr MonoManager::GetImage(int index) const
{
    // The sign is tested before the cast to an unsigned type. A null result means either no such
    // index or a slot with nothing loaded.
    return index >= 0 && static_cast<size_t>(index) < m_ScriptImages.size() ? m_ScriptImages[static_cast<size_t>(index)] : nullptr;
}

std::string MonoManager::GetAssemblyName(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_AssemblyNames.size() ? m_AssemblyNames[static_cast<size_t>(index)] : std::string();
}

// Both paths are made absolute and given the same separators before they are compared as text.
// Engine slots are left out, so the engine assembly gives false.
bool MonoManager::IsThisFileAnAssemblyThatCouldChange(const std::string& path) const
{
    core::string absolute = PathToAbsolutePath(path.c_str());
    ConvertSeparatorsToKorvi(absolute);
    for (size_t i = kFirstUserAssemblyIndex; i < m_AssemblyNames.size(); i++)
    {
        core::string candidate = PathToAbsolutePath(GetAssemblyPath(static_cast<int>(i)).c_str());
        ConvertSeparatorsToKorvi(candidate);
        if (candidate == absolute)
            return true;
    }
    return false;
}

ScriptingClassPtr MonoManager::GetMonoClass(const char* className, const char* nameSpace) const
{
    // The core library is asked first and then the slots in index order, so a game type with the
    // full name of a core or engine type is not found here. Note the argument order: class name
    // first, namespace second, the reverse of the runtime's own call.
    if (MonoClass* klass = FindInImage(mono_get_corlib(), nameSpace, className))
        return klass;
    for (MonoImage* image : m_ScriptImages)
        if (MonoClass* klass = FindInImage(image, nameSpace, className))
            return klass;
    return nullptr;
}

// The core library is not searched. The first match wins, by slot and then by row of the type
// table, so names that differ only in case resolve to the earlier one. A null namespace matches
// any.
ScriptingClassPtr MonoManager::GetMonoClassCaseInsensitive(const char* className, const char* nameSpace) const
{
    std::vector<MonoClass*> found;
    for (MonoImage* image : m_ScriptImages)
    {
        if (image == nullptr)
            continue;
        FindClassesCaseInsensitive(image, nameSpace, className, found, true);
        if (!found.empty())
            return found[0];
    }
    return nullptr;
}

// Tries three sources in turn: the core library by its fixed name, the manager's own list, then
// whatever the runtime has already loaded. A listed name whose slot is empty gives null and does
// not go on to the third source.
ScriptingClassPtr MonoManager::GetMonoClassWithAssemblyName(const char* className, const char* nameSpace, const char* assemblyName) const
{
    MonoImage* image = nullptr;
    if (strcmp(assemblyName, kCorLibAssemblyName) == 0)
        image = mono_get_corlib();
    else
    {
        const int index = GetAssemblyIndexFromAssemblyName(assemblyName);
        if (index >= 0)
            image = GetImage(index);
        else
        {
            std::string name = assemblyName;
            // The runtime knows assemblies by name without extension, so Foo.dll is looked up as
            // Foo.
            if (GetPathNameExtension(name.c_str()) == "dll")
                name = DeletePathNameExtension(name.c_str()).c_str();
            MonoAssemblyName* parsed = mono_assembly_name_new(name.c_str());
            if (parsed != nullptr)
            {
                // Finds only assemblies that are already loaded; nothing is read from disk for
                // this lookup.
                MonoAssembly* assembly = mono_assembly_loaded(parsed);
                mono_assembly_name_free(parsed);
                // The call before releases what the name holds, not the structure itself.
                mono_free(parsed);
                image = assembly != nullptr ? mono_assembly_get_image(assembly) : nullptr;
            }
        }
    }
    return FindInImage(image, nameSpace, className);
}

ScriptingClassPtr MonoManager::GetBuiltinMonoClass(const char* className, const char* nameSpace, bool optional) const
{
    MonoClass* klass = FindInImage(GetEngineImage(), nameSpace, className);
    // The message is all that happens: the caller still gets null and has to deal with it.
    if (klass == nullptr && !optional)
        ErrorStringMsg("Mono Class %s couldn't be found! This might lead to random crashes later on!", className);
    return klass;
}

ScriptingClassPtr MonoManager::GetBuiltinMonoClass(const char* className, bool optional) const
{
    return GetBuiltinMonoClass(className, kEngineNameSpace, optional);
}

void MonoManager::RebuildCommonMonoClasses()
{
    FillCommonScriptingClasses(m_CommonScriptingClasses);
    // Layout and compiled queues are shared, not held by one manager, so only the current manager
    // may rebuild or drop them.
    if (GetMonoManagerPtr() == this)
    {
        RebuildManagedLayout();
        // Compiled field queues hold offsets and classes of the assemblies
        // loaded before: the next transfer of each class compiles anew.
        DeleteAllCachedSerializationData();
    }
    MonoMethod* setProjectFolder = GetStackTraceUtilityMethod("SetProjectFolder");
    if (setProjectFolder == nullptr)
        return;
    core::string folder = File::GetCurrentDirectory();
    // The slash marks the end of the folder, as in /data/game/. An empty directory stays empty,
    // since a lone slash would mean the root.
    if (!folder.empty())
        folder += "/";
    ConvertSeparatorsToPlatform(folder);
    void* arguments[1] = {MonoStringNew(folder.c_str())};
    MonoException* exception = nullptr;
    mono_runtime_invoke_profiled(setProjectFolder, nullptr, arguments, &exception);
    // An exception here is logged and the reload goes on.
    if (exception != nullptr)
        Scripting::LogException(exception, 0);
}

void MonoManager::RebuildClassIDToScriptingClass()
{
    ScriptingManager::RebuildClassIDToScriptingClass();
    // Sized after the base class has filled m_ClassIDToClass, so both vectors share the same
    // index. Class IDs without a managed class keep a null vtable.
    m_ClassIDToVTable.assign(m_ClassIDToClass.size(), nullptr);
    // The assignment may have moved the vector, so pointer and size are published again. The loop
    // below fills the same storage without resizing it, so its entries show through the published
    // pointer.
    if (GetMonoManagerPtr() == this)
    {
        s_ClassIDToVTable = m_ClassIDToVTable.data();
        s_ClassIDToVTableSize = m_ClassIDToVTable.size();
    }
    for (size_t i = 0; i < m_ClassIDToClass.size(); i++)
        if (m_ClassIDToClass[i] != nullptr)
            m_ClassIDToVTable[i] = mono_class_vtable(mono_domain_get(), m_ClassIDToClass[i]);
}

void MonoManager::CleanupClassIDMaps()
{
    m_ClassIDToClass.clear();
    m_ClassToClassID.clear();
    m_ClassIDToVTable.clear();
    // Another manager's published table is left alone when this one is cleaned up.
    if (GetMonoManagerPtr() == this)
    {
        s_ClassIDToVTable = nullptr;
        s_ClassIDToVTableSize = 0;
    }
    memset(&m_CommonScriptingClasses, 0, sizeof(m_CommonScriptingClasses));
}

// Only empties the two engine slots; the runtime is not asked to close anything. Its effect is
// that the next LoadAssemblies reads those assemblies again.
void MonoManager::UnloadSystemAssemblies()
{
    for (size_t i = 0; i < m_ScriptImages.size() && i < static_cast<size_t>(kFirstUserAssemblyIndex); i++)
        m_ScriptImages[i] = nullptr;
}

void MonoManager::MainThreadCleanup()
{
    // The published pointer leads into this manager's vector and must not outlive it. The
    // preprocessor is taken out as well, so later messages no longer call into managed code.
    if (GetMonoManagerPtr() == this)
    {
        s_ClassIDToVTable = nullptr;
        s_ClassIDToVTableSize = 0;
        RegisterLogPreprocessor(nullptr);
    }
    Super::MainThreadCleanup();
}

MonoVTable* MonoManager::GetVTableForClassID(int classID) const
{
    // Null stands for a class ID out of range as well as for one without a managed class.
    return classID >= 0 && static_cast<size_t>(classID) < m_ClassIDToVTable.size() ? m_ClassIDToVTable[static_cast<size_t>(classID)] : nullptr;
}

MonoMethod* MonoManager::GetStackTraceUtilityMethod(const char* name) const
{
    return FirstMethodNamed(FindInImage(GetEngineImage(), kEngineNameSpace, "StackTraceUtility"), name);
}

MonoMethod* FindStaticMonoMethod(const char* className, const char* methodName)
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return nullptr;
    static const char* const kNameSpaces[] = {"KorviEngine", "KorviEditor", "KorviEditorInternal"};
    // The first namespace that has the class decides. If that class lacks the method the result is
    // null, even if a later namespace has a class of the same name with it.
    for (const char* nameSpace : kNameSpaces)
        if (MonoClass* klass = manager->GetMonoClass(className, nameSpace))
            return FirstMethodNamed(klass, methodName);
    return nullptr;
}

MonoMethod* FindStaticMonoMethod(const char* nameSpace, const char* className, const char* methodName)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? FirstMethodNamed(manager->GetMonoClass(className, nameSpace), methodName) : nullptr;
}

MonoMethod* FindStaticMonoMethod(ScriptingImagePtr image, const char* nameSpace, const char* className, const char* methodName)
{
    return FirstMethodNamed(FindInImage(image, nameSpace, className), methodName);
}

// Works from the published table alone. The object is allocated straight from its vtable and no
// managed constructor runs. Null is returned before the table is published, after cleanup and for
// IDs without a managed class.
ScriptingObjectPtr InstantiateScriptingWrapperForClassID(int classID)
{
    if (s_ClassIDToVTable == nullptr || classID < 0 || static_cast<size_t>(classID) >= s_ClassIDToVTableSize)
        return nullptr;
    MonoVTable* vtable = s_ClassIDToVTable[classID];
    return vtable != nullptr ? mono_object_new_specific(vtable) : nullptr;
}

extern "C" ScriptingObjectPtr MonoInstantiateScriptingWrapperForClassID(int classID)
{
    return InstantiateScriptingWrapperForClassID(classID);
}

std::string MdbFile(const std::string& path)
{
    // The extension is added to the full name: Game.dll gives Game.dll.mdb, whereas PdbFile gives
    // Game.pdb.
    return path + ".mdb";
}

std::string PdbFile(const std::string& path)
{
    const size_t dll = path.find(".dll");
    return (dll == std::string::npos ? path : path.substr(0, dll)) + ".pdb";
}

// Null brings back the built-in rule of isPlatformCodeCallback.
void SetPlatformCodeVerifier(PlatformCodeVerifier verifier)
{
    s_PlatformCodeVerifier = verifier;
}

bool IsPlatformPath(const std::string& directory)
{
    struct stat entry;
    if (stat(directory.c_str(), &entry) != 0)
        return false;
    for (const core::string& path : MonoPathContainer::GetMonoPaths())
    {
        struct stat candidate;
        // Device and inode are compared instead of text, so a link or another spelling of the same
        // directory matches. A path that cannot be examined never matches.
        if (stat(path.c_str(), &candidate) == 0 && candidate.st_dev == entry.st_dev && candidate.st_ino == entry.st_ino)
            return true;
    }
    return false;
}

int isPlatformCodeCallback(const char* file)
{
    core::string korviPath = file;
    ConvertSeparatorsToKorvi(korviPath);
    const bool inPlatformPath = IsPlatformPath(DeleteLastPathNameComponent(korviPath).c_str());
    MonoManager* manager = GetMonoManagerPtr();
    const bool isEngine = manager != nullptr && manager->GetAssemblyPath(0) == file;
    // An installed verifier decides alone and gets both findings as input. Without one, a file has
    // to be the engine assembly and lie in a platform directory.
    bool platform = false;
    if (s_PlatformCodeVerifier != nullptr)
        platform = s_PlatformCodeVerifier(file, inPlatformPath, isEngine);
    else
        platform = isEngine && inPlatformPath;
    printf_console(platform ? "Platform assembly: %s (this message is harmless)\n" : "Non platform assembly: %s (this message is harmless)\n", file);
    return platform ? 1 : 0;
}

void SetSecurityMode()
{
    // The runtime keeps this callback and calls it with a file name; 1 means platform code.
    mono_security_set_core_clr_platform_callback(reinterpret_cast<MonoCoreClrPlatformCB>(&isPlatformCodeCallback));
    mono_korvi_socket_security_enabled_set(false);
}

void PostprocessStacktrace(const char* stackTrace, std::string& out)
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoMethod* method = manager != nullptr ? manager->GetStackTraceUtilityMethod("PostprocessStacktrace") : nullptr;
    // On every early return out is left as it was, so the caller has to give it a sensible value
    // first.
    if (method == nullptr)
        return;
    mono_bool strip = 1;
    // Invocation takes a reference type as the object itself and a value type by its address,
    // hence the different forms.
    void* arguments[2] = {MonoStringNew(stackTrace), &strip};
    MonoException* exception = nullptr;
    MonoObject* result = mono_runtime_invoke_profiled(method, nullptr, arguments, &exception);
    if (exception != nullptr)
    {
        printf_console("Failed to postprocess stacktrace\n");
        return;
    }
    out = MonoStringToCpp(reinterpret_cast<MonoString*>(result));
}

// Replaces the native stack trace and location of a message by the managed ones, if managed code
// is on the stack. Until an extracted trace is in hand the output strings and the line are
// untouched, so messages from native code pass through as they are.
void ExtractStackTraceLogPreprocessor(const char*, std::string& strippedStacktrace, std::string& stacktrace, int, std::string& file,
                                      int* line, int mode, int)
{
    // A thread the runtime does not know cannot run managed code, so its messages are left alone.
    if ((mode & kDontExtractStacktrace) != 0 || scripting_thread_current() == nullptr)
        return;
    MonoManager* manager = GetMonoManagerPtr();
    MonoMethod* extract = manager != nullptr ? manager->GetStackTraceUtilityMethod("ExtractStackTrace") : nullptr;
    if (extract == nullptr)
        return;
    MonoException* exception = nullptr;
    MonoObject* result = mono_runtime_invoke_profiled(extract, nullptr, nullptr, &exception);
    if (exception != nullptr)
    {
        printf_console("Failed to extract mono stacktrace from Log message\n");
        return;
    }
    const std::string extracted = MonoStringToCpp(reinterpret_cast<MonoString*>(result));
    // No managed frame: the message did not come from managed code.
    if (extracted.empty())
        return;
    stacktrace = extracted;
    // ExceptionToLineAndPath overwrites file and line with the managed location, so the native one
    // is saved for the text added below.
    const std::string keptFile = file;
    const int keptLine = *line;
    ExceptionToLineAndPath(stacktrace, *line, file);
    if ((mode & kMayIgnoreLineNumberBit) == 0)
    {
        char buffer[kScriptingMessageBufferSize];
        snprintf(buffer, sizeof(buffer), "%s\n[%s line %d]", stacktrace.c_str(), keptFile.c_str(), keptLine);
        stacktrace = buffer;
    }
    // Runs last, so the stripped text is made from the trace including the added line.
    PostprocessStacktrace(stacktrace.c_str(), strippedStacktrace);
}
