# The foundation: memory, threads, jobs, containers, strings, maths, files and
# the local file system, logging and profiling. It stands on nothing of the
# engine above it; the player-host units of Runtime/Misc and the units of
# Runtime/Utilities that stand on the object model belong to higher areas
# (see their UNITS). The time source of the platform layer is foundation.
korvi_add_area(NAME Foundation
  DIRS Runtime/Allocator Runtime/Threads Runtime/Utilities Runtime/Core Runtime/Profiler
       Runtime/Containers Runtime/VirtualFileSystem Runtime/File Runtime/Jobs Runtime/Math Runtime/Misc
  UNITS PlatformDependent/LYRPlayer/TimeSinceStartup PlatformDependent/LYRPlayer/LYRTime
        PlatformDependent/LYRPlayer/LYRSystemInfoLinux
        # The growing byte ring and the in-memory payload writer, which the
        # tools link's sockets (foundation-level networking) build on.
        Runtime/PreloadManager/GrowingRingbuffer
        Runtime/Serialize/SerializationCaching/CacheWriterBase Runtime/Serialize/SerializationCaching/CachedWriter
        Runtime/Serialize/SerializationCaching/MemoryCacheWriter
  TESTS Core)
