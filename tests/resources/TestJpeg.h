#pragma once
// A small JPEG image in one colour, through libjpeg's own encoder: an independent writer of the
// image files the readers are tested on.
#include <stdio.h>

#include <jpeglib.h>

#include <cstdlib>
#include <vector>

#include "platform/Types.h"

inline std::vector<u8> EncodeFlatJpeg(u32 width, u32 height, u8 red, u8 green, u8 blue) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = width, info.image_height = height;
  info.input_components = 3, info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<u8> row(width * 3);
  for (u32 x = 0; x < width; ++x) row[3 * x] = red, row[3 * x + 1] = green, row[3 * x + 2] = blue;
  while (info.next_scanline < height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<u8> bytes(out, out + outSize);
  std::free(out);
  return bytes;
}
