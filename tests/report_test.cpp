/*
 * Checks the text report made from a DPG file's header, and the number formatting used for such
 * texts. ReportTest writes a header with chosen fields to a temporary folder, calls MakeDPGReport
 * and splits the result into lines, which are compared whole or picked out by label. The headers
 * come without the blocks they describe, so offsets and lengths are reported as they stand in the
 * fields. The C locale and the decimal separator are shared by the whole process, so a test that
 * changes one sets it back before it ends.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <tuple>
#include <vector>

#include "_dpg_const.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "test_support.h"
#include "text.h"

namespace dpg {
namespace {

TEST(FormatFixed4, RoundsTo18DigitsThenCutsWithTiesAwayFromZero) {
  // The L suffix matters: without it a literal is rounded to double before the function sees it.
  const std::vector<std::pair<long double, std::string>> cases = {
      {24.0L, "24.0000"},
      {15.03125L, "15.0313"},  // an exact tie goes away from zero
      {0.03125L, "0.0313"},
      {-1.0L, "-1.0000"},
      {0.00075L, "0.0008"},  // just below the tie in binary; 18 digits make it one
      {999999999999.99995L, "1000000000000.0000"},  // the carry adds a digit
      {9.99995L, "10.0000"},
      {123456789012.25L, "123456789012.2500"},
      {1.0L / 3, "0.3333"},
      {0.0L, "0.0000"},
      {-0.0L, "0.0000"},
      {-0.00004L, "0.0000"},  // rounds to zero and loses its sign
      {-0.00005L, "-0.0001"},
      {2.5e-5L, "0.0000"},
      {1e-30L, "0.0000"},
  };
  // The C library's current locale has no say (a desktop toolkit may set it
  // to the user's).
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const auto& [value, text] : cases)
      EXPECT_EQ(FormatFixed4(value, "."), text) << text << " under " << locale;
  }
  std::setlocale(LC_ALL, "C");
  // The separator is the caller's argument, not something looked up.
  EXPECT_EQ(FormatFixed4(24.0L, ","), "24,0000");
}

// The numbers of FFmpeg's filter strings and of the converter window's
// texts: a full stop whatever the C library's locale, rounded as printf's
// "%.Nf" rounds.
TEST(DecimalText, WritesAFullStopUnderEveryLocale) {
  // Value, number of decimals, expected text. 0.125 and 1234567.25 are exact ties in binary and go
  // to the even digit, 0.12 and 1234567.2, where FormatFixed4 would go away from zero. With no
  // decimals there is no full stop either: 99.96 gives 100.
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {5.7414, 3, "5.741"},  {-12.0, 3, "-12.000"}, {0.70794578, 4, "0.7079"},
      {29.97, 2, "29.97"},   {30.0, 2, "30.00"},     {99.96, 0, "100"},
      {0.125, 2, "0.12"},    {1234567.25, 1, "1234567.2"}};
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const auto& [value, decimals, text] : cases)
      EXPECT_EQ(DecimalText(value, decimals), text) << text << " under " << locale;
  }
  // Puts the process back to the "C" locale for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

class ReportTest : public testing::TempDirTest {
 protected:
  // The report of a file holding the magic and fields, split into lines
  // (each must end in CR LF).
  std::vector<std::string> ReportLines(const std::string& magic,
                                       const std::vector<std::int32_t>& fields,
                                       const std::string& name = "clip.dpg") {
    fixture::WriteFile(Path(name), fixture::HeaderBytes(magic, fields));
    std::string report = MakeDPGReport(Path(name));
    std::vector<std::string> lines;
    // Takes one line per turn and moves past its CR LF, so an empty line is kept as "" and an
    // empty report gives no lines. Text without a final CR LF is a failure and ends the loop.
    for (std::size_t start = 0; start < report.size();) {
      std::size_t end = report.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "no CR LF after: " << report.substr(start);
        break;
      }
      lines.push_back(report.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // The line starting with label, or "" when there is none.
  static std::string Line(const std::vector<std::string>& lines, const std::string& label) {
    // The first match wins; labels include the "=" so that one cannot match a longer name.
    for (const auto& line : lines)
      if (line.starts_with(label)) return line;
    return "";
  }
};

TEST_F(ReportTest, WholeReportsOfEachVersion) {
  // Frames, rate in 1/256 of a frame per second, sound rate, channels, then offset and length of
  // audio and of movie. 24 * 256 is therefore 24 frames per second, and 1500 frames last 62.5
  // seconds.
  const std::vector<std::int32_t> fields = {1500, 24 * 256, 32000, 2, 40, 100, 140, 5000};
  // Adds the fields that differ by version: the pixel format for DPG1, the GOP list's offset and
  // length before it for DPG2.
  auto with = [&](std::vector<std::int32_t> extra) {
    auto all = fields;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The number after "->" is a length, not an end: the movie starts at 140 and is 5000 long. The
  // file size is that of the bare header, 4 + 9 * 4 = 40 bytes.
  const std::vector<std::string> dpg1 = {
      "DPGFilename=clip.dpg",  "FileSize=40byte",
      "",                      "HeaderID:DPG1",
      "TotalFrame=1500",       "FramePerSec=24.0000",
      "TotalTime=62.5000sec(1.0417min)", "SoundRate=32000Hz",
      "SoundChannels=2ch(s)",  "AudioData=40->100byte",
      "MovieData=140->5000byte", "GOPListData=0->0byte",
      "PixelFormat=3 RGB24"};
  EXPECT_EQ(ReportLines("DPG1", with({3})), dpg1);

  auto dpg2 = dpg1;
  dpg2[1] = "FileSize=48byte";
  dpg2[3] = "HeaderID:DPG2";
  dpg2[11] = "GOPListData=5140->64byte";
  dpg2[12] = "PixelFormat=0 RGB15";
  // Comes last, because inserting a line shifts the indexes used above.
  dpg2.insert(dpg2.begin() + 3, "beta version data");
  EXPECT_EQ(ReportLines("DPG2", with({5140, 64, 0})), dpg2);

  auto dpg0 = dpg1;
  dpg0[1] = "FileSize=40byte";
  dpg0[3] = "HeaderID:DPG0";
  // The added 1 would read as RGB18 if it were taken for a pixel format; DPG0 is reported as RGB24
  // regardless.
  EXPECT_EQ(ReportLines("DPG0", with({1})), dpg0);  // bytes 36-39 are not read
}

TEST_F(ReportTest, FieldLines) {
  struct Case {
    std::vector<std::int32_t> fields;  // frames, rate, sound rate, channels, then blocks
    std::string label;
    std::string line;
  };
  // Rates are divided by 256, so 8 gives 0.03125, shown as 0.0313. The extremes need more than 32
  // bits: INT32_MAX frames at rate 1 last 2147483647 * 256 = 549755813632 seconds. For -1 frame at
  // 10000 per second the minutes round to zero and lose the sign that the seconds keep.
  const std::vector<Case> cases = {
      {{1500, 256, 0, 0}, "SoundChannels=", "SoundChannels=Build-in mpeg1-audio-layer-2 (mp2)"},
      {{1500, 256, 0, 1}, "SoundChannels=", "SoundChannels=1ch(s)"},
      {{1500, 256, 0, -1}, "SoundChannels=", "SoundChannels=-1ch(s)"},
      {{1500, 8, 0, 0}, "FramePerSec=", "FramePerSec=0.0313"},
      {{1500, 3848, 0, 0}, "FramePerSec=", "FramePerSec=15.0313"},
      {{1500, -256, 0, 0}, "FramePerSec=", "FramePerSec=-1.0000"},
      {{1500, -256, 0, 0}, "TotalTime=", "TotalTime=-1500.0000sec(-25.0000min)"},
      {{-1, 10000 * 256, 0, 0}, "TotalTime=", "TotalTime=-0.0001sec(0.0000min)"},
      {{INT32_MAX, 1, 0, 0}, "TotalTime=", "TotalTime=549755813632.0000sec(9162596893.8667min)"},
      {{INT32_MIN, -1, 0, 0}, "TotalTime=", "TotalTime=549755813888.0000sec(9162596898.1333min)"},
      {{1, INT32_MAX, 0, 0}, "FramePerSec=", "FramePerSec=8388607.9961"},
      {{1, INT32_MIN, 0, 0}, "FramePerSec=", "FramePerSec=-8388608.0000"},
      {{INT32_MIN, 256, INT32_MIN, 0}, "SoundRate=", "SoundRate=-2147483648Hz"},
      {{1, 256, 0, 0, INT32_MIN, INT32_MAX}, "AudioData=", "AudioData=-2147483648->2147483647byte"},
  };
  for (const auto& c : cases) {
    auto fields = c.fields;
    // Fills up to the nine fields of a DPG1 header with zeros, since a header cut short would
    // raise a read error.
    fields.resize(9, 0);
    EXPECT_EQ(Line(ReportLines("DPG1", fields), c.label), c.line);
  }
  // Codes outside 0 to 3, negative ones included, are printed as unknown and do not stop the
  // report.
  for (auto [code, line] : std::vector<std::pair<std::int32_t, std::string>>{
           {0, "PixelFormat=0 RGB15"}, {1, "PixelFormat=1 RGB18"}, {2, "PixelFormat=2 RGB21"},
           {3, "PixelFormat=3 RGB24"}, {4, "PixelFormat=4 unknown"},
           {-1, "PixelFormat=-1 unknown"}}) {
    EXPECT_EQ(Line(ReportLines("DPG1", {1, 256, 0, 0, 0, 0, 0, 0, code}), "PixelFormat="), line);
  }
}

TEST_F(ReportTest, OneLineResultsHaveNoLineBreak) {
  EXPECT_EQ(MakeDPGReport(Path("missing.dpg")), "file not found.");
  EXPECT_EQ(MakeDPGReport(dir_), "file not found.");
  EXPECT_EQ(MakeDPGReport(""), "file not found.");
  fixture::WriteFile(Path("x.dpg"), "DPG3" + std::string(60, '\0'));
  EXPECT_EQ(MakeDPGReport(Path("x.dpg")), "Error. no DPG file.");
  // Two bytes do not even fill the magic, and that is thrown as a read error, whereas a complete
  // but foreign magic comes back as text.
  fixture::WriteFile(Path("short.dpg"), "DP");
  EXPECT_THROW(MakeDPGReport(Path("short.dpg")), EReadError);
}

TEST_F(ReportTest, FrameRateZeroFailsAtTheDivision) {
  // The time is frames divided by rate: 1500 / 0 is a division by zero, while 0 / 0 below has no
  // defined value and raises a different error.
  fixture::WriteFile(Path("a.dpg"), fixture::HeaderBytes("DPG1", {1500, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_THROW(MakeDPGReport(Path("a.dpg")), EZeroDivide);
  fixture::WriteFile(Path("b.dpg"), fixture::HeaderBytes("DPG1", {0, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_THROW(MakeDPGReport(Path("b.dpg")), EInvalidOp);
}

TEST_F(ReportTest, FileNameIsTheLastPathComponentAndTheSeparatorComesFromTheLocale) {
  const std::vector<std::int32_t> fields = {1, 24 * 256, 0, 0, 0, 0, 0, 0, 3};
#ifdef _WIN32
  const std::string name = "a b.c.dpg";  // ":" and "\\" separate folders there
#else
  const std::string name = "a:b\\c.dpg";  // ordinary characters here
#endif
  EXPECT_EQ(ReportLines("DPG1", fields, name)[0], "DPGFilename=" + name);
  // The report has no separator argument; it uses the one set here, which stays in force until it
  // is set again.
  SetDecimalSeparator(",");
  EXPECT_EQ(Line(ReportLines("DPG1", fields), "FramePerSec="), "FramePerSec=24,0000");
  SetDecimalSeparator(".");
}

}  // namespace
}  // namespace dpg
