/* The line icons' path texts (assets/icons/icons.txt, one per line in kind order), embedded in
   the program. The assembler finds the file through its include path (set in CMakeLists.txt). */
    .section .rodata
    .global qelt_icon_texts
    .balign 16
qelt_icon_texts:
    .incbin "icons.txt"
    .global qelt_icon_texts_end
qelt_icon_texts_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
