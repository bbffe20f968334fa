/* The second copy of the web image, in its own section: the build places it in a flash area
   of its own, which the firmware reads only through its SPI-style read callback. */
  .section .spi_flash, "a"
  .p2align 2
  .global spi_flash
spi_flash:
  .incbin "kuv_web.bin"
spi_flash_end:

  .section .rodata.spi_flash_size, "a"
  .p2align 2
  .global spi_flash_size
spi_flash_size:
  .word spi_flash_end - spi_flash
