#include "platform/host/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/host/dos.h"

#include "platform/host/midiport.h"
#include "platform/pc/card.h"

namespace host {

namespace {

// Base 0 lets the text choose its radix: "0x2000" gives 8192, "8192" the same, and "010" gives 8.
// The whole word must be a number, so "12k" fails because `end` stops at the k. `v` is written
// even when the result is false.
bool to_long(const std::string& s, long& v) {
    // For an empty string strtol would leave `end` on the terminating NUL with errno 0, which the
    // last test would accept as the number 0.
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// A finite number: "nan" and "inf" are words here, not numbers.
bool to_double(const std::string& s, double& v) {
    if (s.empty()) return false;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

}  // namespace

bool parse_input(const std::string& v, platform_options& o, std::string& error) {
    o.input_given = true;
    if (v == "live" || v.rfind("live:", 0) == 0) {
        o.input = input_kind::live;
        o.input_file = v.size() > 5 ? v.substr(5) : "";
        return true;
    }
    if (v.rfind("tone:", 0) == 0) {
        o.input = input_kind::tone;
        std::string rest = v.substr(5);
        std::string hz = rest, secs;
        const size_t c = rest.find(':');
        if (c != std::string::npos) {
            hz = rest.substr(0, c);
            secs = rest.substr(c + 1);
        }
        // A tone at or above half the rate it is sampled at would reach the card as another,
        // lower tone (or none); below 1 Hz no block of the card holds a cycle of it.
        if (!to_double(hz, o.tone_hz) || o.tone_hz < 1 || o.tone_hz >= pc::card_default_rate_hz / 2) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%.2f", pc::card_default_rate_hz / 2);
            error = "--input " + v + ": the tone's frequency must be a number of hertz from 1 to below " + limit +
                    " (half the card's sample rate)";
            return false;
        }
        o.tone_seconds = 0;
        // A colon promises a length: "tone:440:" is not the endless tone:440.
        if (c != std::string::npos && (!to_double(secs, o.tone_seconds) || o.tone_seconds <= 0)) {
            error = "--input " + v + ": the tone's length must be a number of seconds above 0";
            return false;
        }
        return true;
    }
    if (v.empty()) {
        error = "--input needs a file, tone:HZ[:SECONDS] or live[:DEVICE]";
        return false;
    }
    o.input = input_kind::file;
    o.input_file = v == "-" ? "/dev/stdin" : v;
    return true;
}

namespace {

// A value that must be one of two words, each standing for a setting.
template <class T>
bool one_of(const std::string& v, const char* option, const std::pair<const char*, T> (&words)[2], T& field,
            std::string& error) {
    for (const auto& [word, setting] : words) {
        if (v == word) {
            field = setting;
            return true;
        }
    }
    error = std::string(option) + " must be " + words[0].first + " or " + words[1].first + ", not " + v;
    return false;
}

// A whole number from `lo` to `hi`; `refusal` is the reason, up to the value itself.
template <class T>
bool number_in(const std::string& v, long lo, long hi, T& field, const char* refusal, std::string& error) {
    long n = 0;
    if (!to_long(v, n) || n < lo || n > hi) {
        error = refusal + v;
        return false;
    }
    field = static_cast<T>(n);
    return true;
}

bool file_name(const std::string& v, std::string& field, const char* refusal, std::string& error) {
    if (v.empty()) {
        error = refusal;
        return false;
    }
    field = v;
    return true;
}

// The smallest heap at the default heap base, as --help gives it.
std::string smallest_default_heap() {
    return std::to_string(smallest_heap(platform_options{}.heap_base, installed_driver_bytes()));
}

using value_in = const std::string&;
using options_out = platform_options&;
using reason_out = std::string&;

}  // namespace

const std::vector<option_row>& option_table() {
    static const std::vector<option_row> table = {
        {"--input",
         nullptr,
         option_value::required,
         {{"FILE",
           "transcribe an audio file (WAV, FLAC, Ogg, AIFF, ...); at its end the\n"
           "program quits as if Esc had been pressed and writes the MIDI file.\n"
           "- (or /dev/stdin) reads it from a pipe"},
          {"tone:HZ[:SECS]",
           "a test tone of HZ hertz, 1 to below 8062.03 (half the card's sample\n"
           "rate), for SECS seconds or (at real pace) until you quit"},
          {"live[:DEVICE]",
           "live capture from the default (or the named) input device, a sound\n"
           "server's monitor source too (a wrong name lists them); the default"}},
         parse_input},
        {"--output",
         "-o",
         option_value::required,
         {{"FILE",
           "the MIDI file to write (default test.mid; the live menu's F changes\n"
           "it); - writes it to standard output, which must then not be a\n"
           "terminal, and the program's own texts go to the error stream.\n"
           "Given to the program as MIRELATH_OUTPUT in its environment"}},
         [](value_in v, options_out o, reason_out e) {
             return file_name(v, o.output, "-o needs a file name, or - for standard output", e);
         }},
        {"--pace",
         nullptr,
         option_value::required,
         {{"virtual|real",
           "virtual: as fast as the machine allows, every block analysed;\n"
           "real: at the speed of the sound. Files default to virtual without a\n"
           "window and to real with one; an endless tone defaults to real; live\n"
           "input is always real"}},
         [](value_in v, options_out o, reason_out e) {
             const std::pair<const char*, pace_kind> words[] = {{"virtual", pace_kind::virtual_time},
                                                                {"real", pace_kind::real_time}};
             return one_of(v, "--pace", words, o.pace, e);
         }},
        {"--display",
         nullptr,
         option_value::required,
         {{"window|none",
           "show the screen in a window (the default where a display server\n"
           "answers) or not at all"}},
         [](value_in v, options_out o, reason_out e) {
             const std::pair<const char*, display_choice> words[] = {{"window", display_choice::window},
                                                                     {"none", display_choice::none}};
             return one_of(v, "--display", words, o.display, e);
         }},
        {"--png",
         nullptr,
         option_value::required,
         {{"FILE",
           "write the screen as a PNG picture when graphics closes (a regular\n"
           "file in a folder that can be written)"}},
         [](value_in v, options_out o, reason_out e) { return file_name(v, o.png, "--png needs a file name", e); }},
        {"--roll",
         nullptr,
         option_value::required,
         {{"FILE",
           "after the run, write the whole MIDI file as a piano roll PNG picture:\n"
           "seconds along the bottom, the keys at the side, each note a bar\n"
           "shaded by its velocity (a regular file, as for --png)"}},
         [](value_in v, options_out o, reason_out e) { return file_name(v, o.roll, "--roll needs a file name", e); }},
        {"--heap",
         nullptr,
         option_value::required,
         {{"BYTES",
           "size of the program's heap (default 100000, at least {}); the MIDI\n"
           "events are kept in it, so a long recording needs more",
           smallest_default_heap}},
         [](value_in v, options_out o, reason_out e) {
             return number_in(v, 0, 655360, o.heap_bytes, "--heap must be a number of bytes from 0 to 655360, not ", e);
         }},
        {"--heap-base",
         nullptr,
         option_value::required,
         {{"PARAGRAPH", "where the heap starts in the emulated memory (default 0x2000)"}},
         [](value_in v, options_out o, reason_out e) {
             return number_in(v, 0x100, 0x9FFF, o.heap_base,
                              "--heap-base must be a paragraph from 0x100 to 0x9FFF, not ", e);
         }},
        {"--dma",
         nullptr,
         option_value::required,
         {{"N", "the sound card's DMA channel, 0 to 7 (default 1)"}},
         [](value_in v, options_out o, reason_out e) {
             return number_in(v, 0, 7, o.dma, "--dma must be a DMA channel from 0 to 7, not ", e);
         }},
        {"--irq",
         nullptr,
         option_value::required,
         {{"N", "the sound card's interrupt line, 0 to 15 (default 10)"}},
         [](value_in v, options_out o, reason_out e) {
             return number_in(v, 0, 15, o.irq, "--irq must be an interrupt line from 0 to 15, not ", e);
         }},
        // The port's value is optional: a following word that is not an option is its value,
        // so that an API there is not is refused rather than taken for a program argument.
        {"--midi-out",
         nullptr,
         option_value::optional,
         {{"[API[:DEST]]",
           "also send every note live, the moment it is found, through a MIDI\n"
           "output port named \"Mirelath\": API alsa (the ALSA sequencer, the\n"
           "default) or jack; DEST, when given, a port to connect it to at\n"
           "start (as `aconnect -l` or `jack_lsp` name it). A word after it\n"
           "is its value: program arguments go before it or after --"}},
         [](value_in v, options_out o, reason_out e) {
             midi_port_request r;
             if (!parse_midi_request(v, r, e)) return false;
             o.midi_out = true;
             o.midi_out_value = v;
             return true;
         }},
        {"--tempo",
         nullptr,
         option_value::required,
         {{"block|fixed",
           "block: the file's tempo makes one tick last one block at the card's\n"
           "real rate, so it plays at the speed it was heard (the default with\n"
           "--analysis pitch); fixed: 500000 microseconds per quarter note (the\n"
           "default with the poles analysis)"}},
         [](value_in v, options_out o, reason_out e) {
             o.tempo_given = true;
             return one_of(v, "--tempo", {{"block", true}, {"fixed", false}}, o.tempo_block, e);
         }},
        {"--analysis",
         nullptr,
         option_value::required,
         {{"poles|pitch",
           "poles: the all-pole model, several notes a block (the default);\n"
           "pitch: one fundamental a block, whole notes of a single instrument\n"
           "or voice. Given to the program as MIRELATH_ANALYSIS in its environment.\n"
           "When poles made more than 8 note-ons a second of sound, a line at\n"
           "the end suggests pitch"}},
         [](value_in v, options_out o, reason_out e) {
             return one_of<std::string>(v, "--analysis", {{"poles", "poles"}, {"pitch", "pitch"}}, o.analysis, e);
         }},
        {"--gain",
         nullptr,
         option_value::required,
         {{"auto|off|DB",
           "the input's gain ahead of the card, a preamplifier's: DB from -30\n"
           "to 40, or auto (a file peaking under -6 dBFS brought to -1 dBFS;\n"
           "a live input raised while it stays quiet). The default: auto in\n"
           "pitch mode, off in the designed analysis"}},
         [](value_in v, options_out o, reason_out e) {
             if (!parse_input_gain(v, o.gain, e)) return false;
             o.gain_given = true;
             return true;
         }},
        {"--help",
         "-h",
         option_value::none,
         {{nullptr, "this text"}},
         [](value_in, options_out o, reason_out) {
             o.help = true;
             return true;
         }},
        {"--version",
         nullptr,
         option_value::none,
         {{nullptr, "the version"}},
         [](value_in, options_out o, reason_out) {
             o.version = true;
             return true;
         }},
        {nullptr, "--", option_value::ends, {{nullptr, "everything after it is an argument of the program"}}, nullptr},
    };
    return table;
}

namespace {

const option_row* row_named(const std::string& name) {
    for (const option_row& row : option_table())
        if (row.name && name == row.name) return &row;
    return nullptr;
}

const option_row* row_of_word(const std::string& word) {
    for (const option_row& row : option_table())
        if (row.word && word == row.word) return &row;
    return nullptr;
}

// A word of the command line as an option: its row (nullptr for a word that is not an option
// or an option there is none of), the name it was written with, and a value after '='.
struct option_word {
    const option_row* row = nullptr;
    std::string name, value;
    bool has_value = false;
};

option_word read_word(const std::string& a) {
    option_word w;
    w.row = row_of_word(a);
    if (w.row || a.rfind("--", 0) != 0) return w;
    const size_t eq = a.find('=');
    w.name = a.substr(0, eq);
    w.has_value = eq != std::string::npos;
    if (w.has_value) w.value = a.substr(eq + 1);
    w.row = row_named(w.name);
    return w;
}

// The value in the word after the option at `i`, when the option takes it from there.
bool take_next_word(const option_row& row, const std::vector<std::string>& argv, size_t& i, std::string& value,
                    std::string& error) {
    const bool next = i + 1 < argv.size();
    if (row.value == option_value::required && !next) {
        error = std::string("option ") + row.name + " needs a value (see --help)";
        return false;
    }
    if (next && (row.value == option_value::required ||
                 (row.value == option_value::optional && argv[i + 1].rfind('-', 0) != 0))) {
        value = argv[++i];
    }
    return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& argv, platform_options& o, std::string& error) {
    for (size_t i = 0; i < argv.size(); ++i) {
        option_word w = read_word(argv[i]);
        if (!w.row && w.name.empty()) {
            o.program_args.push_back(argv[i]);
            continue;
        }
        if (!w.row) {
            error = "unknown option " + w.name + " (see --help)";
            return false;
        }
        if (w.row->value == option_value::ends) {
            o.program_args.insert(o.program_args.end(), argv.begin() + static_cast<std::ptrdiff_t>(i + 1), argv.end());
            return true;
        }
        if (!w.has_value && !take_next_word(*w.row, argv, i, w.value, error)) return false;
        if (!w.row->apply(w.value, o, error)) return false;
    }
    return true;
}

// A result of 0 covers a file that is not found, cannot be examined or is over 65520 bytes;
// smallest_heap then counts no memory for graphics.
uint32_t installed_driver_bytes() {
    const std::string path = dos_fsearch("EGAVGA.BGI", dos_getenv("PATH"));
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    // A driver too large for one segment is refused before any memory is taken.
    return st.st_size > 0xFFF0 ? 0 : static_cast<uint32_t>(st.st_size);
}

// Replays the start-up allocations in order, `top` being the bytes used so far. With base 0x2000
// and no driver: 40 for the state table, 8192 for the ring with no gap, then 16 and 400, which
// makes 8648.
uint32_t smallest_heap(uint16_t heap_base, uint32_t driver_bytes) {
    // The heap hands out whole granules, lowest address first.
    const auto granules = [](uint32_t n) { return (n + 7) / 8 * 8; };
    uint32_t top = 0;
    // The graphics driver file and the library's work buffer stay there while graphics is on.
    if (driver_bytes > 0) top += granules(driver_bytes) + granules(4096);
    top += granules(35);  // the copy of the card driver's state table
    // The DMA ring (nbytes x npts) must keep inside one 64 KiB page without ending on its last
    // byte; when it would not, the space up to the next page is held aside while the ring is
    // placed, and given back afterwards.
    constexpr uint32_t ring = 2 * 4096;
    // The offset of the ring's start within its 64 KiB page. With base 0x2F00 and no driver,
    // 0x2F000 + 40 leaves 61480; adding 8192 passes 65535, so the gap is 4056 and the ring starts
    // at 4096 in the heap.
    const uint32_t in_page = (static_cast<uint32_t>(heap_base) * 16 + top) & 0xFFFF;
    uint32_t gap = 0;
    if (in_page + ring > 0xFFFF) {
        gap = 0x10000 - in_page;
        top += gap;
    }
    top += ring;
    // The first chunk of the MIDI stream: its link record, then its data block, each in the
    // lowest place it fits, which may be the space left below the ring.
    for (const uint32_t block : {granules(10), granules(400)}) {
        // In the example with a gap of 4056 both blocks fit below the ring and the total stays
        // 12288. With a gap of 400 the record takes 16, the remaining 384 are too few for the data
        // block, and `top` grows by 400.
        if (gap >= block) {
            gap -= block;
        } else {
            top += block;
        }
    }
    return top;
}

std::string output_name(const platform_options& o) {
    if (!o.output.empty()) return o.output;
    const char* named = std::getenv("MIRELATH_OUTPUT");
    return named && *named ? named : "test.mid";
}

namespace {

// A picture is written at the very end; a place it cannot go is found out now, not after the
// recording. Only a regular file will do: opening a FIFO or a device for it could wait for ever.
bool check_picture_place(const std::string& option, const std::string& path, std::string& error) {
    if (path.empty()) return true;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
        return true;
    }
    if (errno == EEXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = option + " " + path + ": not a regular file";
            return false;
        }
        if (access(path.c_str(), W_OK) == 0) return true;
    }
    error = option + " " + path + ": cannot write there: " + std::strerror(errno);
    return false;
}

// The MIDI file is written at the very end, as the picture is: a place it cannot go is found
// out now, not after the recording.
bool check_output(const platform_options& o, std::string& error) {
    const std::string name = output_name(o);
    if (name == "-") {
        if (!o.roll.empty()) {
            error = "--roll " + o.roll + ": a MIDI file on standard output (-o -) cannot be read back for it";
            return false;
        }
        // Closed, it would be whatever file the run opens first.
        if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
            error = "-o -: standard output is closed";
            return false;
        }
        if (!isatty(STDOUT_FILENO)) return true;
        error = "-o -: standard output is a terminal; send it to a file or a pipe (-o - | ...)";
        return false;
    }
    const int rc = dos_cancreate(name);
    if (rc == 0) return true;
    const std::string why =
        rc == EISDIR ? "a folder, not a file" : std::string("cannot write there: ") + std::strerror(rc);
    error = o.output.empty() ? "the MIDI file " + name + ": " + why + "; name another with -o FILE"
                             : "-o " + name + ": " + why;
    return false;
}

}  // namespace

