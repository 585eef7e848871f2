# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -P embed_text.cmake
# Writes a C++ source that holds the bytes of IN as the char array NAME.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "extern const char ${NAME}[] = {\n${bytes}'\\0'};\n"
  "extern const std::size_t ${NAME}Size = ${size};\n")
