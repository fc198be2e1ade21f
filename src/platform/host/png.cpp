/*
 * Writes 4-bit palette PNGs and reads PNGs back as RGB through libpng. Each public function opens
 * the file, fills a plain job struct and passes it to an inner function that holds the setjmp and
 * makes the libpng calls. A libpng error jumps back there, the libpng structs are destroyed and
 * false comes back. The public function then closes the file and builds the reason from
 * last_error, which both directions share, so calls must not overlap.
 */
#include "platform/host/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Everything that lives across setjmp is plain data owned by the caller.
struct write_job {
    FILE* f;
    const uint8_t* pixels;
    int width, height;
    const rgb* palette;
    int ncolours;
    png_bytep row;  // (width + 1) / 2 bytes
};

bool write_png(write_job& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Set before the first call that touches the file, so that any later error lands here. The
    // destroy call copes with a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height),
                 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color pal[16];
    for (int i = 0; i < job.ncolours; ++i) pal[i] = png_color{job.palette[i].r, job.palette[i].g, job.palette[i].b};
    png_set_PLTE(png, info, pal, job.ncolours);
    png_write_info(png, info);
    for (int y = 0; y < job.height; ++y) {
        const uint8_t* src = job.pixels + static_cast<size_t>(y) * job.width;
        // The buffer is reused and pixels are OR-ed in, so it must start at zero; with an odd
        // width the last low nibble stays 0.
        std::memset(job.row, 0, static_cast<size_t>(job.width + 1) / 2);
        for (int x = 0; x < job.width; ++x) {
            // The left pixel of a pair takes the high nibble: colours 1, 2, 3 in a row of width 3
            // become the bytes 0x12 0x30.
            const uint8_t v = src[x] & 0x0F;
            job.row[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
        }
        png_write_row(png, job.row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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

bool png_write_indexed(const std::string& path, const uint8_t* pixels, int width, int height,
                       const rgb* palette, int ncolours, std::string& why) {
    if (width <= 0 || height <= 0 || ncolours < 1 || ncolours > 16) {
        why = "bad picture size or palette";
        return false;
    }
    // Only into a regular file: opening a FIFO or a terminal could wait for a reader for ever,
    // and whatever comes after the picture (the MIDI file) must never wait on it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = "cannot create " + shown(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "cannot create " + shown(path) + ": not a regular file";
        return false;
    }
    // Emptied only now, once it is known to be a regular file. After fdopen succeeds the stream
    // owns fd, so only the failure path closes it directly.
    FILE* f = ftruncate(fd, 0) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        why = "cannot create " + shown(path) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(width + 1) / 2);
    write_job job{f, pixels, width, height, palette, ncolours, row.data()};
    last_error[0] = 0;
    bool ok = write_png(job);
    // Buffered data may be written only at fclose, so its failure counts as a failed write, unless
    // libpng has already failed and has its own message.
    if (std::fclose(f) != 0 && ok) {
        why = "cannot write " + shown(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!ok) why = "cannot write " + shown(path) + ": " + last_error;
    return ok;
}

// On failure width and height keep their values, while pixels may already be resized and partly
// filled.
bool png_read_rgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels,
                  std::string& why) {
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
