// Makes a 2048-bit version-2 operator key (operator2.key, operator2.pub) in
// DIR for the server tests, by the same key code keygen uses, unless DIR
// already holds one (keygen may have made it).
#include <unistd.h>

#include <iostream>
#include <string>

#include "crypto/elgamal_key.h"
#include "crypto/keyfile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_operator2_key DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  if (::access((dir + "/operator2.key").c_str(), F_OK) == 0) return 0;
  try {
    authd::ElGamalKey key = authd::make_elgamal_key(2048, 2048);
    authd::write_key_file(dir + "/operator2.key", key, authd::KeyKind::OperatorPrivate, false);
    authd::write_key_file(dir + "/operator2.pub", key, authd::KeyKind::OperatorPublic, false);
  } catch (const std::exception& e) {
    std::cerr << "make_operator2_key: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
