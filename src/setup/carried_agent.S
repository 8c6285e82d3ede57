/* The agent program that the setup installs (its debug sections removed at build time),
   compiled in as read-only data between a start and an end symbol. */
    .section .rodata
    .global qelt_carried_agent ; .balign 16 ; qelt_carried_agent: ; .incbin "qelt-carried"
    .global qelt_carried_agent_end ; qelt_carried_agent_end: ; .byte 0

    .section .note.GNU-stack,"",@progbits
