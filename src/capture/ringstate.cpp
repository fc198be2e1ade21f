#include "capture/dmabuf.h"

// The DMA ring's start, set once by getdmabuf through start_capture.
pc::farptr pdma;