bool check_options(const platform_options& o, std::string& error) {
    const uint32_t need = smallest_heap(o.heap_base, installed_driver_bytes());
    if (o.heap_bytes < need) {
        error = "--heap " + std::to_string(o.heap_bytes) + " is too small: start-up needs " + std::to_string(need) +
                " bytes (the graphics driver and its buffer, the card's state table, the DMA "
                "ring and the first block of MIDI events)";
        return false;
    }
    return check_picture_place("--png", o.png, error) && check_picture_place("--roll", o.roll, error) &&
           check_output(o, error);
}

std::string version_text() { return "mirelath 0.1.0\n"; }

namespace {

// "  NAMES ARGUMENT" with the help's first line from this column, its other lines under it.
constexpr size_t help_column = 26;

std::string usage_lines(const option_row& row, const option_usage& u) {
    std::string heading = "  ";
    if (row.word) heading += row.word;
    if (row.word && row.name) heading += ", ";
    if (row.name) heading += row.name;
    if (u.argument) heading += std::string(" ") + u.argument;
    heading.resize(std::max(heading.size() + 1, help_column), ' ');
    std::string help = u.help;
    if (const size_t at = help.find("{}"); u.figure && at != std::string::npos) help.replace(at, 2, u.figure());
    std::string text = heading;
    for (size_t from = 0; from < help.size();) {
        const size_t end = std::min(help.find('\n', from), help.size());
        if (from > 0) text += std::string(help_column, ' ');
        text += help.substr(from, end - from) + "\n";
        from = end + 1;
    }
    return text;
}

}  // namespace

