# The animation module: the binding cache that turns curve bindings into
# live targets, the merge of a controller's clips into one value layout, the
# animator's binding constants and writers; the animation assets and the
# legacy animation: clips with their curve lists, events and run-time muscle
# clips, the legacy states and their manager. It stands on the animation
# core, on the engine objects, meshes (packed rotation curves), the
# transforms and renderers of the graphics area and the script runtime
# (events, script fields).
korvi_add_area(NAME Animation
  DIRS Runtime/Animation
  DEPENDS Foundation Objects Anivora Graphics Input Director
  # Opens the state machine namespace file-wide, which clashes with the
  # playable tests' names when batched with them.
  NO_JUMBO Runtime/Animation/ControllerConstantStoredFormTests.cpp
  TESTS Animation TEST_DEPENDS KorviBuildWriter KorviGameFolderWriter)
# Scripts' parameter and state names are hashed with zlib's CRC-32
# (Debian zlib1g-dev).
find_package(ZLIB REQUIRED)
korvi_add_area(NAME Animation LIBS ZLIB::ZLIB)
# The event and script-field tests run on the real managed runtime: its test
# environment comes along (the Mono area wires the assemblies in).
set_property(GLOBAL APPEND PROPERTY KORVI_AREA_Animation_TEST_SOURCES Runtime/Mono/MonoTestEnvironmentTests.cpp)
# The legacy curve binder's identity lookup is a sparsehash dense_hash_map,
# whose header needs exceptions to compile (nothing in these units throws or
# catches); only these units instantiate the map's code.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/Animation/AnimationBinder.cpp
  ${CMAKE_SOURCE_DIR}/Runtime/Animation/AnimationSampling.cpp
  ${CMAKE_SOURCE_DIR}/Runtime/Animation/AnimationBinderTests.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
