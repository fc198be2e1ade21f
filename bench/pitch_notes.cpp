// The pitch analysis and the note segmentation offline, for tuning against recordings with
// known notes: decodes an audio file at the card's rate, quantises it as the card does (8 bits,
// both samples of every slot), cuts it into the blocks the card would deliver, and prints each
// note as "onset_s offset_s midi_note". A tick of the program's file is a block, and an event
// at block k (k blocks completed) is at k block periods.
//
//   pitch_notes FILE [name=value ...]
// names: threshold voicing gate span margin blocks block (the estimator, its window in blocks
// and a block's samples, 256 as at the start-up menu's default N 32), novlag novcomp (the
// novelty spectrum), tune (cents added to every estimate, to try a mistuned performance), edge
// (0: the segmentation takes no edge level), trace (1: every block's estimate, with its edge,
// second period, the note its new energy names and what remains beside the sounding note, on
// the error stream), live (1: the notes a live output is sent, each event
// at the block it was decided in, a revision's notes as they came), and the segmentation's tuning by the names of its
// table (csegknobs, in ms and dB: `pitch_notes --knobs` lists them with their units, ranges
// and defaults).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/pitch.h"
#include "midi/segment.h"
#include "notes/notetable.h"
#include "platform/host/audioin.h"
#include "platform/pc/card.h"

namespace {

constexpr double card_rate = pc::card_default_rate_hz;

struct open_note {
    bool on = false;
    int32_t block = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--knobs") == 0) {
        const tsegtuning defaults{};
        for (int i = 0; i < nsegknobs; ++i) {
            const tsegknob& k = csegknobs[i];
            std::printf("%-10s %g %s (%g to %g): %s\n", k.name, defaults.*k.value, k.unit, k.low, k.high, k.meaning);
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: pitch_notes FILE [name=value ...] | --knobs\n");
        return 2;
    }
    int blocks = 0;  // the window in blocks; 0: as the program takes it (at least 1024 samples)
    int block = 256;
    bool trace = false;
    double tune = 0.0;
    bool edge = true;
    bool live = false;
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        const std::string k(argv[i], static_cast<size_t>(eq - argv[i]));
        const double v = std::atof(eq + 1);
        // The estimator and its window.
        if (k == "threshold")
            pitch_threshold = v;
        else if (k == "voicing")
            pitch_voicing = v;
        else if (k == "gate")
            pitch_gate_db = v;
        else if (k == "span")
            pitch_span = v;
        else if (k == "margin")
            pitch_margin = v;
        else if (k == "blocks")
            blocks = static_cast<int>(v);
        else if (k == "block")
            block = static_cast<int>(v);
        else if (k == "novlag")
            pitch_novlag = static_cast<int>(v);
        else if (k == "novcomp")
            pitch_novcomp = static_cast<int>(v);
        else if (k == "tune")
            tune = v;
        else if (k == "edge")
            edge = v != 0.0;
        else if (k == "trace")
            trace = v != 0.0;
        else if (k == "live")
            live = v != 0.0;
        // The segmentation, by its tuning's table.
        else if (const tsegknob* knob = segment_knob(k.c_str()))
            segtuning.*knob->value = v;
        else {
            std::fprintf(stderr, "pitch_notes: unknown name %s\n", k.c_str());
            return 2;
        }
    }
    if (const tsegknob* bad = segment_invalid(segtuning)) {
        std::fprintf(stderr, "pitch_notes: %s must lie from %g to %g %s (%s)\n", bad->name, bad->low, bad->high,
                     bad->unit, bad->meaning);
        return 2;
    }
    std::string error;
    auto in = host::open_file_input(argv[1], error);
    if (!in) {
        std::fprintf(stderr, "pitch_notes: %s\n", error.c_str());
        return 1;
    }
    in->set_rate(card_rate);
    std::vector<int16_t> x;
    if (block < 8 || block > cpitch_maxwindow) {
        std::fprintf(stderr, "pitch_notes: block must be 8 to %d samples\n", cpitch_maxwindow);
        return 2;
    }
    std::vector<float> buf(static_cast<size_t>(block));
    while (!in->ended()) {
        in->read(buf.data(), block);
        for (float f : buf) {
            double v = std::clamp(static_cast<double>(f), -1.0, 1.0);
            x.push_back(static_cast<int16_t>(std::lround(v * 127.0)));
        }
    }
    // One silent block more, as the card goes on sampling until the end is noticed.
    x.insert(x.end(), block, 0);

    middef_init();
    const double period = block / card_rate;
    segment_period(1000.0 * period);
    segment_rate(card_rate);
    segment_reset();
    open_note sounding[128];
    auto take = [&](const tsegevent& e) {
        open_note& n = sounding[e.note];
        if (n.on) std::printf("%.4f %.4f %d\n", n.block * period, e.block * period, e.note);
        n.on = e.on;
        n.block = e.block;
    };
    const int need = std::max<int>(pitch_window_needed(card_rate), cpitch_spectrum);
    const int window = blocks > 0 ? blocks * block : std::min((need + block - 1) / block * block, cpitch_maxwindow);
    const int nblocks = static_cast<int>(x.size()) / block;
    for (int b = 0; b < nblocks; ++b) {
        const int end = (b + 1) * block;
        std::vector<int16_t> w(static_cast<size_t>(window), 0);
        for (int i = 0; i < window; ++i) {
            const int s = end - window + i;
            if (s >= 0) w[static_cast<size_t>(i)] = x[static_cast<size_t>(s)];
        }
        tpitch est{};
        pitch_estimate(w.data(), window, block, card_rate, est);
        segment_salience(est);
        segment_remainder(est);
        tsegin si = pitch_segin(est);
        if (si.voiced) si.pitch += tune / 100.0;
        if (!edge) si.edge_db = -200.0;
        if (trace)
            std::fprintf(stderr,
                         "%.4f %d f0 %.1f conf %.2f level %.1f pitch %.2f edge %.1f alt %.2f depth %.2f nov %d %.2f "
                         "%.2f rest %.2f %.2f %.1f\n",
                         (b + 1) * period, est.voiced, est.f0, est.confidence, est.level_db, si.pitch, est.edge_db,
                         si.alt, si.alt_depth, si.nov_note, si.nov_ratio, si.nov_share, si.rest, si.rest_depth,
                         si.rest_db);
        segment_block(b + 1, si);
        for (int i = 0; i < (live ? nseglive : nsegfile); ++i) take(live ? seglive[i] : segfile[i]);
    }
    segment_flush(nblocks);
    for (int i = 0; i < (live ? nseglive : nsegfile); ++i) take(live ? seglive[i] : segfile[i]);
    return 0;
}
