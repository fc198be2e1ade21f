// The start-up settings menu, the live modify menu, and the value prompts they share.
//
// Every prompt writes "was:", the old value and "  enter new:" and asks again until it gets an
// answer it accepts; only an accepted answer is stored. An answer that is not a number is
// refused like one out of bounds. At the end of console input a prompt returns with the old
// value, and a menu leaves as its "D" does, so nothing ever waits on input that cannot come.
#pragma once
#include <cstdint>
#include <string>

void change_defaults();
// The menus' line for the choice of analysis, after their own: `lead` the key and the spaces
// after it as the menu writes its keys.
void writeanalysisline(const char* lead);
// The other analysis.
void toggleanalysis();
void modify();
void rchange(double& arg, double lowest, double highest);
void ichange(int16_t& arg, int16_t lowest, int16_t highest);
void lchange(int32_t& arg, int32_t lowest, int32_t highest);
void tchange(std::string& args);

// ichange with a further rule: a value within the bounds is taken only when `acceptable` says so.
void ichange(int16_t& arg, int16_t lowest, int16_t highest, bool (*acceptable)(int16_t value));
