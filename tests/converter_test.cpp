// selvik's converter window through the scripted widget set: the settings
// and the console options they stand for, the settings kept between runs,
// refusals shown on the summary line, and DPG files repaired from the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "converter_form.h"
#include "converter_queue.h"
#include "converter_settings.h"
#include "dpg_fixture.h"
#include "errors.h"
#include "paths.h"
#include "selvik_program.h"
#include "test_support.h"
#include "ui_console.h"
#include "ui_scripted.h"

namespace dpg::selvik {
namespace {

using fixture::ReadFile;

// Runs the converter's settings, queue texts and main form without a display. The settings cases
// lay a few changes over a complete set of values and look at the options or the usage error that
// result. The form cases put files in a temporary folder, set the stored settings before the form
// is opened, fire the scripted view's events, and read back the rows, controls and summary the
// form gave the view. Work that an event only starts is finished by running the application until
// it is idle, so results of a run are read after that. The widget set outlives the form, which is
// how a second form finds the settings the first one saved.
ui::TSettingValues With(ui::TSettingValues changed) {
  ui::TSettingValues values = CompleteSettings({});
  for (const auto& [key, value] : changed) values[key] = value;
  return values;
}

// Each setting's value arrives in the field of the options that its console
// option sets; settings that depend on another count only with it.
TEST(ConverterSettings, EachValueSetsItsOptionsField) {
  // The predicate looks at whichever field the setting should reach; the expected text serves only
  // to name the case when it fails.
  struct Case {
    ui::TSettingValues changed;
    std::function<bool(const TWindowOptions&)> holds;
    const char* expected;
  };
  // "180M" is read in binary units, 180 << 20 = 188743680 bytes, and a target size also turns on
  // two passes. A loudness of -23 counts only with "--normalize"; alone it leaves the default of
  // -16. A thumbnail likewise needs "--dpg" 4, as the default version is 2.
  const std::vector<Case> cases = {
      {{}, [](auto& o) { return o.convert.version == 2 && !o.convert.encode.fps && o.convert.encode.quality == "normal" &&
                                o.convert.encode.aspect == "fit" && o.convert.encode.audio_rate == 32000 &&
                                !o.convert.file_size && !o.command_line.Value("--outdir"); },
       "the console's defaults"},
      {{{"--dpg", "4"}}, [](auto& o) { return o.convert.version == 4; }, "version 4"},
      {{{"--dpg", "0"}}, [](auto& o) { return o.convert.version == 0; }, "version 0"},
      {{{"--fps", "15"}}, [](auto& o) { return o.convert.encode.fps == 15.0; }, "fps 15"},
      {{{"--video-kbps", "500"}}, [](auto& o) { return o.convert.encode.video_kbps == 500; }, "video_kbps 500"},
      {{{"--size", "180M"}}, [](auto& o) { return o.convert.file_size == 180 << 20 && o.convert.encode.passes == 2; },
       "file_size 180 MiB, two passes"},
      {{{"--quality", "high"}}, [](auto& o) { return o.convert.encode.quality == "high"; }, "quality high"},
      {{{"--aspect", "crop"}}, [](auto& o) { return o.convert.encode.aspect == "crop"; }, "aspect crop"},
      {{{"--audio-rate", "48000"}}, [](auto& o) { return o.convert.encode.audio_rate == 48000; }, "audio_rate 48000"},
      {{{"--audio-kbps", "96"}}, [](auto& o) { return o.convert.encode.audio_kbps == 96; }, "audio_kbps 96"},
      {{{"--mono", "1"}}, [](auto& o) { return o.convert.encode.mono; }, "mono"},
      {{{"--audio-track", "1"}}, [](auto& o) { return o.convert.encode.audio_track == 1; }, "audio_track 1"},
      {{{"--no-subtitles", "1"}}, [](auto& o) { return o.convert.no_subtitles; }, "no_subtitles"},
      {{{"--subtitles", "a.srt"}}, [](auto& o) { return o.convert.subtitles_file == "a.srt"; }, "subtitles_file"},
      {{{"--subtitle-track", "2"}}, [](auto& o) { return o.convert.subtitle_track == 2; }, "subtitle_track 2"},
      {{{"--normalize", "1"}, {"--loudness", "-23"}},
       [](auto& o) { return o.convert.encode.normalize && o.convert.encode.loudness == -23.0; }, "loudness -23"},
      {{{"--loudness", "-23"}}, [](auto& o) { return !o.convert.encode.normalize && o.convert.encode.loudness == -16.0; },
       "a loudness without normalizing left out"},
      {{{"--dpg", "4"}, {"--thumbnail", "t.png"}}, [](auto& o) { return o.convert.thumbnail_path == "t.png"; },
       "thumbnail_path"},
      {{{"--thumbnail", "t.png"}}, [](auto& o) { return !o.convert.thumbnail_path; },
       "a thumbnail left out but for DPG4"},
      {{{"--outdir", "out"}}, [](auto& o) { return o.command_line.Value("--outdir") == "out"; }, "--outdir out"},
      {{{"--jobs", "3"}}, [](auto& o) { return o.jobs == 3; }, "jobs 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const TWindowOptions options = WindowOptionsOf(With(c.changed));
    EXPECT_TRUE(c.holds(options));
  }
}

TEST(ConverterSettings, BadValuesAreTheConsolesUsageErrors) {
  // Some values are refused only in combination: 384 is a number, but not a rate for mono at 32000
  // Hz, the audio rate that applies because the case doesn't change it. The messages are compared
  // whole, so a change of wording has to be made here too.
  const std::vector<std::pair<ui::TSettingValues, std::string>> cases = {
      {{{"--size", "180M"}, {"--video-kbps", "500"}}, "--size and --video-kbps exclude each other: the size sets the rate"},
      {{{"--jobs", "0"}}, "invalid argument '0' for '--jobs'"},
      {{{"--audio-kbps", "lots"}}, "invalid argument 'lots' for '--audio-kbps'"},
      {{{"--audio-kbps", "384"}, {"--mono", "1"}},
       "--audio-kbps 384 is no MPEG audio Layer II rate for mono at 32000 Hz: 32, 48, 56, 64, 80, 96, 112, 128, 160, "
       "192"},
      {{{"--no-subtitles", "1"}, {"--subtitles", "a.srt"}}, "--no-subtitles excludes --subtitles and --subtitle-track"},
  };
  for (const auto& [changed, message] : cases) {
    try {
      WindowOptionsOf(With(changed));
      ADD_FAILURE() << "no error: " << message;
    } catch (const EUsageError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

// Every setting is an option selvik knows, reachable by a mnemonic of its
// own: none shared with another setting or with the window's own controls.
TEST(ConverterSettings, EachIsAKnownOptionWithItsOwnMnemonic) {
  const std::vector<TOption> known = ui::KnownOptions(ProgramInfo());
  // Starts with the letters the window's own controls use. Each setting then inserts its own
  // letter in lower case, and insert reports false for one already there, so a label marked "&A"
  // would fail at once.
  std::set<char> mnemonics = {'a', 'c', 'd', 'q', 'r', 'u', 'w'};
  for (const ui::TSettingDesign& design : ConverterSettings()) {
    SCOPED_TRACE(design.key);
    const auto option = std::find_if(known.begin(), known.end(), [&](const TOption& o) { return o.name == design.key; });
    // Stops the test before the end iterator is dereferenced below.
    ASSERT_NE(option, known.end());
    // A flag is the one kind of setting whose console option takes no value; for the other kinds
    // the option must name an argument.
    EXPECT_EQ(option->argument.empty(), design.kind == ui::TSettingKind::skFlag);
    const std::size_t mark = design.label.find('&');
    // Without this stop, npos + 1 would wrap to 0 and the label's first letter would pass for its
    // mnemonic.
    ASSERT_NE(mark, std::string::npos);
    EXPECT_TRUE(mnemonics.insert(static_cast<char>(std::tolower(design.label[mark + 1]))).second) << design.label;
  }
}

// The queue's texts under a locale whose decimal point is a comma, as the
// desktop's toolkit may set it: "30 fps", not "30, fps".
TEST(QueueTexts, NumbersKeepTheirFullStopUnderAnyLocale) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    // 83 seconds become 1:23 and 120'000'000 bytes become 120 MB, a megabyte being a million bytes
    // here. A zero decimal is dropped, while 12'345'678 is rounded to 12.3.
    EXPECT_EQ(SourceDetails(83, 1920, 1080, 30, 120'000'000), "1:23  1920x1080  30 fps  120 MB");
    EXPECT_EQ(SourceDetails(45, 1280, 720, 29.97, 12'345'678), "0:45  1280x720  29.97 fps  12.3 MB");
    EXPECT_EQ(ProgressStatus(0.5, 3.14, 10), "50%  3.1x  0:10 left");
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, "C");
}

// Holds one widget set for the whole test while applications come and go on it. The widget set is
// declared before the application built on it and is therefore destroyed after it; keep that
// order.
class ConverterFormTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A DPG1 file made from the test clips with a wrong frame count, so that a repair has
    // something to mend.
    broken_dpg_ =
        fixture::WrongFrameCountDPG1(ReadFile(DPG_TEST_DATA "/clip.mp2"), ReadFile(DPG_TEST_DATA "/clip.m1v"));
  }

  // The window as selvik --window FILE... opens it.
  void Open(std::vector<std::string> files) {
    // The application expects the program's name first, as in argv; the files follow it.
    files.insert(files.begin(), "selvik");
    // The new application is built before the assignment destroys an old one. Call Close before
    // opening again, or two of them share the widget set for a moment.
    application_ = std::make_unique<ui::TApplication>(widget_set_, files);
    application_->CreateForm(form_);
  }
  // Events are handled until nothing is left to do.
  void RunUntilIdle() { application_->Run(); }
  // Destroys the application but not the widget set, whose stored settings the next Open reads.
  void Close() { application_.reset(); }
  // Looks up the converter view at each call, so after a second Open it gives the new view. Call
  // it only once Open has created the form.
  ui::TScriptedConverterView& View() { return *widget_set_.converter; }

  ui::TScriptedWidgetSet widget_set_;
  std::unique_ptr<ui::TApplication> application_;
  TConverterForm* form_ = nullptr;
  std::string broken_dpg_;
};

TEST_F(ConverterFormTest, SettingsSurviveARestart) {
  widget_set_.stored_settings = {{"--aspect", "sideways"}, {"--gone", "1"}, {"--mono", "1"}};
  Open({});
  EXPECT_EQ(widget_set_.window->Caption, "selvik for DPG0-4");
  EXPECT_EQ(widget_set_.window->BorderStyle, ui::TBorderStyle::bsSizeable);
  // A choice no longer offered falls back to its default; a key that is
  // no setting is dropped.
  EXPECT_EQ(View().values, With({{"--mono", "1"}}));
  EXPECT_EQ(View().designs.size(), ConverterSettings().size());
  View().events.SettingChanged("--fps", "15");
  View().events.SettingChanged("--outdir", Path("out"));
  // Each change is saved at once, not when the window closes. Exactly two saves also show that
  // opening with outdated stored values wrote nothing back.
  EXPECT_EQ(widget_set_.settings_saved, 2);
  RunUntilIdle();
  Close();

  Open({});
  EXPECT_EQ(View().values, With({{"--mono", "1"}, {"--fps", "15"}, {"--outdir", Path("out")}}));
}

// Refused as the console refuses the same options: on the summary line,
// and nothing starts.
TEST_F(ConverterFormTest, ARefusedRunSaysWhyAndStartsNothing) {
  // Two sources with the same stem: by default both would become a.dpg in the same folder, which
  // is what the first case is refused for.
  fixture::WriteFile(Path("a.mp4"), "");
  fixture::WriteFile(Path("a.mkv"), "");
  const std::vector<std::pair<ui::TSettingValues, std::string>> cases = {
      {{}, " would both be written to " + AbsolutePath(Path("a.dpg"))},
      {{{"--outdir", Path("nowhere")}}, "nowhere"},
      {{{"--size", "1M"}, {"--video-kbps", "300"}}, "--size and --video-kbps exclude each other"},
  };
  for (const auto& [changed, message] : cases) {
    // Set before Open, because the form takes its values from the store when it is created.
    widget_set_.stored_settings = changed;
    Open({Path("a.mp4"), Path("a.mkv")});
    View().events.ConvertClicked();
    EXPECT_NE(View().summary.find(message), std::string::npos) << View().summary;
    EXPECT_FALSE(form_->Running());
    EXPECT_FALSE(View().running);
    RunUntilIdle();
    // The refusal belongs to the run as a whole, so the rows stay as they were even after pending
    // events are handled.
    for (const ui::TQueueRow& row : View().rows) EXPECT_EQ(row.status, "Waiting");
    Close();
  }
  // Neither an output nor a temporary file was left by any of the cases.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
}

TEST_F(ConverterFormTest, ADPGFileIsOfferedARepairAndRepaired) {
  fixture::WriteFile(Path("clip.dpg"), broken_dpg_);
  Open({});
  View().events.FilesAdded({Path("clip.dpg"), Path("clip.dpg")});  // once only
  ASSERT_EQ(View().rows.size(), 1u);
  EXPECT_EQ(View().rows[0].status, "Repair");
  View().events.RowSelected(0);
  // The repair goes to a new name beside the source, clip.dpg to clip.fixed.dpg, and the preview's
  // text tells so before anything runs.
  EXPECT_NE(View().preview->text.find("clip.fixed.dpg"), std::string::npos);

  View().events.ConvertClicked();
  // The view is told of the run within the click itself, before the event loop has turned.
  EXPECT_TRUE(View().running);
  RunUntilIdle();
  EXPECT_FALSE(View().running);
  ASSERT_EQ(View().rows.size(), 1u);
  EXPECT_EQ(View().rows[0].state, ui::TRowState::rsDone);
  // The size is in thousands of bytes: the 12289 bytes checked below are shown as 12.3 kB.
  EXPECT_EQ(View().rows[0].status, "clip.fixed.dpg, 12.3 kB, check passed");
  EXPECT_EQ(View().summary, "0 converted, 1 repaired, 0 failed.");
  EXPECT_EQ(ReadFile(Path("clip.fixed.dpg")).size(), 12289u);
  // Activating a finished row shows its output in its folder, not the source it was made from.
  View().events.RowActivated(0);
  EXPECT_EQ(View().shown_folders, std::vector<std::string>{AbsolutePath(Path("clip.fixed.dpg"))});
  EXPECT_TRUE(widget_set_.EventsStartingWith("error").empty());
}

TEST_F(ConverterFormTest, RowsMoveAndGoWithTheirSelection) {
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) fixture::WriteFile(Path(name), "");
  Open({Path("a.mp4")});
  // a.mp4 is in the queue already, so only b.mp4 and c.mp4 are added and the order is abc.
  View().events.FilesAdded({Path("b.mp4"), Path("c.mp4"), Path("a.mp4")});
  View().events.RowSelected(1);
  auto names = [&] {
    std::string shown;
    for (const ui::TQueueRow& row : View().rows) shown += row.name.substr(0, 1);
    return shown;
  };
  EXPECT_EQ(names(), "abc");
  // Moves the last row to the front. The selection stays with its file: b.mp4 was row 1 and is now
  // row 2.
  View().events.RowMoved(2, 0);
  EXPECT_EQ(names(), "cab");
  EXPECT_EQ(View().selected, 2);
  // The numbers are those before the removal: rows 0 and 1 are c.mp4 and a.mp4, and the selected
  // b.mp4 slides from 2 to 0. Removing the selected row itself, as next, leaves -1, no selection.
  View().events.RowsRemoved({0, 1});
  EXPECT_EQ(names(), "b");
  EXPECT_EQ(View().selected, 0);
  View().events.RowsRemoved({0});
  EXPECT_EQ(View().selected, -1);
  RunUntilIdle();
  EXPECT_EQ(View().preview->text, "Add videos with Add... or drop them here.");
  EXPECT_FALSE(View().preview->picture);
}

// Which controls take input is the form's to say: Remove and the moves
// follow the selected row, and a run leaves only Cancel.
TEST_F(ConverterFormTest, TheControlsFollowTheSelectionAndTheRun) {
  for (const char* name : {"a.mp4", "b.mp4"}) fixture::WriteFile(Path(name), "");
  fixture::WriteFile(Path("clip.dpg"), broken_dpg_);
  // Builds the controls expected while nothing runs: adding, settings and converting are open
  // whatever is selected, and the three arguments are what depends on the row.
  auto idle = [](bool remove, bool up, bool down) {
    ui::TConverterControls controls;
    controls.add = controls.settings = controls.convert = true;
    controls.remove = remove;
    controls.move_up = up;
    controls.move_down = down;
    return controls;
  };
  Open({Path("a.mp4"), Path("b.mp4"), Path("clip.dpg")});
  EXPECT_EQ(View().controls, idle(false, false, false));  // nothing selected
  // With three rows, the first can't move up and the last can't move down; -1 takes the selection
  // away and with it Remove and both moves.
  const std::vector<std::pair<int, ui::TConverterControls>> selections = {
      {0, idle(true, false, true)}, {2, idle(true, true, false)}, {1, idle(true, true, true)},
      {-1, idle(false, false, false)}};
  for (const auto& [row, controls] : selections) {
    SCOPED_TRACE(row);
    View().events.RowSelected(row);
    EXPECT_EQ(View().controls, controls);
  }
  View().events.RowSelected(2);
  View().events.RowsRemoved({0});  // the selected file moves up with its row
  // The selected row went from 2 to 1 and is now the last of two, so it may move up but not down.
  EXPECT_EQ(View().controls, idle(true, true, false));
  View().events.ConvertClicked();
  ui::TConverterControls running;
  running.cancel = true;
  EXPECT_EQ(View().controls, running);
  RunUntilIdle();
  // The selection outlasts the run, so the same controls come back as before it.
  EXPECT_EQ(View().controls, idle(true, true, false));
}

// A settings file that can't be written (a folder in its place): a changed
// setting is answered with one error box; the window, its queue and the
// next events go on.
TEST_F(ConverterFormTest, ASettingThatCantBeKeptIsOneErrorAndTheWindowStays) {
  fixture::WriteFile(Path("clip.dpg"), broken_dpg_);
  widget_set_.unwritable_settings = Path("config/holmvik/selvik.conf");
  Open({Path("clip.dpg")});
  View().events.SettingChanged("--fps", "15");
  // Read without running the loop: the failed save is reported within the change itself, and the
  // error names the file.
  const std::vector<std::string> errors = widget_set_.EventsStartingWith("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("selvik.conf"), std::string::npos) << errors[0];
  View().events.ConvertClicked();
  RunUntilIdle();
  EXPECT_TRUE(widget_set_.EventsStartingWith("terminate").empty());
  ASSERT_EQ(View().rows.size(), 1u);
  EXPECT_EQ(View().rows[0].state, ui::TRowState::rsDone);
  // Still the one from the change: converting doesn't try to save the settings again.
  EXPECT_EQ(widget_set_.EventsStartingWith("error").size(), 1u);
}

// A file of the queue that another row's output would replace is refused
// before anything runs: both rows say so, and nothing is written.
TEST_F(ConverterFormTest, AnOutputThatWouldReplaceAQueuedFileIsRefused) {
  // Each case works in a folder of its own, so its files don't mix with those of the others. The
  // statuses are listed in the order of the queued files.
  struct Case {
    const char* folder;
    std::vector<std::string> files;  // queued in this order; *.dpg files are DPG files to repair
    ui::TSettingValues settings;
    std::vector<std::string> statuses;
  };
  // The output's name decides: movie.mp4 becomes movie.dpg, beside it or in the output folder, and
  // the repair of movie.dpg becomes movie.fixed.dpg. In the last case the file in danger is queued
  // first, so its status comes first.
  const std::vector<Case> cases = {
      {"beside", {"movie.mp4", "movie.dpg"}, {},
       {"Would write over movie.dpg, which is in the queue", "movie.mp4 would write over it"}},
      {"outdir", {"movie.mp4", "out/movie.dpg"}, {{"--outdir", "out"}},
       {"Would write over movie.dpg, which is in the queue", "movie.mp4 would write over it"}},
      {"repair", {"movie.fixed.dpg", "movie.dpg"}, {},
       {"movie.dpg would write over it", "Would write over movie.fixed.dpg, which is in the queue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = Path(c.folder) + "/";
    // Makes the case's folder as well as "out" inside it, which the files written below need.
    std::filesystem::create_directories(folder + "out");
    std::vector<std::string> paths;
    for (const std::string& name : c.files) {
      paths.push_back(folder + name);
      fixture::WriteFile(paths.back(), name.ends_with(".dpg") ? broken_dpg_ : "a video");
    }
    ui::TSettingValues settings = c.settings;
    // The table gives the output folder relative to the case's folder; the full path keeps it from
    // depending on the working directory.
    if (settings.contains("--outdir")) settings["--outdir"] = folder + settings["--outdir"];
    widget_set_.stored_settings = settings;
    Open(paths);
    View().events.ConvertClicked();
    EXPECT_FALSE(form_->Running());
    RunUntilIdle();
    // Has to hold before the loop uses the same index for rows and statuses.
    ASSERT_EQ(View().rows.size(), c.statuses.size());
    for (std::size_t k = 0; k < c.statuses.size(); ++k) {
      EXPECT_EQ(View().rows[k].state, ui::TRowState::rsFailed);
      EXPECT_EQ(View().rows[k].status, c.statuses[k]);
    }
    EXPECT_TRUE(View().summary.starts_with("Nothing was started: ")) << View().summary;
    for (const std::string& path : paths)
      EXPECT_EQ(ReadFile(path), path.ends_with(".dpg") ? broken_dpg_ : "a video") << path;
    std::size_t files = 0;
    // Counts regular files at any depth, each adding 1; the folder "out" itself adds 0.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      files += entry.is_regular_file();
    EXPECT_EQ(files, paths.size());  // no output, no temporary
    Close();
  }
}

// A DPG file that checks clean is done, but not counted as repaired.
TEST_F(ConverterFormTest, ACleanDPGFileIsNotCountedAsRepaired) {
  // The first run is only there to make clip.fixed.dpg, whose check then finds nothing to repair.
  fixture::WriteFile(Path("clip.dpg"), broken_dpg_);
  Open({Path("clip.dpg")});
  View().events.ConvertClicked();
  RunUntilIdle();
  Close();
  Open({Path("clip.fixed.dpg")});
  View().events.ConvertClicked();
  RunUntilIdle();
  ASSERT_EQ(View().rows.size(), 1u);
  EXPECT_EQ(View().rows[0].status, "Nothing to repair: the file checks clean");
  // The repaired count appears only when there is one: a mended file gives "0 converted, 1
  // repaired, 0 failed." instead.
  EXPECT_EQ(View().summary, "0 converted, 0 failed.");
}

// The console's widget set has no window: --window is a usage error.
TEST_F(ConverterFormTest, NoWindowWithoutADisplay) {
  TCommandLine window;
  window.options = {"--window"};
  ui::TConsoleWidgetSet console(stdin, stdout, stderr, false);
  // Called directly, so the exception itself reaches the test.
  EXPECT_THROW(RunSelvikApplication(console, {"selvik", Path("a.mp4")}, window), EUsageError);
}

}  // namespace
}  // namespace dpg::selvik
