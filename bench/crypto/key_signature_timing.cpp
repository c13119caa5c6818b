/*
 * Reads a signed key message from a text vector and times two ways of checking its signatures. The
 * parsed vector is shared read-only by both checks, which take turns block by block in one loop. A
 * failed parse or a signature that does not hold comes back as false, so no figures are printed
 * for a bad vector.
 */
#include "key_signature_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "elgamal.h"
#include "key_signature.h"

namespace {

// Fills x from the rest of the line, one hex token per digit: "5 1a" gives digits 5 and 0x1a with
// count 2. Digits at or above count keep their old contents.
bool ParseDigits(std::istringstream& in, bignum& x) {
  x.count = 0;
  std::string hex;
  while (in >> hex) {
    if (x.count >= kBignumDigits) return false;
    x.digits[x.count++] = static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
  }
  return true;
}

}  // namespace

bool ReadSignatureVector(const std::string& path, SignatureVector& v) {
  std::ifstream in(path);
  std::map<std::string, bignum*> numbers = {{"va", &v.va},   {"vb", &v.vb},   {"ra2", &v.ra2}, {"sa2", &v.sa2},
                                            {"rb2", &v.rb2}, {"sb2", &v.sb2}, {"ra1", &v.ra1}, {"sa1", &v.sa1},
                                            {"rb1", &v.rb1}, {"sb1", &v.sb1}};
  size_t seen = 0;
  bool request = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "request") {
      std::string hex;
      fields >> hex;
      v.request.clear();
      // Two hex characters make one byte, so "6162" becomes "ab".
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.request.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      request = true;
    } else if (auto it = numbers.find(name); it != numbers.end()) {
      if (!ParseDigits(fields, *it->second)) return false;
      ++seen;
    }
  }
  // A file that cannot be opened yields no lines, so request stays false and the result is false.
  return request && seen == numbers.size();
}

// Both digests take the request, the transaction number held in Va, and both numbers; only the
// KeyDigest value and the signature differ.
bool CheckVersion2(const SignatureVector& v) {
  const uint32_t txn = PackedTransaction(&v.va);
  const auto n = static_cast<int32_t>(v.request.size());
  return KeySignatureValid(KeyDigest::kA, v.request.data(), n, txn, &v.va, &v.vb, &v.ra2, &v.sa2, kOperatorPoint2) &&
         KeySignatureValid(KeyDigest::kB, v.request.data(), n, txn, &v.va, &v.vb, &v.rb2, &v.sb2, kOperatorPoint2);
}

// Each signature here covers its own number alone, and the request plays no part.
bool CheckVersion1(const SignatureVector& v) {
  return elgamal_verify(&v.va, &v.ra1, &v.sa1, &verify_p, &verify_y, &verify_g) &&
         elgamal_verify(&v.vb, &v.rb1, &v.sb1, &verify_p, &verify_y, &verify_g);
}

bool TimeChecks(const SignatureVector& v, int blocks, int perBlock) {
  // Comes before the timed loop, so its cost stays out of the figures.
  load_verification_key();
  struct Side {
    const char* name;
    bool (*check)(const SignatureVector&);
    std::vector<double> ms;
  };
  Side sides[] = {{"version 2 (2 ECDSA P-256 checks by the platform)", CheckVersion2, {}},
                  {"version 1 (2 verifications of Va and Vb, 512 bits)", CheckVersion1, {}}};
  // Turn by turn, so that a burst of load from elsewhere hits both.
  for (int b = 0; b < blocks; ++b) {
    for (Side& side : sides) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < perBlock; ++i) {
        if (!side.check(v)) {
          std::fprintf(stderr, "%s: the vector's signatures do not verify\n", side.name);
          return false;
        }
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      // Needs perBlock of at least 1.
      side.ms.push_back(took.count() / perBlock);
    }
  }
  for (Side& side : sides) {
    // Sorting puts the best block first. With 10 blocks the median is index 5, the upper of the
    // middle two; blocks must be at least 1.
    std::sort(side.ms.begin(), side.ms.end());
    std::printf("component %-56s best %8.3f ms  median %8.3f ms per purchase\n", side.name, side.ms.front(),
                side.ms[side.ms.size() / 2]);
  }
  return true;
}
