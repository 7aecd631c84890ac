// The one shape of every program's command-line parser. A parser reads the arguments and
// prints nothing; its outcome says whether the program goes on with the options read, or
// ends at once with a text for the user: what --help or --version asked for, on standard
// output with exit status 0, or what was wrong with the arguments, on standard error with
// exit status 2. For both, main() returns EndProgram(outcome): each program's texts come
// from its parser alone, and its exit statuses are those of every other program.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace lrit {

// The exit status of every program after a usage error.
constexpr int USAGE_ERROR_STATUS = 2;

enum class cli_action {
  run,          // go on with the options read
  exit_ok,      // done: `text` (usage, version) goes to standard output, exit status 0
  usage_error,  // `text` says what was wrong (with a hint or the usage), exit status 2
};

template <typename Options>
struct cli_outcome {
  cli_action action = cli_action::run;
  Options options{};  // run: what the arguments asked for
  std::string text;   // exit_ok and usage_error: the whole text, line ends included

  static cli_outcome Run(Options options) { return {cli_action::run, std::move(options), {}}; }
  static cli_outcome Exit(std::string text) { return {cli_action::exit_ok, {}, std::move(text)}; }
  static cli_outcome UsageError(std::string text) {
    return {cli_action::usage_error, {}, std::move(text)};
  }
};

// For an outcome other than run: prints its text where it belongs and returns the exit
// status the program ends with.
template <typename Options>
int EndProgram(const cli_outcome<Options>& outcome) {
  const bool error = outcome.action == cli_action::usage_error;
  std::fputs(outcome.text.c_str(), error ? stderr : stdout);
  return error ? USAGE_ERROR_STATUS : 0;
}

}  // namespace lrit
