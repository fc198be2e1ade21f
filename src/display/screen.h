// The graphics screen: layout, the live views and the notes of each block.
#pragma once
#include <cstdint>

#include "platform/host/graph.h"

// ---- what the views show that no other area keeps (settings set by the driver and the menus) ----
extern int16_t lowest_note_in_view;   // MIDI note at the bottom of the note view
extern int16_t highest_note_in_view;  // MIDI note at the top; never equal to the lowest
extern double vuthreshold;            // the level a block must exceed to be analysed
extern double avgvu;                  // the input level, kept by the capture loop

extern host::ViewPortType noteview, spectrum_view, vumeterview, flatview;
extern int16_t maxxv, maxyv, maxyvu;
extern double noteview_sy, noteview_oy;
extern int16_t pixx, opix;

void setup_viewports(int16_t lowest_note_in_view, int16_t highest_note_in_view, double vuthreshold, double& noteview_sy,
                     double& noteview_oy, host::ViewPortType& vumeterview, host::ViewPortType& noteview,
                     host::ViewPortType& spectrum_view, host::ViewPortType& flatview, int16_t& maxyvu, int16_t& maxyv,
                     int16_t& maxxv);
void drawnotes();
// The drawing of every pass of the capture loop: time column, wrap, tuning and level points.
void livedraw();
// The clipping mark at the current column, for a new block whose input clipped.
void drawclipmark();
