# Writes a C++ source holding one binary file as a byte array.
# Usage: cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<identifier> -DNAMESPACE=<ns> -P embed_bytes.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; edit that file instead.\n#include <cstdint>\n#include <span>\n\nnamespace ${NAMESPACE} {\nextern const std::span<const std::uint8_t> ${NAME};\nnamespace {\nconst std::uint8_t kBytes[] = {${bytes}};\n}\nconst std::span<const std::uint8_t> ${NAME}(kBytes, sizeof kBytes);\n}  // namespace ${NAMESPACE}\n")
