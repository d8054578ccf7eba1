// ISA-L's isal_inflate behind the decoder interface (inflater.h). In a
// build without ISA-L these exist but isal_inflater_built() is false and
// nothing else may be called.
#ifndef VEXT_INPUT_INFLATER_ISAL_H_
#define VEXT_INPUT_INFLATER_ISAL_H_

#include "input/inflater_state.h"

bool isal_inflater_built();
bool isal_inflater_start(inflater* d);
int isal_inflater_run(inflater* d);
void isal_inflater_restart(inflater* d);
bool isal_inflater_resume(inflater* d, const unsigned char* window, unsigned window_size,
                          unsigned bits, unsigned value);
void isal_inflater_end(inflater* d);

#endif  // VEXT_INPUT_INFLATER_ISAL_H_
