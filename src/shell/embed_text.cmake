# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DFUNCTION=name -P embed_text.cmake
# Writes a C++ function returning the file's text.
file(READ ${INPUT} text)
set(delim "__embedded__")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${NAMESPACE} {\nstd::string_view ${FUNCTION}() {\n  static constexpr std::string_view text = R\"${delim}(${text})${delim}\";\n  return text;\n}\n}  // namespace ${NAMESPACE}\n")