std::string usage_text() {
    std::string text = R"(usage: mirelath [options] [arguments]

Mirelath listens to an instrument or a voice and writes the notes it hears as a Standard MIDI
File, while the screen shows a scrolling piano roll, the input level and how sharp or flat the
notes lie. It runs on an emulated PC whose sound card is fed by a file, a test tone or a live
input. Any argument after the options opens the start-up settings menu (sample rate, rate
correction, block divisions, anti-aliasing filter) before capture starts; none goes straight to
capture. An audio file named without --input is refused with the command that was meant.

options:
)";
    for (const option_row& row : option_table())
        for (const option_usage& u : row.usage) text += usage_lines(row, u);
    return text + R"(
keys while capturing:
  Esc, Q    stop, write the MIDI file and quit
  M         open the live menu (settings, sample rate, file name, write the file now)

output: the MIDI file "test.mid" in the current directory unless -o or the live menu names
another; a final write that fails keeps the recording in the temporary folder and says where.
Exit status: 0 when the file was written, 3 when it was written but the event memory ran out and
recording stopped early, 1 when it was not written or the run could not start, 2 for a bad
option.
The card's mixer utility pas.exe and the graphics driver file EGAVGA.BGI are looked up in the
current directory, then along PATH, then next to this program, then in share/mirelath beside
its bin folder (where an installed program keeps them). The manual: man mirelath.
)";
}

}  // namespace host
