# The shader-language scanner and grammar are generated at build time from
# ShaderLexer.l (Debian flex) and ShaderGrammar.y (Debian bison) on the build
# machine (the cross build too) and compiled into the Graphics area.
find_package(BISON 3.0)
find_package(FLEX 2.6)
if(NOT BISON_FOUND OR NOT FLEX_FOUND)
  message(FATAL_ERROR "The shader parser needs bison and flex (scripts/install-deps.sh installs them)")
endif()
set(korvi_parser_dir ${CMAKE_CURRENT_LIST_DIR})
set(korvi_parser_out ${CMAKE_BINARY_DIR}/generated/ShaderParser)
file(MAKE_DIRECTORY ${korvi_parser_out})
BISON_TARGET(KorviShaderGrammar ${korvi_parser_dir}/ShaderGrammar.y ${korvi_parser_out}/ShaderGrammar.tab.cpp
  DEFINES_FILE ${korvi_parser_out}/ShaderGrammar.tab.hpp COMPILE_FLAGS "-Wall -Werror")
FLEX_TARGET(KorviShaderLexer ${korvi_parser_dir}/ShaderLexer.l ${korvi_parser_out}/ShaderLexer.yy.cpp)
ADD_FLEX_BISON_DEPENDENCY(KorviShaderLexer KorviShaderGrammar)
set(korvi_parser_generated ${BISON_KorviShaderGrammar_OUTPUTS} ${FLEX_KorviShaderLexer_OUTPUTS})
set_source_files_properties(${korvi_parser_generated} PROPERTIES
  INCLUDE_DIRECTORIES ${korvi_parser_out}
  # Generated code: its unused tables and helpers are not ours to trim.
  COMPILE_OPTIONS "-Wno-unused-function;-Wno-sign-compare;-Wno-unused-parameter;-Wno-unused-but-set-variable;-Wno-free-nonheap-object")
# The area's library is made after the area files are read: add the sources then.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_sources KorviGraphics PRIVATE ${korvi_parser_generated})
