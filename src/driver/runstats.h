// Counts the capture loop keeps for the run's summary.
#pragma once
#include <cstdint>

extern int64_t blocks_taken;     // blocks the loop took from the ring
extern int64_t blocks_analysed;  // of those, blocks loud enough to analyse
extern int64_t blocks_counted;   // blocks the card completed, over every file of the run
