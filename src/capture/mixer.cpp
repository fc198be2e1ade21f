#include "capture/mixer.h"

#include "platform/host/console.h"
#include "platform/host/dos.h"

void sendpas(std::string cmdstr) {
    if (cmdstr.size() > 255) cmdstr.resize(255);
    std::string passt = host::dos_fsearch("pas.exe", host::dos_getenv("PATH"));
    passt = host::dos_fexpand(passt);
    // The program hooks no run-time interrupts of its own here, so there is nothing to swap
    // out around the child.
    const int err = host::dos_exec(passt, cmdstr);
    if (err != 0) {
        host::con_write("dos error ");
        host::con_write(err);
        host::con_writeln(" executing pas *");
        std::string enter;
        host::con_readln(enter);  // wait for Enter (returns at once when input has ended)
    }
}
