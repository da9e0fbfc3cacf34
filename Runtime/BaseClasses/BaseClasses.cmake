# The object model and everything it cannot be layered apart from: objects
# and their registry, serialization and the persistent manager, modules, the
# scripting layer over the embedded managed runtime, game objects and their
# transforms, game code, preloading and scenes, and the managers and
# operations of Runtime/Misc that stand on them.
korvi_add_area(NAME Objects
  DIRS Runtime/BaseClasses Runtime/Serialize Runtime/Modules Runtime/Scripting Runtime/Mono
       Runtime/Interfaces Runtime/GameCode Runtime/Graphics/Transform Runtime/Graphics/RectTransform
       Runtime/SceneManager Runtime/PreloadManager
       # The list of the engine assembly's classes the scripting layer looks up.
       artifacts/GeneratedUsedByNativeInformation
  UNITS Runtime/Misc/AsyncOperation Runtime/Misc/BatchDelete Runtime/Misc/BuildSettings
        Runtime/Misc/GameObjectUtility Runtime/Misc/ResourceManager Runtime/Misc/ComponentRequirements
        Runtime/Misc/RuntimeInitializeOnLoadManager Runtime/Misc/BuiltinResourceManager
        Runtime/Misc/AssetReference Runtime/Misc/GenericPropertyBinding Runtime/Misc/GarbageCollectSharedAssets
        Runtime/Misc/SceneUnloading
        Runtime/Utilities/UTF16String Runtime/Utilities/UserAuthorizationManager Runtime/Input/TimeManager
        Runtime/IMGUI/RectOffset
        # The download object's base, which coroutines wait on (its transport stands higher).
        Runtime/Export/WWWBase
        # The per-object GUI state script components own.
        Runtime/IMGUI/ObjectGUIState
        # The 3D physics service: script messages hand their collision
        # records to it for the managed form.
        Runtime/Dynamics/IPhysics
        # The profiler's object counts and the managed-runtime hooks of its samples.
        Runtime/Profiler/MemoryProfilerStats Runtime/Profiler/ScriptingProfiler Runtime/Profiler/MemorySnapshots
        # The profiler's end of the tools link.
        Runtime/Profiler/ProfilerConnection
  DEPENDS Foundation Geometry Network
  TESTS BaseClasses)

# The ID-to-object table is sparsehash's dense_hash_map (header-only, Debian
# libsparsehash-dev). Its resize guards against size overflow with a throw
# that the table's sizes never reach; the one unit that instantiates the
# table is built with exceptions allowed so that the header compiles, and
# nothing in it catches.
find_path(KORVI_SPARSEHASH_INCLUDE sparsehash/dense_hash_map REQUIRED)
set_source_files_properties(${CMAKE_SOURCE_DIR}/Runtime/BaseClasses/BaseObject.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
