/* The built-in fonts, compiled into the program as read-only data. Each file gets a start and an
   end symbol; the byte after the end keeps the end symbol inside the section. */
    .section .rodata
#define EMBED(sym, file) \
    .global sym ; .balign 16 ; sym: ; .incbin file ; .global sym##_end ; sym##_end: ; .byte 0

EMBED(qelt_font_inter,        "fonts/InterVariable-subset.woff2")
EMBED(qelt_font_inter_italic, "fonts/InterVariable-Italic-subset.woff2")
EMBED(qelt_font_geist_mono,   "fonts/geist-mono-latin-400-normal.woff2")
EMBED(qelt_font_serif,        "fonts/instrument-serif-latin-400-normal.woff2")
EMBED(qelt_font_serif_italic, "fonts/instrument-serif-latin-400-italic.woff2")

    .section .note.GNU-stack,"",@progbits
