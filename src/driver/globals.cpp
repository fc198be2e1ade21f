/*
 * Gives the shared settings, block handshake, note arrays and analysis buffers their storage.
 * Numbers start at zero, so the settings must be filled in before use: clockrate, for one, returns
 * 0.0 while samplerate or nbytes is 0.
 */
#include "driver/globals.h"

int32_t samplerate = 0;
double rate_error = 0.0;
double rel_to_real = 0.0;
double inv_2pi = 0.0;
int16_t filteri = 0;
int16_t nbytes = 0;
int16_t npts = 0;
int16_t ndiv = 0;
int16_t nbuf = 0;
int16_t npoles = 0;
double gain = 0.0;
int16_t midi_threshold = 0;
double vuthreshold = 0.0;
int16_t lowest_note_in_view = 0;
int16_t highest_note_in_view = 0;
uint16_t tpq = 0;
std::string outfname;
data wind = {};

// itransfer moves bidx on by nbuf and returns it to 0 at npts.
int16_t bidx = 0;
int16_t bidxr = 0;
int32_t lcount = 0;
int32_t mcount = 0;
bool clipped = false;

bool quit = false;
char ch = 0;
double avgvu = 0.0;
pc::farptr pdmaxfer;

tnotearray detected_notes = {};
tnotearray corrected_notes = {};
tnotearray last_notes_sent = {};
int16_t nfreqs = 0;
int16_t nlns = 0;
double flat = 0.0;

data mbuf = {};
data tm1 = {};
data tm2 = {};
data tmm = {};
double pm = 0.0;
RealArrayMP cof = {};
ComplexArrayMp1 roots = {};
double rfreq[maxnotes + 1] = {};
