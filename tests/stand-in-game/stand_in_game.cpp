// Stands in for a game wherever a test must really start one: a game built
// for macOS cannot execute here. It notes in its working folder that it ran,
// under the name it was started by.

#include <fstream>

int main(int, char** argv) {
  std::ofstream("launches.txt", std::ios::app) << "started as " << argv[0] << "\n";
}
