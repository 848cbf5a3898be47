# Turns a flash loader image into a C++ source with mtd_flash_loader_image[] and its size.
# cmake -DINPUT=loader.bin -DOUTPUT=flash_loader_image.cpp -P embed_loader.cmake
# The image has passed mtd_loader_check (the layer's own image checks) before this runs.
file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)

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
