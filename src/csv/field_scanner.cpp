// The one splitter. Without --csv every delimiter (the comma unless --delimiter names another)
// ends a field and the line feed stays with the
// last field, as the file's format has always had it. With --csv a field that begins with '"'
// runs to the next lone '"'; inside it "" is one '"', and commas and line feeds are data; a
// '"' inside an unquoted field is an ordinary byte; the line feed that ends the record is no
// field's. Called once a line while the record is read (no output), and once on the whole
// record to fill the slots: the two cannot disagree.
#include "csv/field_scanner.h"

#include <string.h>

namespace rowfeed {

namespace {

// A CP932 lead byte: the byte after it is the same character's, whatever it reads as alone.
bool IsPairLead(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The first delimiter in text[p, n) that is a character of its own, or nullptr.
const char* FindDelimiter(const ScanRules& rules, const char* text, int p, int n) {
  if (!rules.pairedBytes)
    return static_cast<const char*>(memchr(text + p, rules.delimiter, static_cast<size_t>(n - p)));
  for (int i = p; i < n; ++i) {
    if (text[i] == rules.delimiter) return text + i;
    if (IsPairLead(text[i])) ++i;
  }
  return nullptr;
}

// Eight bytes at a time: a word's bytes that equal the byte `pattern` repeats have their high
// bit set, exactly (no carry crosses a byte), so the bits count the delimiters.
constexpr unsigned long long Low7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr unsigned long long Repeat = 0x0101010101010101ULL;

unsigned long long Word(const char* at) {
  unsigned long long word;
  memcpy(&word, at, sizeof word);
  return word;
}

unsigned long long Matches(unsigned long long word, unsigned long long pattern) {
  const unsigned long long x = word ^ pattern;
  return ~(((x & Low7) + Low7) | x | Low7);
}

// The high bits of `bits` counted: each byte's 0 or 1 summed into the top byte.
int CountOf(unsigned long long bits) {
  return static_cast<int>(((bits >> 7) * Repeat) >> 56);  // NOLINT(readability-magic-numbers)
}

// Without --csv and without slots to fill (the pre-scan), when the delimiter is never a
// character's second byte: the fields are counted a word at a time.
ScanEnd CountPlain(FieldScan& f, char delimiter, const char* text, int n) {
  const unsigned long long delimiters = Repeat * static_cast<unsigned char>(delimiter);
  const unsigned long long quotes = Repeat * static_cast<unsigned char>('"');
  unsigned long long quoteBits = 0;
  int found = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const unsigned long long word = Word(text + i);
    quoteBits |= Matches(word, quotes);
    found += CountOf(Matches(word, delimiters));
  }
  for (; i < n; ++i) {
    if (text[i] == '"') quoteBits = 1;
    if (text[i] == delimiter) ++found;
  }
  f.fields += found;
  if (quoteBits != 0) f.sawQuote = true;
  return ScanEnd::Record;
}

// Copies the field from `start` into `slot` a word at a time, while a whole word is left;
// its end: the next delimiter, or `n`. A word may be copied past the field's end (the bytes
// after its NUL are no field's), never past its slot while n < FieldSlotSize.
int CopyField(const char* text, int start, int n, char delimiter, char* slot) {
  const unsigned long long delimiters = Repeat * static_cast<unsigned char>(delimiter);
  int p = start;
  for (; p + 8 <= n; p += 8) {
    const unsigned long long word = Word(text + p);
    memcpy(slot + (p - start), &word, sizeof word);
    const unsigned long long m = Matches(word, delimiters);
    if (m != 0) return p + __builtin_ctzll(m) / 8;  // NOLINT(readability-magic-numbers)
  }
  for (; p < n && text[p] != delimiter; ++p) slot[p - start] = text[p];
  return p;
}

// Without --csv, into the slots, when the delimiter is never a character's second byte and
// the text is shorter than a slot; the fields past the slots are only counted.
ScanEnd SplitPlain(FieldScan& f, char delimiter, const char* text, int n, const FieldOut& out) {
  if (!f.sawQuote && memchr(text, '"', static_cast<size_t>(n)) != nullptr) f.sawQuote = true;
  for (int p = 0;;) {
    if (f.fields > MaxColumns) {
      FieldScan rest;
      CountPlain(rest, delimiter, text + p, n - p);
      f.fields += rest.fields - 1;
      return ScanEnd::Record;
    }
    char* const slot = out.slots[f.fields - 1];
    const int end = CopyField(text, p, n, delimiter, slot);
    slot[end - p] = '\0';
    out.lengths[f.fields - 1] = end - p;
    if (end == n) return ScanEnd::Record;
    ++f.fields;
    p = end + 1;
  }
}

constexpr int WordScanFrom = 16;

// Without --csv every byte but the delimiters is some field's.
ScanEnd ScanPlain(FieldScan& f, const ScanRules& rules, const char* text, int n,
                  const FieldOut* out) {
  // A text of a few words is faster through memchr.
  if (!rules.pairedBytes && n >= WordScanFrom) {
    if (out == nullptr) return CountPlain(f, rules.delimiter, text, n);
    if (n < FieldSlotSize) return SplitPlain(f, rules.delimiter, text, n, *out);
  }
  if (!f.sawQuote && memchr(text, '"', static_cast<size_t>(n)) != nullptr) f.sawQuote = true;
  for (int p = 0;;) {
    const char* comma = FindDelimiter(rules, text, p, n);
    const int end = comma ? static_cast<int>(comma - text) : n;
    if (out != nullptr && f.fields <= MaxColumns) {
      const int slot = f.fields - 1;
      const int length = end - p;
      memcpy(out->slots[slot], text + p, static_cast<size_t>(length));
      out->slots[slot][length] = '\0';
      out->lengths[slot] = length;
    }
    if (comma == nullptr) return ScanEnd::Record;
    ++f.fields;
    p = end + 1;
  }
}

// What one byte does to a --csv scan.
enum class Step { Next, RecordEnds, Stray };

// A --csv scan over one text. The state, the field count and the quote flag are kept here
// and stored back at the end: the slots are chars, which may alias any FieldScan, so held in
// `f` they would be reloaded after every byte written.
class QuotingScan {
 public:
  QuotingScan(FieldScan& f, const ScanRules& rules, const FieldOut* out, long long line)
      : f_(f),
        out_(out),
        line_(line),
        delimiter_(rules.delimiter),
        paired_(rules.pairedBytes),
        state_(f.state),
        fields_(f.fields),
        sawQuote_(f.sawQuote) {}

