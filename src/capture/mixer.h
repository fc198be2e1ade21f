// Runs the card's mixer utility, one command per run.
#pragma once
#include <string>

void sendpas(std::string cmdstr);
