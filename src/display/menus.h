// The start-up settings menu, the live modify menu, and the value prompts they share.
#pragma once
#include <cstdint>
#include <string>

void change_defaults();
void modify();
void rchange(double& arg, double lowest, double highest);
void ichange(int16_t& arg, int16_t lowest, int16_t highest);
void lchange(int32_t& arg, int32_t lowest, int32_t highest);
void tchange(std::string& args);
