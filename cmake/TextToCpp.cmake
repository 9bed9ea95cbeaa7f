# Writes a C++ source defining `extern const char NAME[]` with the text of a file, so scripts the host
# puts into its page live in .js files that the browser tests load as they are.
#   cmake -DIN=file.js -DOUT=file.cpp -DNAME=kName -DNAMESPACE=ns -P TextToCpp.cmake
file(READ ${IN} text)
string(FIND "${text}" ")zelvano_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${IN}; edit that file instead.\nnamespace ${NAMESPACE} {\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"zelvano_text(${text})zelvano_text\";\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
