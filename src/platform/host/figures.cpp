#include "platform/host/figures.h"

namespace host {

run_figures figures;

}  // namespace host
