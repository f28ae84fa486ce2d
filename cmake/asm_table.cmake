# radio_write_asm_table(OUT PREFIX BLOBS STRINGS TABLE COUNT): writes OUT, an
# assembly file with the embedded blobs and their strings in read-only data,
# then the table `PREFIX_table` of the caller's rows and `PREFIX_count`.
# OUT is replaced only when it changed, so an unchanged input rebuilds
# nothing. For the embedding scripts run at configure time.
function(radio_write_asm_table out prefix blobs strings table count)
  file(WRITE ${out}.new
"  .section .rodata
${blobs}${strings}
  .section .data.rel.ro
  .balign 8
  .globl ${prefix}_table
${prefix}_table:
${table}
  .globl ${prefix}_count
  .balign 8
${prefix}_count:
  .quad ${count}
  .section .note.GNU-stack,\"\",@progbits
")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.new)
endfunction()
