// Random expression trees compiled, run and compared with Python.
#include <gtest/gtest.h>
