/* Where the serving firmware finds its image: QEMU's generic loader puts it into the board's
   PSRAM at start-up, and a descriptor that says how long it is into the block RAM. kuv_web device
   writes both (-device loader,...); the firmware writes neither. On QEMU's MPS2-AN385 the 4 MiB
   at 0 hold the firmware and the 4 MiB at 0x20000000 its RAM; the 16 MiB of PSRAM are the
   largest region, and nothing else uses them or the 16 KiB of block RAM. */
#ifndef KUV_WEB_FIRMWARE_LOADED_IMAGE_H
#define KUV_WEB_FIRMWARE_LOADED_IMAGE_H

enum {
  /* The descriptor: two little-endian 32-bit words, the magic, then the image's length. */
  LOADED_DESCRIPTOR_AT = 0x01000000,
  LOADED_DESCRIPTOR_MAGIC = 0x4d49574b, /* "KWIM" in memory order */
  /* The image, and the most bytes it may have: the PSRAM whole. */
  LOADED_IMAGE_AT = 0x21000000,
  LOADED_IMAGE_LIMIT = 0x01000000
};

#endif
