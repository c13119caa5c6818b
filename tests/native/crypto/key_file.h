// Reads the text key files keygen writes: a header line, then `name hex`.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct KeyFile {
  std::string header;
  std::map<std::string, std::string> numbers;  // name -> lowercase hex
  bool ok = false;
};

inline KeyFile read_key_file(const std::string& path) {
  KeyFile k;
  std::ifstream in(path);
  if (!in || !std::getline(in, k.header)) return k;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, hex;
    if (s >> name >> hex) k.numbers[name] = hex;
  }
  k.ok = true;
  return k;
}
