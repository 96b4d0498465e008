#pragma once
// JPEG images through libjpeg's own encoder: an independent writer of the image files the readers
// are tested on.
#include <stdio.h>

#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/Types.h"

// width x height, in RGB (3 components) or grey (1); quality 0 keeps libjpeg's default. fill sets
// the samples of row y before it is written.
inline std::vector<u8> EncodeTestJpeg(u32 width, u32 height, u32 components, int quality, bool progressive,
                                      const std::function<void(std::vector<u8>& row, u32 y)>& fill) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = width, info.image_height = height;
  info.input_components = int(components), info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (quality) jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<u8> row(size_t(width) * components);
  while (info.next_scanline < height) {
    fill(row, info.next_scanline);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<u8> bytes(out, out + outSize);
  std::free(out);
  return bytes;
}

// A small JPEG image in one colour.
inline std::vector<u8> EncodeFlatJpeg(u32 width, u32 height, u8 red, u8 green, u8 blue) {
  return EncodeTestJpeg(width, height, 3, 0, false, [&](std::vector<u8>& row, u32) {
    for (u32 x = 0; x < width; ++x) row[3 * x] = red, row[3 * x + 1] = green, row[3 * x + 2] = blue;
  });
}
