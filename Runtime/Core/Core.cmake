# The foundation: memory, threads, strings, logging, files. Its folders use one
# another (allocators log, logging allocates, paths read files), so they are
# one area. It stands on nothing else of the engine.
korvi_add_area(NAME Foundation
  DIRS Runtime/Allocator Runtime/Threads Runtime/Utilities Runtime/Core Runtime/Profiler
       Runtime/Misc Runtime/Containers Runtime/VirtualFileSystem Runtime/File
  TESTS Core)
