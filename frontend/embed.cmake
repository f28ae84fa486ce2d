# Writes an assembly file that embeds the built page's files with a table of
# their paths and MIME types. Run at configure time:
# -DDIST=... -DFILES="index.html;assets/app.js;..." -DOUT=...
set(data "")
set(strings "")
set(table "")
set(n 0)
foreach(rel IN LISTS FILES)
  if(rel MATCHES "\\.html$")
    set(mime "text/html; charset=utf-8")
  elseif(rel MATCHES "\\.js$")
    set(mime "text/javascript; charset=utf-8")
  elseif(rel MATCHES "\\.css$")
    set(mime "text/css; charset=utf-8")
  elseif(rel MATCHES "\\.woff2$")
    set(mime "font/woff2")
  else()
    message(FATAL_ERROR "no MIME type for ${rel}")
  endif()
  string(APPEND data "radio_page_${n}:\n  .incbin \"${DIST}/${rel}\"\nradio_page_${n}_end:\n")
  string(LENGTH "${rel}" rel_len)
  string(LENGTH "${mime}" mime_len)
  string(APPEND strings "radio_page_path_${n}:\n  .ascii \"${rel}\"\nradio_page_mime_${n}:\n  .ascii \"${mime}\"\n")
  string(APPEND table "  .quad ${rel_len}, radio_page_path_${n}, ${mime_len}, radio_page_mime_${n}, radio_page_${n}_end - radio_page_${n}, radio_page_${n}\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.new
"  .section .rodata
${data}${strings}
  .section .data.rel.ro
  .balign 8
  .globl radio_page_table
radio_page_table:
${table}
  .globl radio_page_count
  .balign 8
radio_page_count:
  .quad ${n}
  .section .note.GNU-stack,\"\",@progbits
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
