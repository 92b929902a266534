#include "app/arguments.h"

#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "base/messages.h"
#include "db/client/date_text.h"

namespace rowfeed {

namespace {

enum OptionId {
  OptHelp = 1000,
  OptVersion,
  OptEncoding,
  OptCommitEvery,
  OptSkip,
  OptCheck,
  OptMaxErrors,
  OptCsv,
  OptHeader,
  OptDelimiter,
  OptDateFormat,
};

const struct option LongOptions[] = {
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {"encoding", required_argument, nullptr, OptEncoding},
    {"commit-every", required_argument, nullptr, OptCommitEvery},
    {"skip", required_argument, nullptr, OptSkip},
    {"check", no_argument, nullptr, OptCheck},
    {"max-errors", required_argument, nullptr, OptMaxErrors},
    {"csv", no_argument, nullptr, OptCsv},
    {"header", no_argument, nullptr, OptHeader},
    {"delimiter", required_argument, nullptr, OptDelimiter},
    {"date-format", required_argument, nullptr, OptDateFormat},
    {nullptr, 0, nullptr, 0},
};

// The largest count an option takes: more records than any file can hold here.
constexpr long long MaxOptionCount = 999999999999LL;

// Decimal digits only: no sign, no blank, no exponent, at most MaxOptionCount.
bool ReadCount(const char* text, long long minimum, long long* value) {
  if (text[0] == '\0') return false;
  long long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > MaxOptionCount) return false;
  }
  if (v < minimum) return false;
  *value = v;
  return true;
}

// The delimiters --delimiter takes: a tab as "tab", "\t" or itself; ',', ';' and '|'.
bool ReadDelimiter(const char* text, char* delimiter) {
  if (strcmp(text, "tab") == 0 || strcmp(text, "\\t") == 0 || strcmp(text, "\t") == 0) {
    *delimiter = '\t';
    return true;
  }
  if (text[0] == '\0' || text[1] != '\0' || strchr(",;|", text[0]) == nullptr) return false;
  *delimiter = text[0];
  return true;
}

// A --date-format whose mask to_date is not given to read (db/client/date_text.h): said.
bool DateFormatRefused(const Options& options) {
  if (options.dateFormat == nullptr) return false;
  client::DateMaskItems items;
  if (client::ReadDateMask(options.dateFormat, static_cast<int>(strlen(options.dateFormat)),
                           &items)) {
    return false;
  }
  SAY(DateFormatUnknown, options.dateFormat);
  return true;
}

// The option as the user typed it, without a value after '='.
std::string TypedOption(const char* typed) {
  const char* eq = strchr(typed, '=');
  if (eq == nullptr) return typed;
  return std::string(typed, static_cast<size_t>(eq - typed));
}

// An unknown option, or a value given to an option that takes none. There are no short
// options: any "-x" is unknown, and getopt tells only its letter (and may still stand in the
// same argument, "-xy").
void ReportBadOption(char** argv) {
  if (optopt == 0) {
    SAY(UnknownOption, TypedOption(argv[optind - 1]).c_str());
  } else if (optopt >= OptHelp) {
    SAY(OptionTakesNoValue, TypedOption(argv[optind - 1]).c_str());
  } else {
    const char shortOption[3] = {'-', static_cast<char>(optopt), '\0'};
    SAY(UnknownOption, shortOption);
  }
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, Options& options, int* firstPositional) {
  // '+': stop at the first non-option, whatever POSIXLY_CORRECT says; ':': report a missing
  // value apart from an unknown option. The messages are the catalogue's, not getopt's.
  opterr = 0;
  optind = 0;  // a full reset, so that a second parse in one process starts afresh
  CommandLine result = CommandLine::Load;
  for (;;) {
    const int id = getopt_long(argc, argv, "+:", LongOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case OptHelp:
        result = CommandLine::Help;
        break;
      case OptVersion:
        if (result != CommandLine::Help) result = CommandLine::Version;
        break;
      case OptEncoding:
        if (optarg[0] == '\0') {
          SAY(OptionBadValue, "--encoding", optarg);
          return CommandLine::Refused;
        }
        options.encoding = optarg;
        break;
      case OptCommitEvery:
        if (!ReadCount(optarg, 1, &options.commitEvery)) {
          SAY(OptionBadValue, "--commit-every", optarg);
          return CommandLine::Refused;
        }
        break;
      case OptSkip:
        if (!ReadCount(optarg, 0, &options.skip)) {
          SAY(OptionBadValue, "--skip", optarg);
          return CommandLine::Refused;
        }
        break;
      case OptCheck:
        options.check = true;
        break;
      case OptMaxErrors:
        if (!ReadCount(optarg, 0, &options.maxErrors)) {
          SAY(OptionBadValue, "--max-errors", optarg);
          return CommandLine::Refused;
        }
        break;
      case OptCsv:
        options.csv = true;
        break;
      case OptHeader:
        options.header = true;
        break;
      case OptDelimiter:
        if (!ReadDelimiter(optarg, &options.delimiter)) {
          SAY(OptionBadValue, "--delimiter", optarg);
          return CommandLine::Refused;
        }
        break;
      case OptDateFormat:
        options.dateFormat = optarg;  // checked below, the last one given
        break;
      case ':':
        // Only long options take values; getopt has stepped past the one that lacks it.
        SAY(OptionNeedsValue, TypedOption(argv[optind - 1]).c_str());
        return CommandLine::Refused;
      default:
        ReportBadOption(argv);
        return CommandLine::Refused;
    }
  }
  if (DateFormatRefused(options)) return CommandLine::Refused;
  *firstPositional = optind;
  return result;
}

void MapArguments(int argc, char** argv, LoadArguments& args) {
  args.userId = argv[1];
  args.password = argv[2];
  if (argc == 7) {
    args.mode = RunMode::ServiceGiven;
    args.serviceName = argv[3];
    args.tableName = argv[4];
    args.columnSpec = argv[5];
    args.csvFileName = argv[6];
  } else {
    args.mode = RunMode::ServiceOmitted;
    args.serviceName = "";
    args.tableName = argv[3];
    args.columnSpec = argv[4];
    args.csvFileName = argv[5];
  }
}

int FirstPositionalArgument(int argc, char** argv) {
  opterr = 0;
  optind = 0;
  while (getopt_long(argc, argv, "+:", LongOptions, nullptr) != -1) {
  }
  return optind;
}

}  // namespace rowfeed
