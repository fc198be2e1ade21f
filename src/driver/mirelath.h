// The main program: start-up, the capture loop and shutdown.
#pragma once

void mirelath_main();
void set_board_not_there();
