// Reads back the PNG files the programs write: chunks and their checksums,
// the header, the rows inflated through zlib and unfiltered.
#pragma once

#include "tools/host/png_writer.h"

#include <string>
#include <vector>

namespace testpng {

struct Chunk {
    std::string type;
    std::vector<unsigned char> body;
};

struct Decoded {
    bool ok = false;
    std::string error;
    std::vector<Chunk> chunks;      // in file order
    vhost::Picture picture;         // 8-bit truecolour only
    std::vector<unsigned char> filters;  // each row's filter type
};

Decoded Decode(const std::vector<unsigned char>& file);

}  // namespace testpng
