#include <cstdio>

int main()
{
  std::puts("JovraTracker: the main window is not built yet.");
  return 0;
}
