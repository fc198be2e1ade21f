#include "driver/mirelath.h"

void mirelath_main() {}
void set_board_not_there() {}
