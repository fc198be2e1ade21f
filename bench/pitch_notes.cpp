// The pitch analysis and the note segmentation offline, for tuning against recordings with
// known notes: decodes an audio file at the card's rate, quantises it as the card does (8 bits,
// both samples of every slot), cuts it into the blocks the card would deliver, and prints each
// note as "onset_s offset_s midi_note". A tick of the program's file is a block, and an event
// at block k (k blocks completed) is at k block periods.
//
//   pitch_notes FILE [name=value ...]
// names: threshold voicing gate span margin blocks (the estimator and its window), minrun hold
// settle lead lookback keep octaves subharmonics reattack rise dip hole strike steady release
// letgo letgoblocks letgoafter letgowaver onset tunerate tunemax vote votes altdepth votefall votespan nov
// novratio novshare novsal novconfirm novlead novharm (the segmentation), novlag novcomp (the novelty spectrum), tune (cents
// added to every estimate, to try a mistuned performance), edge (0: the segmentation takes no
// edge level), trace (1: every block's estimate, with its edge and second period, on the error
// stream).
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
constexpr int block = 256;

struct open_note {
    bool on = false;
    int32_t block = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pitch_notes FILE [name=value ...]\n");
        return 2;
    }
    int blocks = 4;
    bool trace = false;
    double tune = 0.0;
    bool edge = true;
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        const std::string k(argv[i], static_cast<size_t>(eq - argv[i]));
        const double v = std::atof(eq + 1);
        // The estimator and its window.
        if (k == "threshold") pitch_threshold = v;
        else if (k == "voicing") pitch_voicing = v;
        else if (k == "gate") pitch_gate_db = v;
        else if (k == "span") pitch_span = v;
        else if (k == "margin") pitch_margin = v;
        else if (k == "blocks") blocks = static_cast<int>(v);
        // The segmentation.
        else if (k == "minrun") seg_minrun = static_cast<int16_t>(v);
        else if (k == "hold") seg_hold = static_cast<int16_t>(v);
        else if (k == "settle") seg_settle = static_cast<int16_t>(v);
        else if (k == "lead") seg_lead = static_cast<int16_t>(v);
        else if (k == "lookback") seg_lookback = static_cast<int16_t>(v);
        else if (k == "keep") seg_keep = v;
        else if (k == "octaves") seg_octaves = v != 0.0;
        else if (k == "subharmonics") seg_subharmonics = v != 0.0;
        else if (k == "reattack") seg_reattack_db = v;
        else if (k == "rise") seg_rise_blocks = static_cast<int16_t>(v);
        else if (k == "dip") seg_dip_blocks = static_cast<int16_t>(v);
        else if (k == "hole") seg_hole_db = v;
        else if (k == "strike") seg_strike_db = v;
        else if (k == "steady") seg_steady_db = v;
        else if (k == "release") seg_release_db = v;
        else if (k == "letgo") seg_letgo_db = v;
        else if (k == "letgoblocks") seg_letgo_blocks = static_cast<int16_t>(v);
        else if (k == "letgoafter") seg_letgo_after = static_cast<int16_t>(v);
        else if (k == "letgowaver") seg_letgo_waver_db = v;
        else if (k == "onset") seg_onset_db = v;
        else if (k == "tunerate") seg_tunerate = v;
        else if (k == "tunemax") seg_tunemax = v;
        else if (k == "vote") seg_voteblocks = static_cast<int16_t>(v);
        else if (k == "votes") seg_votes = static_cast<int16_t>(v);
        else if (k == "altdepth") seg_altdepth = v;
        else if (k == "votefall") seg_votefall = v;
        else if (k == "votespan") seg_votespan = static_cast<int16_t>(v);
        else if (k == "novlag") pitch_novlag = static_cast<int>(v);
        else if (k == "novcomp") pitch_novcomp = static_cast<int>(v);
        else if (k == "nov") seg_novblocks = static_cast<int16_t>(v);
        else if (k == "novratio") seg_novratio = v;
        else if (k == "novshare") seg_novshare = v;
        else if (k == "novsal") seg_novsal = v;
        else if (k == "novconfirm") seg_novconfirm = static_cast<int16_t>(v);
        else if (k == "novlead") seg_novlead = static_cast<int16_t>(v);
        else if (k == "novharm") seg_novharm = static_cast<int16_t>(v);
        else if (k == "tune") tune = v;
        else if (k == "edge") edge = v != 0.0;
        else if (k == "trace") trace = v != 0.0;
        else {
            std::fprintf(stderr, "pitch_notes: unknown name %s\n", k.c_str());
            return 2;
        }
    }
    std::string error;
    auto in = host::open_file_input(argv[1], error);
    if (!in) {
        std::fprintf(stderr, "pitch_notes: %s\n", error.c_str());
        return 1;
    }
    in->set_rate(card_rate);
    std::vector<int16_t> x;
    float buf[block];
    while (!in->ended()) {
        in->read(buf, block);
        for (float f : buf) {
            double v = std::clamp(static_cast<double>(f), -1.0, 1.0);
            x.push_back(static_cast<int16_t>(std::lround(v * 127.0)));
        }
    }
    // One silent block more, as the card goes on sampling until the end is noticed.
    x.insert(x.end(), block, 0);

    middef_init();
    segment_reset();
    const double period = block / card_rate;
    open_note sounding[128];
    auto take = [&](const tsegevent& e) {
        open_note& n = sounding[e.note];
        if (n.on) std::printf("%.4f %.4f %d\n", n.block * period, e.block * period, e.note);
        n.on = e.on;
        n.block = e.block;
    };
    const int window = blocks * block;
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
        tsegin si = pitch_segin(est);
        if (si.voiced) si.pitch += tune / 100.0;
        if (!edge) si.edge_db = -200.0;
        if (trace)
            std::fprintf(stderr,
                         "%.4f %d f0 %.1f conf %.2f level %.1f pitch %.2f edge %.1f alt %.2f depth %.2f\n",
                         (b + 1) * period, est.voiced, est.f0, est.confidence, est.level_db, si.pitch,
                         est.edge_db, si.alt, si.alt_depth);
        segment_block(b + 1, si);
        for (int i = 0; i < nsegevents; ++i) take(segevents[i]);
    }
    segment_flush(nblocks);
    for (int i = 0; i < nsegevents; ++i) take(segevents[i]);
    return 0;
}
