# Writes an assembly file that embeds every TZif file of the build machine's
# tz database, with a table of names, so zone names resolve without system
# files. Run at configure time: -DZONEINFO=... -DOUT=...
file(GLOB_RECURSE files RELATIVE ${ZONEINFO} ${ZONEINFO}/*)
list(SORT files)
set(data "")
set(table "")
set(names "")
set(n 0)
foreach(rel IN LISTS files)
  if(rel MATCHES "^(posix|right)/" OR rel STREQUAL "localtime" OR rel MATCHES "[\"\\\\]")
    continue()
  endif()
  set(path ${ZONEINFO}/${rel})
  if(IS_DIRECTORY ${path})
    continue()
  endif()
  file(READ ${path} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "545a6966")
    continue()
  endif()
  string(APPEND data "radio_tz_${n}:\n  .incbin \"${path}\"\nradio_tz_${n}_end:\n")
  string(APPEND names "radio_tz_name_${n}:\n  .asciz \"${rel}\"\n")
  string(APPEND table "  .quad radio_tz_name_${n}, radio_tz_${n}, radio_tz_${n}_end - radio_tz_${n}\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  message(FATAL_ERROR "no tz database under ${ZONEINFO}: install tzdata")
endif()
file(WRITE ${OUT}.new
"  .section .rodata
${data}${names}
  .section .data.rel.ro
  .balign 8
  .globl radio_tz_table
radio_tz_table:
${table}
  .globl radio_tz_count
  .balign 8
radio_tz_count:
  .quad ${n}
  .section .note.GNU-stack,\"\",@progbits
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
