/* The logo picture, compiled into the program as read-only data, between a start and an end
   symbol; the byte after the end keeps the end symbol inside the section. */
    .section .rodata
    .global qelt_logo_png ; .balign 16 ; qelt_logo_png: ; .incbin "logo.png"
    .global qelt_logo_png_end ; qelt_logo_png_end: ; .byte 0

    .section .note.GNU-stack,"",@progbits
