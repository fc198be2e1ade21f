// PNG files of the screen (libpng).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/framebuffer.h"

namespace host {

// Writes width x height colour numbers (0 .. ncolours-1, ncolours <= 16) as a 4-bit palette PNG.
// The picture replaces a file of that name only once it is whole on the disk; a failed write
// leaves what was there as it was. Only a regular file (or a new one) is written.
bool png_write_indexed(const std::string& path, const uint8_t* pixels, int width, int height, const rgb* palette,
                       int ncolours, std::string& why);
// The same for width x height 8-bit RGB triples, row by row.
bool png_write_rgb(const std::string& path, const uint8_t* pixels, int width, int height, std::string& why);

// Reads any PNG as 8-bit RGB triples, row by row (screens are compared pixel for pixel).
bool png_read_rgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels, std::string& why);

}  // namespace host
