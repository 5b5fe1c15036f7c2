# SPDX-License-Identifier: MIT
# cmake -DOUT=FILE.cpp -DSIZES=16,24,... -DDIR=ICON_DIR -P embed_icons.cmake
# Writes the rendered PNGs of the program's icon into a source file, so the window shows the
# desktop entry's icon wherever the program runs from (the build folder, an install).
set(body "// Generated from data/icons/quillmere.svg by cmake/embed_icons.cmake.\n#include \"views/app_icon_data.h\"\n\nnamespace {\n")
set(table "")
string(REPLACE "," ";" SIZES "${SIZES}")
foreach(size ${SIZES})
  file(READ ${DIR}/${size}/quillmere.png hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR bytes "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "const unsigned char k_Png_${size}[] = {\n${hex}\n};\n")
  string(APPEND table "    {${size}, k_Png_${size}, ${bytes}},\n")
endforeach()
string(APPEND body "}  // namespace\n\nconst App_Icon_PNG k_App_Icon_Pngs[] = {\n${table}};\nconst int k_App_Icon_Png_Count = sizeof k_App_Icon_Pngs / sizeof k_App_Icon_Pngs[0];\n")
file(WRITE ${OUT}.tmp "${body}")
configure_file(${OUT}.tmp ${OUT} COPYONLY)