  ScanEnd Run(const char* text, int n) {
    Begin();  // with `out`, the text is a whole record: it starts at a field
    for (int p = 0; p < n; ++p) {
      const Step step = Take(text[p], p);
      if (step == Step::RecordEnds) return Store(ScanEnd::Record);
      if (step == Step::Stray) return Store(ScanEnd::Stray);
      // A lead byte taken as data: the byte after it is the same character's.
      if (paired_ && p + 1 < n && IsPairLead(text[p])) Put(text[++p]);
    }
    if (state_ == ScanState::Quoted) return Store(ScanEnd::InQuotes);
    Finish();
    state_ = ScanState::FieldStart;
    return Store(ScanEnd::Record);
  }

 private:
  Step Take(char c, int p) {
    switch (state_) {
      case ScanState::FieldStart:
        return AtFieldStart(c, p);
      case ScanState::Unquoted:
        return InUnquoted(c);
      case ScanState::Quoted:
        return InQuoted(c);
      case ScanState::AfterQuote:
        return AfterQuote(c, p);
    }
    return Step::Next;
  }

  Step AtFieldStart(char c, int p) {
    if (c != '"') {
      state_ = ScanState::Unquoted;
      return InUnquoted(c);
    }
    state_ = ScanState::Quoted;
    sawQuote_ = true;
    f_.quoteLine = line_;
    f_.quoteByte = p + 1;
    return Step::Next;
  }

  Step InUnquoted(char c) {
    if (Separates(c)) return EndField(c);
    if (c == '"') sawQuote_ = true;
    Put(c);
    return Step::Next;
  }

  Step InQuoted(char c) {
    if (c == '"') {
      state_ = ScanState::AfterQuote;
    } else {
      Put(c);
    }
    return Step::Next;
  }

  Step AfterQuote(char c, int p) {
    if (c == '"') {
      Put(c);
      state_ = ScanState::Quoted;
      return Step::Next;
    }
    if (Separates(c)) return EndField(c);
    f_.strayLine = line_;
    f_.strayByte = p + 1;
    return Step::Stray;
  }

  // With --csv, outside quotes: the bytes that end a field.
  bool Separates(char c) const { return c == delimiter_ || c == '\n'; }

  // A delimiter ends the field and begins the next; a line feed ends the record.
  Step EndField(char c) {
    Finish();
    state_ = ScanState::FieldStart;
    if (c == '\n') return Step::RecordEnds;
    ++fields_;
    Begin();
    return Step::Next;
  }

  void Begin() {
    slot_ = out_ != nullptr && fields_ <= MaxColumns ? out_->slots[fields_ - 1] : nullptr;
    used_ = 0;
  }
  void Finish() {
    if (slot_ == nullptr) return;
    slot_[used_] = '\0';
    out_->lengths[fields_ - 1] = used_;
  }
  void Put(char c) {
    if (slot_ != nullptr) slot_[used_++] = c;
  }

  ScanEnd Store(ScanEnd end) {
    f_.state = state_;
    f_.fields = fields_;
    f_.sawQuote = sawQuote_;
    return end;
  }

  FieldScan& f_;
  const FieldOut* out_;
  long long line_;
  char delimiter_;
  bool paired_;
  ScanState state_;
  int fields_;
  bool sawQuote_;
  char* slot_ = nullptr;  // the field's slot while it is one of the first MaxColumns
  int used_ = 0;
};

}  // namespace

ScanEnd ScanFields(FieldScan& f, const ScanRules& rules, const char* text, int n, long long line,
                   const FieldOut* out) {
  if (!rules.quoting) return ScanPlain(f, rules, text, n, out);
  return QuotingScan(f, rules, out, line).Run(text, n);
}

}  // namespace rowfeed
