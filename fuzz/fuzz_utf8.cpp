// The UTF-8 validator of the pre-scan under libFuzzer, against glibc's iconv from UTF-8 to
// UTF-32 (its UTF-8 to UTF-8 also passes five- and six-byte forms and code points above
// U+10FFFF, which are no Unicode): the same verdict and, for text it refuses, the same offset
// of the first sequence that is no character.
//
// Input: the bytes to check, as they are.
#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "base/encoding.h"

namespace {

[[noreturn]] void Fail(const char* what, int line) {
  fprintf(stderr, "fuzz_utf8: check failed at line %d: %s\n", line, what);
  abort();
}
#define CHECK(cond) \
  do { \
    if (!(cond)) Fail(#cond, __LINE__); \
  } while (0)

// iconv's verdict: -1 when the bytes convert, else the offset where the conversion stops.
long IconvVerdict(const uint8_t* data, size_t size) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  CHECK(cd != reinterpret_cast<iconv_t>(-1));
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(size * 4 + 16);
  char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
  size_t srcLeft = size;
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) return -1;
  CHECK(errno == EILSEQ || errno == EINVAL);
  return src - reinterpret_cast<const char*>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const long expected = IconvVerdict(data, size);
  int bad = -7;
  const bool valid =
      rowfeed::IsValidUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size), &bad);
  CHECK(valid == (expected < 0));
  if (!valid) CHECK(bad == expected);
  // The pre-scan's call takes the same road.
  int bad2 = -7;
  CHECK(rowfeed::IsValidText(rowfeed::Encoding::Utf8, reinterpret_cast<const char*>(data),
                             static_cast<int>(size), &bad2) == valid);
  if (!valid) CHECK(bad2 == bad);
  return 0;
}
