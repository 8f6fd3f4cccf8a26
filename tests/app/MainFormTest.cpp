// The program from entry to exit on a fake platform: which calls it makes,
// in which order, and how it ends.
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "PalveroAudioPlayer.h"
#include "Palvero_Tubek_MP3_PlayerU.h"

namespace {

using Log = std::vector<std::string>;

// The world belongs to the test and outlives the run, so its log also shows what was released on
// the way out.
int RunProgram(FakeWorld& world) {
  return PalveroAudioPlayer(std::make_unique<FakeShell>(world));
}

const char kWindow[] = "CreateMainWindow TPalveroMP3Player PalveroMP3Player";

// Without arguments the program still asks for a file with an empty name, hence the trailing space
// in "FileExists ". The quit is posted before the loop, which then returns at once.
TEST(MainForm, NoArgumentsEndsQuietly) {
  FakeWorld world;
  EXPECT_EQ(RunProgram(world), 0);
  EXPECT_EQ(world.log, (Log{kWindow, "FileExists ", "PostQuit", "RunEventLoop",
                            "DestroyMainWindow"}));
}

// The position part is cut off before the existence test, which sees only "song.mp3". No Open and
// no CloseDevice line may appear for a missing file.
TEST(MainForm, MissingFileEndsQuietlyWithoutOpening) {
  FakeWorld world;
  world.arguments = {"song.mp3=20000000#50000000"};
  EXPECT_EQ(RunProgram(world), 0);
  EXPECT_EQ(world.log, (Log{kWindow, "FileExists song.mp3", "PostQuit", "RunEventLoop",
                            "DestroyMainWindow"}));
}

// The two arguments "My" and "Song.mp3" become one file name joined by a space, as from a host
// that does not quote its path. The device must close before the quit is posted, and the window
// goes last.
TEST(MainForm, WholeFilePlaysThenReleasesThePlayerAndQuits) {
  FakeWorld world;
  world.arguments = {"My", "Song.mp3"};
  world.existing_files = {"My Song.mp3"};
  EXPECT_EQ(RunProgram(world), 0);
  EXPECT_EQ(world.log,
            (Log{kWindow, "FileExists My Song.mp3", "Open My Song.mp3 -", "Play - - notify",
                 "RunEventLoop", "PlayFinished", "CloseDevice", "PostQuit",
                 "DestroyMainWindow"}));
  EXPECT_FALSE(world.loop_ended_idle);
  EXPECT_EQ(world.live_devices, 0);
}

// The device learns the start as it opens (it may seek there meanwhile), and
// the play then starts exactly there.
struct SegmentCase {
  // The file name, optionally followed by "=start#end".
  const char* argument;
  const char* open;  // what the device is asked to open
  const char* play;  // and to play
};

// Positions are divided by 10000 and rounded to the nearest whole number, a half going to the even
// one: 15000 is 1.5 and gives 2, 25000 is 2.5 and gives 2, 35000 is 3.5 and gives 4. The end is
// tested before the division, so 4999 counts as positive although it becomes 0, while 0 or -1
// drops both positions. An end before the start is passed on as it is. 21474836480000 gives
// 2147483648, one more than 32 signed bits hold, and arrives as -2147483648. A $ marks
// hexadecimal: $2710 is 10000 and gives 1.
const SegmentCase kSegments[] = {
    {"s.mp3=20000000#50000000", "Open s.mp3 2000", "Play 2000 5000 notify"},
    {"s.mp3=0#0", "Open s.mp3 -", "Play - - notify"},
    {"s.mp3=50000000#0", "Open s.mp3 -", "Play - - notify"},
    {"s.mp3=5#-1", "Open s.mp3 -", "Play - - notify"},
    {"s.mp3=0#15000", "Open s.mp3 0", "Play 0 2 notify"},
    {"s.mp3=0#4999", "Open s.mp3 0", "Play 0 0 notify"},
    {"s.mp3=25000#35000", "Open s.mp3 2", "Play 2 4 notify"},
    {"s.mp3=-15000#1", "Open s.mp3 -2", "Play -2 0 notify"},
    {"s.mp3=90000000#10000000", "Open s.mp3 9000", "Play 9000 1000 notify"},
    {"s.mp3=0#21474836480000", "Open s.mp3 0", "Play 0 -2147483648 notify"},
    {"s.mp3=$2710#$4E20", "Open s.mp3 1", "Play 1 2 notify"},
};

TEST(MainForm, SegmentPositionsAreSetOnlyForAPositiveEnd) {
  for (const SegmentCase& c : kSegments) {
    FakeWorld world;
    world.arguments = {c.argument};
    world.existing_files = {"s.mp3"};
    EXPECT_EQ(RunProgram(world), 0) << c.argument;
    // The log is indexed below, so a shorter one must stop here; ASSERT leaves the whole test, not
    // just this case.
    ASSERT_GE(world.log.size(), 4u) << c.argument;
    EXPECT_EQ(world.log[2], c.open) << c.argument;
    EXPECT_EQ(world.log[3], c.play) << c.argument;
    EXPECT_EQ(world.live_devices, 0) << c.argument;
  }
}

// How a play's end shows, after the device closed: a failure with a reason
// is reported as a sentence, never in a box (the process must end by itself
// once a play has started), and ends with 1; every other outcome ends
// quietly with 0, a play the device refused at once (a range it cannot play)
// too: it gives no reason, as nothing was heard and lost.
struct EndCase {
  const char* name;
  const char* argument;
  TMPNotifyValues finish_value;
  // Given to the device in each case; "never shown" would spoil the compared log if a quiet end
  // reported it.
  const char* failure_text;
  int exit_code;
  const char* written;  // the report's text; none for a quiet end
};

// A report ends in one full stop: it is added to "Connection terminated" and not doubled where the
// sentence has its own. The range in the last case is -1 to 500 after the division; the fake
// device does not check it, so the empty text alone is what keeps that end quiet.
const EndCase kEnds[] = {
    {"played", "a.wav", nvSuccessful, "never shown", 0, nullptr},
    {"superseded", "a.wav", nvSuperseded, "never shown", 0, nullptr},
    {"aborted", "a.wav", nvAborted, "never shown", 0, nullptr},
    {"failed, with a sentence", "a.wav", nvFailure, "The sound server stopped taking sound.", 1,
     "The sound server stopped taking sound."},
    {"failed, with a text without its stop", "a.wav", nvFailure, "Connection terminated", 1,
     "Connection terminated."},
    {"failed, with a German text", "a.wav", nvFailure, "Unbekannter Fehler-Code", 1,
     "Unbekannter Fehler-Code."},
    {"refused, without a reason", "a.wav=-10000#5000000", nvFailure, "", 0, nullptr},
};

TEST(MainForm, OnlyAFailureWithAReasonIsReported) {
  for (const EndCase& c : kEnds) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.arguments = {c.argument};
    world.existing_files = {"a.wav"};
    world.finish_value = c.finish_value;
    world.failure_text = c.failure_text;
    EXPECT_EQ(RunProgram(world), c.exit_code);
    // Only the tail is compared, as the play line differs with the argument. Its order matters:
    // the device closes before the report is written, and the quit comes after it.
    Log end = {"PlayFinished", "CloseDevice"};
    if (c.written) end.push_back(std::string("ErrorLine Palvero MP3 Player: ") + c.written);
    end.insert(end.end(), {"PostQuit", "DestroyMainWindow"});
    // Guards the iterator arithmetic below, which would start before the log's beginning if the
    // log were shorter than the tail.
    ASSERT_GE(world.log.size(), end.size());
    EXPECT_EQ(Log(world.log.end() - static_cast<std::ptrdiff_t>(end.size()), world.log.end()),
              end);
    EXPECT_EQ(world.live_devices, 0);
  }
}

