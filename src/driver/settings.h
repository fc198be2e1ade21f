// Defaults of every setting, and the analysis window.
#pragma once

void set_defaults();
void setwindow();  // wind[1 .. nbuf] for the current nbuf
