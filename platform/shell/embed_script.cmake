# Writes a C++ source holding one script file as a std::string_view, so scripts stay .js files in the tree.
# Usage: cmake -DIN=<file.js> -DOUT=<file.cpp> -DNAME=<identifier> [-DNAMESPACE=<ns>] -P embed_script.cmake
if(NOT NAMESPACE)
  set(NAMESPACE "qv::shell::scripts")
endif()
file(READ "${IN}" content)
string(FIND "${content}" ")qvjs\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string terminator")
endif()
file(WRITE "${OUT}" "// Generated from ${IN}; edit that file instead.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} = R\"qvjs(${content})qvjs\";\n}  // namespace ${NAMESPACE}\n")
