#include "platform/host/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/host/dos.h"

#include "platform/host/midiport.h"
#include "platform/pc/card.h"

namespace host {

namespace {

bool to_long(const std::string& s, long& v) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// A finite number: "nan" and "inf" are words here, not numbers.
bool to_double(const std::string& s, double& v) {
    if (s.empty()) return false;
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
            error = "--input " + v + ": the tone's frequency must be a number of hertz from 1 to below " +
                    limit + " (half the card's sample rate)";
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

bool parse_options(const std::vector<std::string>& argv, platform_options& o, std::string& error) {
    bool options_done = false;
    static const std::string output_option = "--output";
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = !options_done && argv[i] == "-o" ? output_option : argv[i];
        if (!options_done && a == "-h") {
            o.help = true;
            continue;
        }
        if (options_done || a.rfind("--", 0) != 0) {
            o.program_args.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        if (const size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        // The port's value is optional: a following word that is not an option is its value,
        // so that an API there is not is refused rather than taken for a program argument.
        if (name == "--midi-out") {
            if (!has_value && i + 1 < argv.size() && argv[i + 1].rfind('-', 0) != 0) value = argv[++i];
            midi_port_request r;
            if (!parse_midi_request(value, r, error)) return false;
            o.midi_out = true;
            o.midi_out_value = value;
            continue;
        }
        if (name == "--help" || name == "--version") {
            (name == "--help" ? o.help : o.version) = true;
            continue;
        }
        const bool takes_value = name == "--input" || name == "--pace" || name == "--display" ||
                                 name == "--png" || name == "--heap" || name == "--heap-base" ||
                                 name == "--dma" || name == "--irq" || name == "--tempo" ||
                                 name == "--analysis" || name == "--roll" || name == "--output" ||
                                 name == "--gain";
        if (!takes_value) {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argv.size()) {
                error = "option " + name + " needs a value (see --help)";
                return false;
            }
            value = argv[++i];
        }
        long n = 0;
        if (name == "--input") {
            if (!parse_input(value, o, error)) return false;
        } else if (name == "--pace") {
            if (value == "virtual") {
                o.pace = pace_kind::virtual_time;
            } else if (value == "real") {
                o.pace = pace_kind::real_time;
            } else {
                error = "--pace must be virtual or real, not " + value;
                return false;
            }
        } else if (name == "--display") {
            if (value == "window") {
                o.display = display_choice::window;
            } else if (value == "none") {
                o.display = display_choice::none;
            } else {
                error = "--display must be window or none, not " + value;
                return false;
            }
        } else if (name == "--png" || name == "--roll") {
            if (value.empty()) {
                error = name + " needs a file name";
                return false;
            }
            (name == "--png" ? o.png : o.roll) = value;
        } else if (name == "--output") {
            if (value.empty()) {
                error = "-o needs a file name, or - for standard output";
                return false;
            }
            o.output = value;
        } else if (name == "--tempo") {
            o.tempo_given = true;
            if (value == "block") {
                o.tempo_block = true;
            } else if (value == "fixed") {
                o.tempo_block = false;
            } else {
                error = "--tempo must be block or fixed, not " + value;
                return false;
            }
        } else if (name == "--heap") {
            if (!to_long(value, n) || n < 0 || n > 655360) {
                error = "--heap must be a number of bytes from 0 to 655360, not " + value;
                return false;
            }
            o.heap_bytes = static_cast<uint32_t>(n);
        } else if (name == "--heap-base") {
            if (!to_long(value, n) || n < 0x100 || n > 0x9FFF) {
                error = "--heap-base must be a paragraph from 0x100 to 0x9FFF, not " + value;
                return false;
            }
            o.heap_base = static_cast<uint16_t>(n);
        } else if (name == "--dma") {
            if (!to_long(value, n) || n < 0 || n > 7) {
                error = "--dma must be a DMA channel from 0 to 7, not " + value;
                return false;
            }
            o.dma = static_cast<int>(n);
        } else if (name == "--gain") {
            if (!parse_input_gain(value, o.gain, error)) return false;
            o.gain_given = true;
        } else if (name == "--analysis") {
            if (value != "poles" && value != "pitch") {
                error = "--analysis must be poles or pitch, not " + value;
                return false;
            }
            o.analysis = value;
        } else if (name == "--irq") {
            if (!to_long(value, n) || n < 0 || n > 15) {
                error = "--irq must be an interrupt line from 0 to 15, not " + value;
                return false;
            }
            o.irq = static_cast<int>(n);
        }
    }
    return true;
}

uint32_t installed_driver_bytes() {
    const std::string path = dos_fsearch("EGAVGA.BGI", dos_getenv("PATH"));
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    // A driver too large for one segment is refused before any memory is taken.
    return st.st_size > 0xFFF0 ? 0 : static_cast<uint32_t>(st.st_size);
}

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
    const std::string why = rc == EISDIR ? "a folder, not a file" : std::string("cannot write there: ") + std::strerror(rc);
    error = o.output.empty() ? "the MIDI file " + name + ": " + why + "; name another with -o FILE"
                             : "-o " + name + ": " + why;
    return false;
}

}  // namespace

bool check_options(const platform_options& o, std::string& error) {
    const uint32_t need = smallest_heap(o.heap_base, installed_driver_bytes());
    if (o.heap_bytes < need) {
        error = "--heap " + std::to_string(o.heap_bytes) + " is too small: start-up needs " +
                std::to_string(need) +
                " bytes (the graphics driver and its buffer, the card's state table, the DMA "
                "ring and the first block of MIDI events)";
        return false;
    }
    return check_picture_place("--png", o.png, error) && check_picture_place("--roll", o.roll, error) &&
           check_output(o, error);
}

std::string version_text() { return "mirelath 0.1.0\n"; }

std::string usage_text() {
    const std::string heap_line =
        "  --heap BYTES            size of the program's heap (default 100000, at least " +
        std::to_string(smallest_heap(0x2000, installed_driver_bytes())) + ")";
    return R"(usage: mirelath [options] [arguments]

Mirelath listens to an instrument or a voice and writes the notes it hears as a Standard MIDI
File, while the screen shows a scrolling piano roll, the input level and how sharp or flat the
notes lie. It runs on an emulated PC whose sound card is fed by a file, a test tone or a live
input. Any argument after the options opens the start-up settings menu (sample rate, rate
correction, block divisions, anti-aliasing filter) before capture starts; none goes straight to
capture. An audio file named without --input is refused with the command that was meant.

options:
  --input FILE            transcribe an audio file (WAV, FLAC, Ogg, AIFF, ...); at its end the
                          program quits as if Esc had been pressed and writes the MIDI file.
                          - (or /dev/stdin) reads it from a pipe
  --input tone:HZ[:SECS]  a test tone of HZ hertz, 1 to below 8062.03 (half the card's sample
                          rate), for SECS seconds or (at real pace) until you quit
  --input live[:DEVICE]   live capture from the default (or the named) input device, a sound
                          server's monitor source too (a wrong name lists them); the default
  -o, --output FILE       the MIDI file to write (default test.mid; the live menu's F changes
                          it); - writes it to standard output, which must then not be a
                          terminal, and the program's own texts go to the error stream.
                          Given to the program as MIRELATH_OUTPUT in its environment
  --pace virtual|real     virtual: as fast as the machine allows, every block analysed;
                          real: at the speed of the sound. Files default to virtual without a
                          window and to real with one; an endless tone defaults to real; live
                          input is always real
  --display window|none   show the screen in a window (the default where a display server
                          answers) or not at all
  --png FILE              write the screen as a PNG picture when graphics closes (a regular
                          file in a folder that can be written)
  --roll FILE             after the run, write the whole MIDI file as a piano roll PNG picture:
                          seconds along the bottom, the keys at the side, each note a bar
                          shaded by its velocity (a regular file, as for --png)
)" + heap_line + R"(; the MIDI
                          events are kept in it, so a long recording needs more
  --heap-base PARAGRAPH   where the heap starts in the emulated memory (default 0x2000)
  --dma N                 the sound card's DMA channel, 0 to 7 (default 1)
  --irq N                 the sound card's interrupt line, 0 to 15 (default 10)
  --midi-out [API[:DEST]] also send every note live, the moment it is found, through a MIDI
                          output port named "Mirelath": API alsa (the ALSA sequencer, the
                          default) or jack; DEST, when given, a port to connect it to at
                          start (as `aconnect -l` or `jack_lsp` name it). A word after it
                          is its value: program arguments go before it or after --
  --tempo block|fixed     block: the file's tempo makes one tick last one block at the card's
                          real rate, so it plays at the speed it was heard (the default with
                          --analysis pitch); fixed: 500000 microseconds per quarter note (the
                          default with the poles analysis)
  --analysis poles|pitch  poles: the all-pole model, several notes a block (the default);
                          pitch: one fundamental a block, whole notes of a single instrument
                          or voice. Given to the program as MIRELATH_ANALYSIS in its environment.
                          When poles made more than 8 note-ons a second of sound, a line at
                          the end suggests pitch
  --gain auto|off|DB      the input's gain ahead of the card, a preamplifier's: DB from -30
                          to 40, or auto (a file peaking under -6 dBFS brought to -1 dBFS;
                          a live input raised while it stays quiet). The default: auto in
                          pitch mode, off in the designed analysis
  -h, --help              this text
  --version               the version
  --                      everything after it is an argument of the program

keys while capturing:
  Esc, Q    stop, write the MIDI file and quit
  M         open the live menu (settings, sample rate, file name, write the file now)

output: the MIDI file "test.mid" in the current directory unless -o or the live menu names
another; a final write that fails keeps the recording in the temporary folder and says where.
Exit status: 0 when the file was written, 3 when it was written but the event memory ran out and
recording stopped early, 1 when it was not written or the run could not start, 2 for a bad
option.
The card's mixer utility pas.exe and the graphics driver file EGAVGA.BGI are looked up in the
current directory, then along PATH, then next to this program.
)";
}

}  // namespace host
