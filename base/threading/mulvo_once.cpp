/*
 * Forwards to pthread_once after rejecting null arguments, and gives true only when it returns 0.
 */
#include "base/threading/mulvo_once.h"

bool ExecuteOnce(PMulvoOnce once, void (*procedure)()) {
  return once != nullptr && procedure != nullptr && pthread_once(once, procedure) == 0;
}
