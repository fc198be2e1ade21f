// Analysis of one block: from the samples at pdmaxfer to nfreqs detected and corrected notes.
#pragma once

void getrealmidifreqs();
