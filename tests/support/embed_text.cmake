# cmake -DIN=FILE -DOUT=HEADER -DNAME=kName -P embed_text.cmake: a header
# holding FILE's text as one constant, for tests that hold a document against
# the code (the test program under Wine need not find the source tree).
file(READ "${IN}" text)
file(WRITE "${OUT}" "// Made from ${IN} by embed_text.cmake.\n#pragma once\ninline constexpr char ${NAME}[] = R\"embedded(${text})embedded\";\n")
