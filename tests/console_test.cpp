// The console: options, the progress line on a terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "dpg_fixture.h"
#include "options.h"
#include "ui_console.h"

namespace dpg {
namespace {

// Checks how an argument list is split into options, values and operands, how a progress line is
// worded, and what the console widget set writes to its streams. The parser cases pass whole
// argument lists, the program's path first, and compare the lists that come back or the message of
// the EUsageError thrown. The console cases hand the widget set a temporary file or a
// pseudo-terminal in place of a standard stream.
const std::vector<TOption> kKnown = {{"--help", ""}, {"--version", ""}, {"--check", ""}};

TEST(ParseCommandLine, SplitsOptionsFromOperands) {
  struct Case {
    std::vector<std::string> args;  // after the program's path
    std::vector<std::string> options, operands;
  };
  // In the fourth case "--" ends the options: "--help" and "-x" after it become operands although
  // "--help" is known, and "--" itself lands in neither list.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"clip.dpg"}, {}, {"clip.dpg"}},
      {{"clip.dpg", "--help", "second"}, {"--help"}, {"clip.dpg", "second"}},
      {{"--check", "--", "--help", "-x"}, {"--check"}, {"--help", "-x"}},
      {{"-", ""}, {}, {"-", ""}},  // a lone dash and an empty argument are operands
      {{"./--check"}, {}, {"./--check"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TCommandLine command_line = ParseCommandLine(args, kKnown);
    EXPECT_EQ(command_line.options, c.options);
    EXPECT_EQ(command_line.operands, c.operands);
  }
}

// After a usage error, the options that can be told, for the form of
// the error's report.
TEST(ParseCommandLine, LenientlyPassesOverWhatItWouldRefuse) {
  // A third field names an option's value, so "-o" as the last argument lacks its FILE. The
  // lenient parse drops it, as it drops "--bogus" and "-x", and keeps the rest.
  const std::vector<TOption> known = {{"--check", ""}, {"-o", "", "FILE"}};
  const TCommandLine command_line =
      ParseCommandLineLeniently({"prog", "--bogus", "a", "--check", "-x", "-o"}, known);
  EXPECT_EQ(command_line.options, std::vector<std::string>{"--check"});
  EXPECT_EQ(command_line.operands, std::vector<std::string>{"a"});
}

TEST(ParseCommandLine, AnUnknownOptionIsAUsageError) {
  for (auto [arg, message] : {std::pair<std::string, std::string>{"--bogus", "unrecognized option '--bogus'"},
                              {"-x", "invalid option -- 'x'"},
                              {"--help=1", "unrecognized option '--help=1'"}}) {
    try {
      ParseCommandLine({"prog", "clip.dpg", arg}, kKnown);
      // Reached only when the parser returned without throwing; without it a missing error would
      // pass unnoticed.
      ADD_FAILURE() << arg;
    } catch (const EUsageError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST(ParseCommandLine, OptionsTakeTheirValuesInEitherForm) {
  const std::vector<TOption> known = {{"--mux", ""}, {"-o", "", "FILE"}, {"--dpg", "", "N"}};
  // An option that needs a value takes the next argument whatever it looks like: "-o" swallows
  // "--mux", so "--mux" is not among the options and has no value below. The last "-o" follows
  // "--" and is an operand.
  const TCommandLine command_line = ParseCommandLine(
      {"prog", "--dpg", "1", "v.m1v", "-o", "--mux", "--dpg=4", "-oout.dpg", "--", "-o"}, known);
  EXPECT_EQ(command_line.options, (std::vector<std::string>{"--dpg", "-o", "--dpg", "-o"}));
  EXPECT_EQ(command_line.operands, (std::vector<std::string>{"v.m1v", "-o"}));
  EXPECT_EQ(command_line.Value("--dpg"), "4");  // the last use counts
  EXPECT_EQ(command_line.Value("-o"), "out.dpg");
  EXPECT_EQ(command_line.Value("--mux"), std::nullopt);
  for (const std::string last : {"--dpg", "-o"}) {
    try {
      ParseCommandLine({"prog", last}, known);
      ADD_FAILURE() << last;
    } catch (const EUsageError& e) {
      EXPECT_EQ(e.Message(), "option '" + last + "' requires an argument");
    }
  }
  EXPECT_THROW(ParseCommandLine({"prog", "--mux=1"}, known), EUsageError);
}

TEST(ProgressLine, ShowsThePercentageAndTheRate) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    std::string line;
  };
  // The rate is done over seconds, in steps of 1000: 450 bytes in 0.5 s give 900.0 B/s, and
  // 3'000'000'000 in 2 s give 1.5 GB/s. With no time passed the rate is left out, and a total of 0
  // counts as 100%.
  const std::vector<Case> cases = {
      {0, 1000, 0, "Movie WriteData.    0%"},
      {450, 1000, 0.5, "Movie WriteData.   45%  900.0 B/s"},
      {850'300'000, 1'000'000'000, 1, "Movie WriteData.   85%  850.3 MB/s"},
      {3'000'000'000, 3'000'000'000, 2, "Movie WriteData.  100%  1.5 GB/s"},
      {0, 0, 0.1, "Movie WriteData.  100%  0.0 B/s"},  // an empty block
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::ProgressLine("Movie WriteData.", c.done, c.total, c.seconds), c.line);
}

// What the console writes on stderr, as a terminal or not.
std::string ConsoleStderr(bool terminal) {
  std::FILE* err = std::tmpfile();
  {
    // The inner block destroys the console before the file is read, so anything written on
    // destruction is in the text too.
    ui::TConsoleWidgetSet console(stdin, stdout, err, terminal);
    console.CreateMainWindow({});
    console.SetCaption("Movie WriteData.");
    console.ShowProgress(0, 100);
    console.ShowProgress(50, 100);  // too soon after the last to be drawn
    console.ShowProgress(100, 100);
    console.SetCaption("Done.");
  }
  std::rewind(err);
  std::string text;
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  return text;
}

TEST(ConsoleProgress, IsRedrawnInPlaceOnATerminalOnly) {
  const std::string on_terminal = ConsoleStderr(true);
  EXPECT_TRUE(on_terminal.starts_with("Movie WriteData.\r\x1b[KMovie WriteData.    0%"))
      << on_terminal;
  EXPECT_EQ(on_terminal.find(" 50%"), std::string::npos) << on_terminal;
  // The last step is drawn however soon it comes. The rate after it depends on the clock, so the
  // search stops at the percentage.
  EXPECT_NE(on_terminal.find("\r\x1b[KMovie WriteData.  100%"), std::string::npos);
  EXPECT_TRUE(on_terminal.ends_with("\nDone.")) << on_terminal;

  EXPECT_EQ(ConsoleStderr(false), "Movie WriteData.\nDone.\n");
}

// A memo's text goes to stdout: the console tells whether that is a
// terminal, where a report escapes control characters in a name.
TEST(ConsoleWidgetSet, TellsWhetherTheMemoGoesToATerminal) {
  const int typist = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(typist, 0);
  // The terminal side can be opened by name only after grantpt and unlockpt have succeeded on this
  // side.
  ASSERT_EQ(grantpt(typist), 0);
  ASSERT_EQ(unlockpt(typist), 0);
  std::FILE* terminal = std::fopen(ptsname(typist), "w");
  ASSERT_NE(terminal, nullptr);
  std::FILE* file = std::tmpfile();
  EXPECT_TRUE(ui::TConsoleWidgetSet(stdin, terminal, file, false).MemoOnTerminal());
  EXPECT_FALSE(ui::TConsoleWidgetSet(stdin, file, terminal, true).MemoOnTerminal());
  std::fclose(file);
  std::fclose(terminal);
  close(typist);
}

}  // namespace
}  // namespace dpg