// The file does not exist either, but the number is parsed first, so the log has no FileExists
// line. Nothing has started to play yet, so the error may use a box.
TEST(MainForm, MalformedNumberIsReportedBeforeTheExistenceTest) {
  FakeWorld world;
  world.arguments = {"missing.mp3=abc#1"};
  EXPECT_EQ(RunProgram(world), 1);
  // The two escapes are the UTF-8 bytes of the umlaut; the second ends at the "l", which is no
  // hexadecimal digit. The quit must follow the box, or the loop would wait with nothing to play.
  EXPECT_EQ(world.log,
            (Log{kWindow,
                 "ErrorBox Palvero MP3 Player: 'abc' ist kein g\xC3\xBCltiger Integerwert.",
                 "PostQuit", "RunEventLoop", "DestroyMainWindow"}));
}

// CloseDevice stands before ErrorBox: the device is released before the box is shown, not held
// while it waits for an answer. The messages cover both a text without a full stop and one that
// has it.
TEST(MainForm, OpenFailureIsReportedAndNothingPlays) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Unbekannter Fehler-Code", "Unbekannter Fehler-Code."},
      {"File contains data in an unknown format.", "File contains data in an unknown format."},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.arguments = {"bad.mp3"};
    world.existing_files = {"bad.mp3"};
    world.open_error = c.message;
    EXPECT_EQ(RunProgram(world), 1);
    EXPECT_EQ(world.log,
              (Log{kWindow, "FileExists bad.mp3", "Open bad.mp3 -", "CloseDevice",
                   std::string("ErrorBox Palvero MP3 Player: ") + c.shown, "PostQuit",
                   "RunEventLoop", "DestroyMainWindow"}));
  }
}

