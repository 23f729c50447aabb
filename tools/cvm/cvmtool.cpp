// cvmtool: builds a ".cvm" model file from a model description.
//   cvmtool <description> <output.cvm>
#include <cstdio>
#include <string>

#include "cvmtext.h"
#include "cvmwriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cvmtool <description> <output.cvm>\n");
    return 2;
  }
  cvmw::Model model;
  std::string error;
  if (!cvmw::ParseDescriptionFile(argv[1], model, error)) {
    std::fprintf(stderr, "cvmtool: %s\n", error.c_str());
    return 1;
  }
  if (!cvmw::WriteFile(argv[2], cvmw::Serialize(model))) {
    std::fprintf(stderr, "cvmtool: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
