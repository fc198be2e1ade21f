// The file's tempo. Fixed at 500000 microseconds per quarter note unless MIRELATH_TEMPO=block
// asks for a tick of one block at the card's real rate, so that the file plays at the speed it
// was heard; a change of the sample rate during a take then writes a tempo event at that time.
// A take that starts in the pitch analysis has the block tempo unless MIRELATH_TEMPO=fixed:
// its whole notes are a melody, meant to be played back at the speed it was played.
#pragma once
#include <cstdint>

constexpr int32_t cfixedtempo = 500000;

extern bool tempoblock;  // the tempo follows the block period (set at start-up)

// The setting from the environment (MIRELATH_TEMPO=block or fixed) and the analysis the take
// starts with; called once at start-up, after the start-up menu.
void readtemposetting();
// tpq times the block period in microseconds, rounded: the card's sample clock runs at
// master_rate / (master_rate div (nbytes * samplerate)) and a block is nbytes * nbuf bytes.
int32_t blocktempo();
// The tempo a new file gets: blocktempo() with the setting, cfixedtempo without.
int32_t filetempo();
