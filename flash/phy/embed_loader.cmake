# Turns a flash loader image into a C++ source with mtd_flash_loader_image[] and its size.
# cmake -DINPUT=loader.bin -DOUTPUT=flash_loader_image.cpp -P embed_loader.cmake
# Refuses an image the layer would refuse at run time: over 51,200 bytes, shorter than one
# section header, or with a wrong header checksum.
file(SIZE "${INPUT}" size)
if(size GREATER 51200)
  message(FATAL_ERROR "flash loader image ${INPUT} is ${size} bytes, more than 51200")
endif()
if(size LESS 32)
  message(FATAL_ERROR "flash loader image ${INPUT} is too short for a section header")
endif()
file(READ "${INPUT}" hex HEX)

set(sum 0)
foreach(i RANGE 0 15)
  math(EXPR pos "${i} * 2")
  string(SUBSTRING "${hex}" ${pos} 2 byte)
  math(EXPR sum "(${sum} + 0x${byte}) & 0xFFFF")
endforeach()
string(SUBSTRING "${hex}" 32 2 lo)
string(SUBSTRING "${hex}" 34 2 hi)
math(EXPR stored "0x${hi}${lo}")
math(EXPR expected "(~${sum}) & 0xFFFF")
if(NOT stored EQUAL expected)
  message(FATAL_ERROR "flash loader image ${INPUT} has a bad header checksum")
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the flash loader image at build time.\n"
  "#include \"mtd_api.h\"\n"
  "extern \"C\" {\n"
  "const uint8_t mtd_flash_loader_image[] = {\n${body}\n};\n"
  "const uint32_t mtd_flash_loader_size = ${size};\n"
  "}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
