/* The web image in flash: the builder's output for the example site, taken in byte for byte.
   The build points the assembler's include path (-Wa,-I) at the folder that holds it. */
  .section .rodata.web_image, "a"
  .p2align 2
  .global web_image
web_image:
  .incbin "kuv_web.bin"
web_image_end:

  .p2align 2
  .global web_image_size
web_image_size:
  .word web_image_end - web_image
