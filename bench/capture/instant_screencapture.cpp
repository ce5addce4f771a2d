// A capture tool that takes no time: it writes a picture-sized file and exits, so what is
// measured around it is the command's own work.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::ofstream(argv[argc - 1], std::ios::binary) << std::string(256 * 1024, 'p');
  return 0;
}
