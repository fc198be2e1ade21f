// Note-ons and note-offs from the notes of successive blocks.
#pragma once

void sendmidievents();
