// The one place where text crosses between the program's encoding and the engines' UTF-8.
// Both engines get the same UTF-8 text from the same converter, so the same file stores the
// same characters in either.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/limits.h"

namespace rowfeed::client {

class Codec {
 public:
  Codec() = default;
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Opens the conversions for the encodings in force, when they are not open for those yet.
  // A conversion that cannot be opened is left closed: every use below says what it does then.
  void Follow();
  Encoding File() const { return file_; }

  // The UTF-8 form of `text` (in the file's encoding): `text` itself, or a buffer of the codec
  // valid until the next call. A UTF-8 file's text goes unchecked unless `check`. nullptr, with
  // `why` (UTF-8) set, when it is no text in that encoding or cannot be converted.
  const char* ToEngine(const char* text, bool check, std::string* why);
  // The `n` bytes at `in` (in the file's encoding, not UTF-8) in UTF-8 at `out`; their length
  // in `*length`. false when they are no text in that encoding, do not fit `capacity`, or no
  // conversion is open.
  bool BytesToEngine(const char* in, int n, char* out, int capacity, int* length);
  // A text from the engine (UTF-8) in the file's encoding, '?' for what it cannot hold.
  void FromEngine(const char* text, std::string* out);
  // A text from the engine or this layer (UTF-8) in the console's encoding, '?' likewise.
  void ToConsole(const char* text, std::string* out);

 private:
  // The UTF-8 form of a text that is ASCII and whole characters iconv has converted before,
  // each as iconv gave it; false, nothing said, for anything else (iconv then says it all).
  bool KnownToEngine(const char* in, int n, char* out, int capacity, int* length);
  // A character's UTF-8 form as iconv gives it, asked once: its bytes, the length in the top
  // byte; 0 when it has none.
  uint32_t FormOf(const unsigned char* c, int n, uint32_t& entry);

  Encoding file_ = Encoding::Utf8;
  Encoding console_ = Encoding::Utf8;
  Converter toEngine_;    // the file's encoding to UTF-8; not opened for a UTF-8 file
  Converter fromEngine_;  // UTF-8 to the file's encoding
  Converter toConsole_;   // UTF-8 to the console's encoding
  bool opened_ = false;
  // The characters of the file's encoding met so far, by their bytes (see KnownToEngine):
  // 0 not asked yet, else FormOf's answer with bit 31 set. Empty while ASCII is not itself.
  std::vector<uint32_t> forms_;
  char engineText_[EngineTextSize];
};

}  // namespace rowfeed::client
