#include <cstdio>

int main(int, char**) {
  std::puts("qelt-setup: the installer is not built yet.");
  return 0;
}
