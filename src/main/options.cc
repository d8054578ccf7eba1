/*
 * Derives the program's name and turns option letters into run_options, printing the -V and usage
 * text itself. The name is stored before any argument is looked at, because the usage line shows
 * it and the name alone can select decompress-only mode. The outcome tells the caller whether to
 * go on or to end the run.
 */
#include "main/options.h"

#include <cstring>

#include "diagnostics.h"

namespace {

// Carried once in the executable so that `strings` and `what` find it; -V
// prints the text after "$Id: ".
const char ident_keyword[] = "@(#)$Id: vext (the vext authors) 2004-12-25 $";
// sizeof counts the closing zero byte too: 10 - 1 = 9, the index of the "v" in "vext".
const size_t ident_text_offset = sizeof("@(#)$Id: ") - 1;

void print_usage(const run_output& output) {
  fprintf(output.err, "Usage: %s [-clmnptvV] < input.tgz\n", output.program_name);
}

}  // namespace

const char* identification_line() { return ident_keyword + ident_text_offset; }

const char* program_name_from(const char* argv0) {
  if (argv0 == nullptr) return "vext";
  const char* slash = strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

scan_outcome scan_options(int argc, char** argv, run_options* scanned, run_output* output) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  output->program_name = program_name_from(argv0);
  if (argv0 == nullptr) return scan_outcome::proceed;
  run_options& options = *scanned;
  if (strcmp(output->program_name, "gunzip") == 0) options.decompress_only = true;

  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') break;
    if (strcmp(arg, "--") == 0) break;
    // A bare "--" has already ended the loop above, so this refuses only longer forms such as
    // "--help".
    if (arg[1] == '-') {
      print_usage(*output);
      return scan_outcome::usage;
    }
    // Letters may share an argument: "-tv" sets both, and "-vV" sets verbose before -V ends the
    // scan.
    for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
      switch (*letter) {
        case 'c': options.decompress_only = true; break;
        case 'l': options.local_only = true; break;
        case 'm': options.show_meter = true; break;
        // Drops the table the caller put in before the scan; setting it afterwards would undo -n.
        case 'n': options.translation_table = nullptr; break;
        case 'p': options.preserve = true; break;
        case 't': options.list_only = true; break;
        case 'v': options.verbose = true; break;
        case 'V':
          fprintf(output->out, "%s\n", identification_line());
          return scan_outcome::identified;
        case '?':
          print_usage(*output);
          return scan_outcome::usage;
        default:
          print_diagnostic(*output, "-%c: unknown option\n", *letter);
          print_usage(*output);
          return scan_outcome::usage;
      }
    }
  }
  return scan_outcome::proceed;
}
