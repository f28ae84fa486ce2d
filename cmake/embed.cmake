# radio_embed_file(FILE SYMBOL OUT): writes OUT, a C++ source that defines
# `const unsigned char SYMBOL[]` and `const unsigned long SYMBOL_size` with
# the bytes of FILE. Re-runs when FILE changes.
function(radio_embed_file file symbol out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from ${file}.
extern const unsigned char ${symbol}[];
extern const unsigned long ${symbol}_size;
const unsigned char ${symbol}[] = {
${bytes}
};
const unsigned long ${symbol}_size = ${size};
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()
