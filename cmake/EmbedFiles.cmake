# Writes a C++ source that holds files as byte arrays, for a program that must carry them:
#   cmake -DOUTPUT=FILE.cpp -DNAMESPACE=NS -DFUNCTION=NAME -DENTRIES="PATH=SOURCE=TYPE|..." -P EmbedFiles.cmake
# The source defines `std::span<const EmbeddedFile> NS::NAME()`, one entry per PATH, in order;
# EmbeddedFile is declared by the including code's header (path, content type, data, size).
set(body "")
set(table "")
set(index 0)
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 source)
    list(GET parts 2 type)
    file(READ ${source} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char file${index}[] = {${bytes}0x00};\n")
    string(APPEND table "    {\"${path}\", \"${type}\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
     "// Made by cmake/EmbedFiles.cmake; do not edit.\n"
     "#include <span>\n\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n"
     "${body}"
     "const EmbeddedFile files[] = {\n${table}};\n}  // namespace\n\n"
     "std::span<const EmbeddedFile> ${FUNCTION}() {\n    return files;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
