// Entry point: the platform takes its options, powers the emulated PC up and runs the program.
#include "driver/mirelath.h"
#include "platform/pc/exitchain.h"
#include "platform/pc/machine.h"

int main() {
    pc::machine_reset();
    return pc::run_program(&mirelath_main);
}
