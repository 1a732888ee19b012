/* The six built-in IRs, embedded as they are stored in resources/ir: little-endian float32,
   each file the left channel then the right channel. The build passes resources/ir to the
   assembler's include path. */

    .section .rodata
    .balign 64

    .globl ostrafenIrData0
    .hidden ostrafenIrData0
    .type ostrafenIrData0, @object
ostrafenIrData0:
    .incbin "ir_0.f32"
    .size ostrafenIrData0, . - ostrafenIrData0

    .globl ostrafenIrData1
    .hidden ostrafenIrData1
    .type ostrafenIrData1, @object
ostrafenIrData1:
    .incbin "ir_1.f32"
    .size ostrafenIrData1, . - ostrafenIrData1

    .globl ostrafenIrData2
    .hidden ostrafenIrData2
    .type ostrafenIrData2, @object
ostrafenIrData2:
    .incbin "ir_2.f32"
    .size ostrafenIrData2, . - ostrafenIrData2

    .globl ostrafenIrData3
    .hidden ostrafenIrData3
    .type ostrafenIrData3, @object
ostrafenIrData3:
    .incbin "ir_3.f32"
    .size ostrafenIrData3, . - ostrafenIrData3

    .globl ostrafenIrData4
    .hidden ostrafenIrData4
    .type ostrafenIrData4, @object
ostrafenIrData4:
    .incbin "ir_4.f32"
    .size ostrafenIrData4, . - ostrafenIrData4

    .globl ostrafenIrData5
    .hidden ostrafenIrData5
    .type ostrafenIrData5, @object
ostrafenIrData5:
    .incbin "ir_5.f32"
    .size ostrafenIrData5, . - ostrafenIrData5

    /* One past the last byte, so the size of the last file can be checked like the others. */
    .globl ostrafenIrDataEnd
    .hidden ostrafenIrDataEnd
ostrafenIrDataEnd:

    .section .note.GNU-stack,"",@progbits
