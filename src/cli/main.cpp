#include "cli/dispatch.h"
#include "output/output.h"

int main(int argc, char** argv) {
  if (!StartProcess()) return 1;
  return Dispatch(argc, argv);
}
