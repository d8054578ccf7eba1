/*
 * Copies the cli_run part, appends args to argv, runs it.
 */
#include "support/forced_run.h"

cli_result run_forced(const forced_run& run) {
  cli_run forked = run;
  forked.argv.insert(forked.argv.end(), run.args.begin(), run.args.end());
  return run_cli(forked);
}
