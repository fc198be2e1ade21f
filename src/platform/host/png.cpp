#include "platform/host/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/host/dos.h"
#include "platform/host/shown.h"

namespace host {

namespace {

// libpng reports errors by longjmp; the message is kept here so that the C++ side, which
// owns no objects across the jump, can hand it on.
char last_error[256];

// Must not return: libpng relies on its error handler leaving by a jump. The message is copied
// first, cut to 255 characters.
void on_error(png_structp png, png_const_charp msg) {
    std::snprintf(last_error, sizeof last_error, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything that lives across setjmp is plain data owned by the caller. The picture is made
// whole in memory first, so that the file's write is one block the disk takes or refuses.
struct write_job {
    std::vector<uint8_t>* out;
    const uint8_t* pixels;
    int width, height;
    const rgb* palette;  // null: pixels are 8-bit RGB triples
    int ncolours;
    png_bytep row;  // an indexed row, (width + 1) / 2 bytes
};

void append(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void flush(png_structp) {}

bool write_png(write_job& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job.out, append, flush);
    const auto w = static_cast<png_uint_32>(job.width), h = static_cast<png_uint_32>(job.height);
    if (job.palette) {
        png_set_IHDR(png, info, w, h, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color pal[16];
        for (int i = 0; i < job.ncolours; ++i) pal[i] = png_color{job.palette[i].r, job.palette[i].g, job.palette[i].b};
        png_set_PLTE(png, info, pal, job.ncolours);
    } else {
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png, info);
    for (int y = 0; y < job.height; ++y) {
        if (!job.palette) {
            png_write_row(png, job.pixels + static_cast<size_t>(y) * job.width * 3);
            continue;
        }
        const uint8_t* src = job.pixels + static_cast<size_t>(y) * job.width;
        std::memset(job.row, 0, static_cast<size_t>(job.width + 1) / 2);
        for (int x = 0; x < job.width; ++x) {
            const uint8_t v = src[x] & 0x0F;
            job.row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
        }
        png_write_row(png, job.row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Written as the MIDI file is: beside the target, put in its place only when every byte is on
// the disk, so that a failed write leaves an earlier picture of that name as it was. Only a
// regular file takes it: a FIFO or a terminal could hold the program up for ever.
bool put_in_place(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    dosreplacement r;
    int rc = dos_rewrite_beside(r, path);
    if (rc != 0) {
        why = "cannot create " + shown(path) + ": " + std::strerror(rc);
        return false;
    }
    if (r.temp.empty()) {
        dos_discard(r);
        why = "cannot create " + shown(path) + ": not a regular file";
        return false;
    }
    rc = dos_blockwrite_all(r.file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (rc == 0) rc = dos_commit(r);
    if (rc != 0) {
        dos_discard(r);
        why = "cannot write " + shown(path) + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool encode_and_write(const std::string& path, write_job& job, std::string& why) {
    std::vector<uint8_t> bytes;
    job.out = &bytes;
    last_error[0] = 0;
    if (!write_png(job)) {
        why = "cannot write " + shown(path) + ": " + last_error;
        return false;
    }
    return put_in_place(path, bytes, why);
}

struct read_job {
    FILE* f;
    png_uint_32 width, height;
    std::vector<uint8_t>* pixels;
};

bool read_png(read_job& job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, job.f);
    png_read_info(png, info);
    // Brings palette, grey, 16-bit and transparent pictures to 8-bit RGB; expand may turn a
    // transparency chunk into alpha, which strip_alpha removes. The row size reflects this only
    // after png_read_update_info, so the check below must follow it.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    job.width = png_get_image_width(png, info);
    job.height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(job.width) * 3) {
        std::snprintf(last_error, sizeof last_error, "unexpected pixel layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The vector is sized before any further libpng call can jump, and not touched after one.
    job.pixels->assign(static_cast<size_t>(job.width) * job.height * 3, 0);
    // An interlaced picture takes 7 passes, any other 1. Each pass fills in more pixels of the
    // same rows, so the buffer must keep what earlier passes wrote.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < job.height; ++y) {
            png_read_row(png, job.pixels->data() + static_cast<size_t>(y) * job.width * 3, nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool png_write_indexed(const std::string& path, const uint8_t* pixels, int width, int height, const rgb* palette,
                       int ncolours, std::string& why) {
    if (width <= 0 || height <= 0 || ncolours < 1 || ncolours > 16 || !palette) {
        why = "bad picture size or palette";
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(width + 1) / 2);
    write_job job{nullptr, pixels, width, height, palette, ncolours, row.data()};
    return encode_and_write(path, job, why);
}

bool png_write_rgb(const std::string& path, const uint8_t* pixels, int width, int height, std::string& why) {
    if (width <= 0 || height <= 0) {
        why = "bad picture size";
        return false;
    }
    write_job job{nullptr, pixels, width, height, nullptr, 0, nullptr};
    return encode_and_write(path, job, why);
}

bool png_read_rgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    read_job job{f, 0, 0, &pixels};
    last_error[0] = 0;
    const bool ok = read_png(job);
    std::fclose(f);
    if (!ok) {
        why = "cannot read " + path + ": " + last_error;
        return false;
    }
    width = static_cast<int>(job.width);
    height = static_cast<int>(job.height);
    return true;
}

}  // namespace host
