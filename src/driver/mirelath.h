// The main program: start-up, the capture loop and shutdown.
#pragma once

void mirelath_main();
void set_board_not_there();
// One pass of the capture loop: level, block-counter snapshot, live drawing, the newest block,
// keys.
void capture_pass();

extern bool quit;  // set by a quit key; ends the loop
extern char ch;    // the last key the loop read
