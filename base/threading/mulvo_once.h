#pragma once

#include <pthread.h>

// A once-control word; initialise it with PTHREAD_ONCE_INIT.
using TMulvoOnce = pthread_once_t;
using PMulvoOnce = TMulvoOnce*;

// Runs procedure once per control word, however many threads call; true when
// the call succeeded.
bool ExecuteOnce(PMulvoOnce once, void (*procedure)());
