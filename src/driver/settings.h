// Defaults of every setting, kept by the areas that use them.
#pragma once

void set_defaults();
