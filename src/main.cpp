// The image builder's driver: one build, from an empty table to the finished image.
#include "main.h"

#include <cstdio>

#include "console.h"

int main(int, char**) {
  reset_run();
  read_file();
  generate_bin();
  std::printf("\n\nFinished! Find the generated .bin in ./out folder.\nPress any key to exit.\n");
  calc_CRC();
  wait_key();
  return run.failed ? 1 : 0;
}