TEST(MainForm, CloseRequestWhilePlayingReleasesThePlayerWithTheForm) {
  FakeWorld world;
  world.arguments = {"a.wav"};
  world.existing_files = {"a.wav"};
  world.finish_plays = false;
  // The platform takes a close request: the loop ends, no handler of ours runs.
  world.events.push_back([&world] {
    world.log.push_back("CloseRequest");
    world.quit_requested = true;
  });
  EXPECT_EQ(RunProgram(world), 0);
  // Neither PlayFinished nor PostQuit may stand in this tail: the device is released along with
  // the form, still ahead of the window.
  EXPECT_EQ(Log(world.log.end() - 4, world.log.end()),
            (Log{"RunEventLoop", "CloseRequest", "CloseDevice", "DestroyMainWindow"}));
  EXPECT_EQ(world.live_devices, 0);
}

// A file to play whose play never finishes by itself.
FakeWorld WorldWhosePlayGoesOn() {
  FakeWorld world;
  world.arguments = {"a.wav"};
  world.existing_files = {"a.wav"};
  // The fake device then queues no end, so a test has to end the play itself or release the
  // application.
  world.finish_plays = false;
  return world;
}

TEST(MainForm, PlayerLeavesTheFormWhenItsHandlerReleasesIt) {
  FakeWorld world = WorldWhosePlayGoesOn();
  TApplication application(std::make_unique<FakeShell>(world));
  application.CreateForm(PalveroMP3Player);
  // ASSERT, because the lines below go through this pointer.
  ASSERT_NE(PalveroMP3Player->MediaPlayer1, nullptr);
  EXPECT_FALSE(application.ShowMainForm);
  EXPECT_FALSE(PalveroMP3Player->MediaPlayer1->Visible);
  EXPECT_EQ(PalveroMP3Player->Components().size(), 1u);

  // Called directly, since no loop runs here and this play never ends. The handler has to release
  // the player, which also takes it off the form's component list (from 1 to 0), and ask to quit.
  PalveroMP3Player->MediaPlayer1Notify(nullptr);
  EXPECT_EQ(PalveroMP3Player->MediaPlayer1, nullptr);
  EXPECT_TRUE(PalveroMP3Player->Components().empty());
  EXPECT_EQ(world.live_devices, 0);
  EXPECT_TRUE(world.quit_requested);
}

TEST(MainForm, FormGlobalIsNullOnceTheApplicationReleasedTheForm) {
  // Declared outside the block, so that the device count can still be read once the application is
  // gone.
  FakeWorld world = WorldWhosePlayGoesOn();
  {
    TApplication application(std::make_unique<FakeShell>(world));
    application.CreateForm(PalveroMP3Player);
    EXPECT_EQ(PalveroMP3Player, application.MainForm());
  }
  EXPECT_EQ(PalveroMP3Player, nullptr);
  EXPECT_EQ(world.live_devices, 0);
}

// Each case leaves the program by another way; "b.wav" is missing because only "a.wav" exists in
// this world. Exit codes and logs are left to the tests above.
TEST(MainForm, EveryEndLeavesNoFormGlobalBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* open_error;
  } cases[] = {
      {"no arguments", {}, nullptr},
      {"missing file", {"b.wav"}, nullptr},
      {"played to the end", {"a.wav"}, nullptr},
      {"open failed", {"a.wav"}, "Unbekannter Fehler-Code"},
      {"malformed number", {"a.wav=x#1"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.arguments = c.arguments;
    world.existing_files = {"a.wav"};
    if (c.open_error) world.open_error = c.open_error;
    RunProgram(world);
    // The cases share one process and so one global: a pointer left behind would still be there,
    // dangling, when the next case starts.
    EXPECT_EQ(PalveroMP3Player, nullptr);
  }
}

}  // namespace
