// Key files: text, one item a line, numbers in lowercase hexadecimal.
//   operator.pub   cartwell-operator-public-v1   p g y      (0644)
//   operator.key   cartwell-operator-private-v1  p g x y    (0600)
//   encryption.key cartwell-encryption-private-v1 p g x y   (0600)
#pragma once

#include <stdexcept>
#include <string>

#include "crypto/elgamal_key.h"

namespace authd {

enum class KeyKind { OperatorPublic, OperatorPrivate, EncryptionPrivate };

class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char* key_file_header(KeyKind kind);
bool key_kind_is_private(KeyKind kind);

// Reads a key file of the given kind. Throws KeyFileError naming the file
// when it is missing or unreadable, malformed, of another kind, or (for a
// private key) readable or writable by group or others. The numbers are
// checked for syntax only; check_elgamal_key checks their meaning.
ElGamalKey read_key_file(const std::string& path, KeyKind kind);

// Formats a key as the text of its file.
std::string format_key_file(const ElGamalKey& key, KeyKind kind);

// Writes a new key file: created under a temporary name with its final mode
// from the start (0600 private, 0644 public), flushed to disk, then renamed
// into place. Refuses to replace an existing file unless overwrite is set.
void write_key_file(const std::string& path, const ElGamalKey& key, KeyKind kind,
                    bool overwrite);

// The text of a key file of any format, with the checks read_key_file makes
// of the file itself (a regular file, at most 64 KiB, and for a private key
// no access by group or others). Throws KeyFileError naming the file.
std::string read_key_text(const std::string& path, bool is_private);

// Writes a key file's text as write_key_file does (temporary name, final
// mode from the start, flushed, renamed into place). The caller wipes text.
void write_key_text(const std::string& path, const std::string& text, bool is_private, bool overwrite);

}  // namespace authd
