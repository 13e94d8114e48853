// The floor for process start-up: a C++ program that prints one line.
#include <cstdio>

int main() {
  std::puts("restart 10");
  return 0;
}
