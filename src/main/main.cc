#include <cstdio>

#include "main/run.h"

int main(int argc, char** argv) {
  return run_vext(argc, argv, stdin, stdout, stderr);
}
